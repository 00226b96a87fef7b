// The named events the gateway uses as locks, gates and signals, as in-process objects.
// Names are kept only as labels for diagnostics; one process uses them.
//
//  - ManualResetEvent: a signal that stays set until reset; waits are bounded by the caller.
//  - TimedLock: a mutual exclusion whose acquisition may be bounded (the dispatcher waits at
//    most 5 ms for a table and otherwise drops that answer).
//  - LockGuard: holds a TimedLock for its scope.
//  - Mutex: a plain mutual exclusion for any other shared state; MutexLock holds one for a
//    scope and waits on a condition variable with it.
//  - Gate: open or closed; requests wait until it is open. Several closers may overlap and
//    the first to finish opens it again, as the clean-up of ended connections expects.
#pragma once
#include "platform/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace pellmar {

// The signal word is waited on with the kernel's futex directly: a wait that runs out costs one
// system call, and a Set with nobody waiting none (a condition variable takes two and one).
// Streaming connections wait on their signals in 5 ms steps all the time.
class ManualResetEvent {
public:
    explicit ManualResetEvent(std::string name = {}, bool initiallySet = false)
        : name_(std::move(name)), set_(initiallySet ? 1 : 0) {}
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset() { set_.store(0); }
    bool IsSet() const { return set_.load() != 0; }
    // Returns true when the event was (or became) set within the timeout.
    template <class Rep, class Period> bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
        if (IsSet())
            return true;
        // A wait of a century or more (too long for a deadline) ends only when the event is set.
        if (std::chrono::duration<double>(timeout) >= kEndlessWait) {
            Wait();
            return true;
        }
        using Clock = std::chrono::steady_clock;
        return WaitUntil(Clock::now() + std::chrono::ceil<Clock::duration>(timeout));
    }
    // Returns true when the event was (or became) set before the deadline.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    void Wait();
    const std::string& Name() const { return name_; }

private:
    static constexpr std::chrono::duration<double> kEndlessWait{100.0 * 365 * 24 * 3600};

    std::string name_;
    // 1 while set; the futex word. Every access is sequentially consistent: a waiter counts
    // itself in and then looks at the word, a setter sets the word and then looks for waiters,
    // so one of the two always sees the other.
    std::atomic<std::uint32_t> set_;
    std::atomic<std::uint32_t> waiters_ = 0;
};

class CAPABILITY("mutex") TimedLock {
public:
    explicit TimedLock(std::string name = {}) : name_(std::move(name)) {}
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    template <class Rep, class Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> d) TRY_ACQUIRE(true) {
        return mutex_.try_lock_for(d);
    }
    // Tells the analysis that the caller holds the lock: for code that runs inside a holder's
    // scope without seeing it (a callback the holder calls). Checks nothing at run time.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    std::timed_mutex mutex_;
};

// Holds a TimedLock from construction to the end of the scope: taken at once, taken in steps
// of at most `step` tried again until it is had (so that the wait is never one long block),
// or adopted from a try_lock_for that succeeded.
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(TimedLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    LockGuard(TimedLock& lock, std::chrono::milliseconds step) ACQUIRE(lock) : lock_(lock) {
        while (!lock_.try_lock_for(step)) {
        }
    }
    LockGuard(TimedLock& lock, std::adopt_lock_t) REQUIRES(lock) : lock_(lock) {}
    ~LockGuard() RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    TimedLock& lock_;
};

// A mutual exclusion the thread-safety analysis knows: fields marked GUARDED_BY one may only be
// touched with it held, functions marked REQUIRES only called so. Held through MutexLock.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis that the caller holds the mutex (a callback run inside a holder's
    // scope). Checks nothing at run time.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex from construction to the end of the scope. Unlock and Lock let go of it and
// take it again inside the scope; the waits let go of it while they sleep and hold it again
// when they return, as a condition variable's wait does. A wait may return without a
// notification: callers look at their condition again in a loop.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }

    void Wait(std::condition_variable& changed) { changed.wait(lock_); }
    // False when the time ran out.
    template <class Rep, class Period>
    bool WaitFor(std::condition_variable& changed, std::chrono::duration<Rep, Period> timeout) {
        return changed.wait_for(lock_, timeout) == std::cv_status::no_timeout;
    }
    template <class ClockType, class Duration>
    bool WaitUntil(std::condition_variable& changed,
                   std::chrono::time_point<ClockType, Duration> deadline) {
        return changed.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

class Gate {
public:
    explicit Gate(std::string name = {}) : event_(std::move(name), true) {}
    void Close() { event_.Reset(); }
    void Open() { event_.Set(); }
    bool IsOpen() const { return event_.IsSet(); }
    void WaitOpen() { event_.Wait(); }

private:
    ManualResetEvent event_;
};

} // namespace pellmar
