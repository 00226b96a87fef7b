// Shared pieces of the end-to-end tests, which run the gateway as a program from a temporary
// program directory: the applet's login line, the unscrambled texts of the directory's event
// log, the start banner of a version, and a pid namespace of its own in which a gateway, the
// restart helper and the updater can end and start gateways by name without touching any
// other process of the machine. Requests go through the shared client (support/HttpClient.h).
#pragma once
#include "platform/FileVersion.h"
#include "support/HttpClient.h"
#include "support/Ports.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

#include <QProcess>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace pellmar::test {

// Readies a program directory for a gateway started from it: the shipped pages and the probe
// page htdocs/e2e.txt ("served by the gateway\n"), and settings for a web service on a free
// port and a Veltor server where nobody answers. Returns the web port.
std::uint16_t PrepareProgramDir(const TempDir& dir);

// The applet's login line: the decimal StreamCRC32 of the password.
std::string PassLine(const std::string& password);

// The texts of every event log line of the directory (files in name order), UTF-8, without
// the kind and the time.
std::vector<std::string> LogTexts(const std::filesystem::path& dir);
// The start banner the gateway writes for a version: "Старт программы, версия 1.0.0.1."
std::string BannerText(const FileVersionInfo& v);

// A gateway started as "Pellmar.exe" of a program directory inside a new pid namespace with
// its own /proc. Whatever it starts (Tamblo.exe, Quendal.exe, and the gateways these start)
// stays inside: the restart helper and the single-instance guard see only the namespace, and
// everything in it ends with the object. Standard error of every program started inside goes
// to one file. Processes are found from outside by their executable's path.
class NamespacedGateway {
public:
    explicit NamespacedGateway(std::filesystem::path programDir);
    ~NamespacedGateway();
    NamespacedGateway(const NamespacedGateway&) = delete;
    NamespacedGateway& operator=(const NamespacedGateway&) = delete;

    // Whether this machine lets us make a pid namespace.
    static bool Possible();

    // Who starts the first gateway: a parent that reaps its children at once (a desktop
    // session, a shell), or one that never does (an ended gateway then stays a zombie).
    enum class Parent { Reaps, NeverReaps };

    // Starts the namespace and the gateway in it; false when the namespace did not start.
    bool Start(Parent parent = Parent::Reaps);
    // Process ids (as seen from here) of the running processes of programDir/name; zombies
    // are not running.
    std::vector<pid_t> Running(const std::string& name = "Pellmar.exe") const;
    // Waits until exactly one gateway of the directory runs, other than previous, and its web
    // service answers a GET of probePath on port; its pid, or 0 when that does not happen in
    // time.
    pid_t WaitServing(std::uint16_t port, const std::string& probePath, pid_t previous = 0);
    // Ends the gateways of the directory in order (SIGINT, which ends a gateway like "Выход")
    // and waits for them, then ends the namespace. True when every gateway ended by itself.
    bool Stop();
    // Everything the programs of the namespace wrote to standard error so far.
    std::string ErrorOutput() const;

private:
    std::filesystem::path programDir_;
    std::filesystem::path errorFile_;
    QProcess namespace_;
};

} // namespace pellmar::test
