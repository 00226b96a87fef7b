// A stand-in for systemd running the gateway as pellmar.service, for the end-to-end tests of
// the gateway under a service manager. The first process of a new pid namespace plays the
// manager (as systemd is the first process of the machine): it starts the gateway of a program
// directory with a notify service's variables (INVOCATION_ID, NOTIFY_SOCKET, WATCHDOG_USEC,
// JOURNAL_STREAM naming the journal file its standard error goes to), and, when the gateway
// has ended, does what the unit asks of systemd: SIGTERM to every program of the service that
// is left (KillMode=control-group), a wait until none is left, the pause of RestartSec and a
// new start (Restart=always), until it is stopped. What it did goes to a record, one line per
// step:
//   start N              the N-th gateway started
//   exit N STATUS        it ended (STATUS as the shell reports it: 137 for SIGKILL)
//   sigterm N NAMES      SIGTERM went to the programs left (file names)
//   empty N WAITING      none is left; WAITING "waiting" when Pellmar.exe~ is still there
//   stopped              the manager was stopped
#pragma once
#include "support/NotifySocket.h"

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pellmar::test {

class FakeServiceManager {
public:
    // The gateway is programDir/Pellmar.exe; the record and the journal lie beside programDir.
    FakeServiceManager(std::filesystem::path programDir, const NotifySocket& notify,
                       std::chrono::microseconds watchdog);
    ~FakeServiceManager();
    FakeServiceManager(const FakeServiceManager&) = delete;
    FakeServiceManager& operator=(const FakeServiceManager&) = delete;

    bool Start();
    // "systemctl stop": no new start, SIGTERM to the running gateway, the wait for the rest.
    // True when the manager finished in time.
    bool Stop();

    std::vector<std::string> Record() const;
    // Waits until the record has a line equal to `line`.
    bool WaitForRecord(const std::string& line) const;
    // Everything the programs of the service wrote to standard error (the journal's stream).
    std::string Journal() const;
    // Process ids (as seen from here) of the running programs of the directory.
    std::vector<pid_t> Running(const std::string& name = "Pellmar.exe") const;

private:
    std::filesystem::path programDir_;
    std::filesystem::path record_;
    std::filesystem::path journal_;
    std::string notifyPath_;
    std::chrono::microseconds watchdog_;
    QProcess namespace_;
};

} // namespace pellmar::test
