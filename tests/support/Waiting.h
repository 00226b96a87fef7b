// Bounded waits for a condition that another thread, another process or the event loop makes
// true. The bound is generous (a loaded machine is slow, never wrong); the last check after
// it decides.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace pellmar::test {

inline constexpr std::chrono::milliseconds kGenerousWait{60000};

// Checks the condition every 2 ms.
template <class F> bool Eventually(F condition, std::chrono::milliseconds limit = kGenerousWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// The same while the calling thread's event loop runs between checks: for the main thread
// of a test, whose queued calls, timers and socket notifiers make the condition true.
bool EventuallyWithEvents(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit = kGenerousWait);

} // namespace pellmar::test
