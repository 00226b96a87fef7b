// Hand-over of work from connection threads to the main (window) thread.
//
// Connection threads never touch widgets, the link socket or timers: they call
// MainThread::Call, which queues the function for the main thread's event loop and waits for
// its result (exceptions travel back to the caller). While the web service stops, the main
// thread runs queued calls from inside its wait for the connection threads (RunPending), so
// stopping never deadlocks with a thread that waits here; at the very end of the program
// calls are refused and fail fast with MainThreadUnavailable.
#pragma once
#include <functional>
#include <future>
#include <stdexcept>
#include <type_traits>

namespace pellmar::MainThread {

class MainThreadUnavailable : public std::runtime_error {
public:
    MainThreadUnavailable() : std::runtime_error("the main thread no longer takes requests") {}
};

// Called once on the main thread, after the Qt application object exists.
void Init();
bool IsMainThread();

// Ends the program with a message naming `unit` when called off the main thread after Init
// recorded it. Main-thread-only units call it through PELLMAR_MAIN_THREAD_ONLY at their entry
// points; builds with PELLMAR_THREAD_CHECKS (those with tests) compile the check in.
void RequireMainThread(const char* unit);

// Queues a task without waiting (used where the caller must not wait, e.g. diagnostics echo).
// Returns false when refused.
bool Post(std::function<void()> task);

// Runs every queued task now; main thread only.
void RunPending();

// While refusing, queued and new calls fail with MainThreadUnavailable.
void SetRefusing(bool refusing);

// Runs fn on the main thread and returns its result; from the main thread it runs directly.
template <class F> auto Call(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (IsMainThread())
        return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    const bool queued = Post([promise, f = std::forward<F>(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                promise->set_value();
            } else {
                promise->set_value(f());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!queued)
        throw MainThreadUnavailable();
    try {
        return future.get();
    } catch (const std::future_error&) {
        throw MainThreadUnavailable(); // the task was dropped unrun at the end of the program
    }
}

} // namespace pellmar::MainThread

#ifdef PELLMAR_THREAD_CHECKS
#define PELLMAR_MAIN_THREAD_ONLY() ::pellmar::MainThread::RequireMainThread(__func__)
#else
#define PELLMAR_MAIN_THREAD_ONLY() ((void)0)
#endif
