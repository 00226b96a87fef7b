// `DiagEcho`: while a diagnostics window is open, the request router and the dispatcher add
// one line per command to its link traffic memo. Callable from any thread; the line is handed
// to the window's thread by the installed sink, and the caller never waits for it.
#pragma once
#include "platform/Sync.h"

#include <atomic>
#include <functional>
#include <string>

namespace pellmar {

class DiagEcho {
public:
    using Sink = std::function<void(const std::string& line)>;

    bool On() const { return on_.load(); }
    // The current diagnostics window installs its sink and switches the echo on; closing any
    // window switches it off.
    void SetSink(Sink sink) EXCLUDES(lock_) {
        LockGuard guard(lock_);
        sink_ = std::move(sink);
    }
    void SetOn(bool on) { on_.store(on); }

    void Echo(const std::string& line) EXCLUDES(lock_) {
        if (!on_.load())
            return;
        Sink sink;
        {
            LockGuard guard(lock_);
            sink = sink_;
        }
        if (sink)
            sink(line);
    }

private:
    std::atomic<bool> on_{false};
    TimedLock lock_{"DiagEchoLock"};
    Sink sink_ GUARDED_BY(lock_);
};

} // namespace pellmar
