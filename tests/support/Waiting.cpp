/*
 * Polls a condition while the calling thread's Qt event loop runs, so queued work there can make
 * it true.
 */
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace pellmar::test {

bool EventuallyWithEvents(const std::function<bool()>& condition,
                          std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        // Each round handles events for at most 10 ms and then sleeps 2 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace pellmar::test
