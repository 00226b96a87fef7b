// What a request handler of the web service can reach: the shared tables, the event log, the
// settings and program directory, and the two ports to the main thread's world.
//
// `LinkPort` (gateway/link) is the link to the Veltor server as seen from any thread.
// `MainWindowPort` is everything that belongs to the main window (field texts, the link
// socket's state, timers, the tray icon): each of its operations is carried out on the main
// thread while the calling connection thread waits.
// The main window's state object implements both; tests substitute recording fakes.
#pragma once
#include "gateway/link/LinkPort.h"
#include "gateway/log/DiagEcho.h"
#include "gateway/sessions/ClientRegistry.h"
#include "gateway/sessions/SessionTables.h"
#include "platform/Bytes.h"
#include "platform/Sync.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace pellmar {

class Protocol;
class Settings;
class Clock;

class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    virtual std::string ObjectNameText() = 0;     // `ObjectNameField`
    virtual std::string VeltorAddressText() = 0;  // `VeltorAddress`
    virtual bool LinkUp() = 0;                    // the link socket is connected
    virtual bool ConnectionCheckRunning() = 0;    // `ConnectionCheckTimer` enabled
    // Start page: the address becomes `VeltorAddress`; `ToggleLink` when the connection check
    // timer is not running.
    virtual void StartPageAddressChange(const std::string& address) = 0;
    // Administrative command: the address becomes `VeltorAddress`, then `RetargetLink`.
    virtual void AdminAddressChange(const std::string& address) = 0;
    // `TagTimer` in polling mode (tag 0, 500 ms) unless it is already running.
    virtual void StartPollingTimer() = 0;
    // `ArchiveUsersTimer` unless it is already running.
    virtual void StartArchiveUsersTimer() = 0;
    // `TagTimer` in restart mode (tag 1, 1000 ms), enabled if it is not.
    virtual void EnterRestartMode() = 0;
    // `Ic` with kind 2.
    virtual void RemoveTrayIcon() = 0;
};

struct Gateway {
    std::filesystem::path programDir;
    Settings& settings;
    Protocol& log;
    const Clock& clock;
    ClientRegistry& connections;
    SessionTables& tables;
    Gate& disconnectLock;
    DiagEcho& echo;
    LinkPort& link;
    MainWindowPort& main;
    std::uint8_t accountKey;
};

} // namespace pellmar
