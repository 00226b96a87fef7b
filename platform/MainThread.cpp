/*
 * Keeps one process-wide task queue for the main thread, guarded by a mutex. Post appends a task
 * and asks Qt to call RunPending on the receiver object, which lives on the main thread, and
 * RunPending drains the queue there. Init must run first on the main thread: it records the thread
 * id and creates the receiver, and until then Post refuses. SetRefusing empties the queue and
 * makes Post refuse until refusing is switched off.
 */
#include "platform/MainThread.h"

#include "platform/Sync.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

namespace pellmar::MainThread {
namespace {

struct State {
    Mutex mutex;
    std::deque<std::function<void()>> queue GUARDED_BY(mutex);
    bool refusing GUARDED_BY(mutex) = false;
    QObject* receiver = nullptr; // lives on the main thread; queued wake-ups go to it
    std::atomic<Qt::HANDLE> mainThread{nullptr};
};

State& S() {
    static State state;
    return state;
}

} // namespace

void Init() {
    auto& s = S();
    s.mainThread = QThread::currentThreadId();
    if (!s.receiver)
        s.receiver = new QObject(QCoreApplication::instance());
}

bool IsMainThread() { return S().mainThread.load() == QThread::currentThreadId(); }

void RequireMainThread(const char* unit) {
    // Before Init no thread is recorded, so the check lets any thread pass.
    if (S().mainThread.load() == nullptr || IsMainThread())
        return;
    std::fprintf(stderr, "%s: called off the main thread\n", unit);
    std::abort();
}

bool Post(std::function<void()> task) {
    auto& s = S();
    {
        MutexLock lock(s.mutex);
        if (s.refusing || !s.receiver)
            return false;
        s.queue.push_back(std::move(task));
    }
    // Each task queues one wake-up. A wake-up that finds the queue already drained by an earlier
    // RunPending returns at once.
    QMetaObject::invokeMethod(s.receiver, [] { RunPending(); }, Qt::QueuedConnection);
    return true;
}

void RunPending() {
    auto& s = S();
    for (;;) {
        std::function<void()> task;
        {
            MutexLock lock(s.mutex);
            if (s.queue.empty())
                return;
            task = std::move(s.queue.front());
            s.queue.pop_front();
        }
        // The task runs with the mutex released, so it may call Post itself without deadlocking.
        task();
    }
}

void SetRefusing(bool refusing) {
    auto& s = S();
    std::deque<std::function<void()>> dropped;
    {
        MutexLock lock(s.mutex);
        s.refusing = refusing;
        if (refusing)
            dropped.swap(s.queue);
    }
    // Dropping a queued task breaks its promise; its waiter then fails fast (see Call).
    dropped.clear();
}

} // namespace pellmar::MainThread
