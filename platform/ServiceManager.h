// The service manager around this process (systemd), through libsystemd: whether the process
// belongs to a service that systemd started, the notifications of a Type=notify service
// (ready, watchdog, stopping) and whether standard error is the journal's stream. Outside a
// service manager every notification does nothing and every question answers no.
//
// The gateway reports READY once its web service listens, feeds the watchdog from its main
// thread and reports STOPPING at its orderly end. The restart helper and the updater, which
// the gateway starts and which inherit its environment, ask UnderServiceManager: under a
// service manager they leave the new start of the gateway to it.
#pragma once
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>
#include <string_view>

namespace pellmar {

// True when this process belongs to a notify service that systemd started: INVOCATION_ID (a
// 128-bit id in hexadecimal, set for every process of a unit) and NOTIFY_SOCKET are both set.
// Processes the service starts inherit both.
bool UnderServiceManager();

// Sends one notification line ("READY=1", "WATCHDOG=1", "STOPPING=1") to the manager; false
// when there is no manager to tell or it cannot be told. Never throws.
bool NotifyServiceManager(std::string_view line);
inline bool NotifyReady() {
    return NotifyServiceManager("READY=1");
}
inline bool NotifyStopping() {
    return NotifyServiceManager("STOPPING=1");
}

// How often the manager wants to hear "WATCHDOG=1" from this very process at the latest;
// nothing when its watchdog is off (or meant for another process).
std::optional<std::chrono::microseconds> WatchdogInterval();

// True when standard error is connected to the journal: JOURNAL_STREAM names the device and
// inode of file descriptor 2.
bool StandardErrorIsJournal();

// Feeds the manager's watchdog from the thread that runs the event loop, at half of the
// interval, so that a main thread that stops turning is noticed. Does nothing when the
// watchdog is off. Create it on that thread after the application object.
class ServiceWatchdog : public QObject {
public:
    explicit ServiceWatchdog(QObject* parent = nullptr);
    bool Active() const { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace pellmar
