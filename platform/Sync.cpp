#include "platform/Sync.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pellmar {
namespace {

// Sleeps while `word` holds `expected`, until woken or `deadline` (steady clock) has passed;
// no deadline: until woken. False once the deadline has passed; other returns may be
// spurious, and the caller looks again.
bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               const std::chrono::steady_clock::time_point* deadline) {
    timespec until{};
    if (deadline) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            deadline->time_since_epoch())
                            .count();
        until.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    // The steady clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET measures an absolute
    // deadline against.
    const long result =
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
                  FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline ? &until : nullptr,
                  nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno != ETIMEDOUT;
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word),
              FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

void ManualResetEvent::Set() {
    set_.store(1);
    if (waiters_.load() != 0)
        FutexWakeAll(set_);
}

bool ManualResetEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    waiters_.fetch_add(1);
    while (!IsSet() && FutexWait(set_, 0, &deadline)) {
    }
    waiters_.fetch_sub(1);
    return IsSet();
}

void ManualResetEvent::Wait() {
    waiters_.fetch_add(1);
    while (!IsSet())
        FutexWait(set_, 0, nullptr);
    waiters_.fetch_sub(1);
}

} // namespace pellmar
