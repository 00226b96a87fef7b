#include "GatewayProcessHelpers.h"

#include "gateway/settings/Settings.h"
#include "gateway/wire/CRC32.h"
#include "gateway/log/Protocol.h"
#include "platform/Cp1251.h"
#include "platform/ProcessList.h"
#include "support/Programs.h"
#include "support/TempDir.h"


#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Width of "kk hh:mm:ss " in front of every unscrambled log line.
constexpr std::size_t kLogLinePrefix = 12;

// The shell that is the first process of the namespace: it starts the gateway ($1) with its
// standard output and error appended to $2 and then only waits, reaping every process left
// to it (the gateways the helpers end), until the namespace is ended. With $3 "never-reaps"
// the gateway's parent is a process that never reaps its children, so that an ended first
// gateway stays behind as a zombie.
constexpr const char* kNamespaceInit = R"sh(cd / || exit 1
if [ "$3" = never-reaps ]; then
    /bin/sh -c '"$1" >>"$2" 2>&1 & exec sleep 100000' sh "$1" "$2" &
else
    "$1" >>"$2" 2>&1 &
fi
while :; do sleep 0.1; done
)sh";

// unshare's arguments; without root a user namespace of our own brings the right to it.
std::vector<std::string> NamespacePrefix() {
    std::vector<std::string> prefix{"--pid", "--fork", "--mount-proc", "--kill-child"};
    if (::geteuid() != 0)
        prefix.push_back("--map-root-user");
    return prefix;
}

} // namespace

std::uint16_t PrepareProgramDir(const TempDir& dir) {
    const fs::path bin = PELLMAR_BIN_DIR;
    if (fs::exists(bin / "htdocs"))
        fs::copy(bin / "htdocs", dir / "htdocs", fs::copy_options::recursive);
    fs::create_directories(dir / "htdocs");
    dir.WriteFile("htdocs/e2e.txt", "served by the gateway\n");

    const std::uint16_t webPort = FreePort();
    Settings settings(dir.Path());
    settings.WriteInteger(kWepPortKey, webPort);
    settings.Write(kReportTimeKey, "7");
    settings.Write(kVeltorIPKey, "127.0.0.1");
    settings.WriteInteger(kVeltorPortKey, FreePort()); // nobody answers there
    return webPort;
}

std::string PassLine(const std::string& password) {
    return "Pass: " + std::to_string(StreamCRC32(password, -1, 1024, 0));
}

std::vector<std::string> LogTexts(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".rpt")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const std::uint8_t key = Settings(dir).LogKey();
    std::vector<std::string> texts;
    for (const auto& file : files) {
        const std::string content = TempDir::ReadFile(file);
        for (const auto line : SplitLogLines(content, key)) {
            const std::string plain = UnscrambleLogLine(line, key);
            texts.push_back(
                FromCp1251(plain.size() > kLogLinePrefix ? plain.substr(kLogLinePrefix) : ""));
        }
    }
    return texts;
}

std::string BannerText(const FileVersionInfo& v) {
    return "Старт программы, версия " + std::to_string(v.major) + "." + std::to_string(v.minor) +
           "." + std::to_string(v.release) + "." + std::to_string(v.build) + ".";
}

NamespacedGateway::NamespacedGateway(fs::path programDir)
    : programDir_(fs::canonical(programDir)),
      errorFile_(programDir_.parent_path() / (programDir_.filename().string() + ".err")) {}

NamespacedGateway::~NamespacedGateway() {
    if (namespace_.state() != QProcess::NotRunning) {
        namespace_.kill(); // the namespace's first process, and with it everything inside
        namespace_.waitForFinished(30000);
    }
    std::error_code ec;
    fs::remove(errorFile_, ec);
}

bool NamespacedGateway::Possible() {
    static const bool possible = [] {
        QProcess probe;
        auto arguments = NamespacePrefix();
        arguments.push_back("/bin/true");
        QStringList args;
        for (const auto& a : arguments)
            args << QString::fromStdString(a);
        probe.start("unshare", args);
        return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }();
    return possible;
}

bool NamespacedGateway::Start(Parent parent) {
    // Should this test program die, the namespace goes with it (and --kill-child takes
    // everything inside).
    PrepareProgram(namespace_, QProcess::ForwardedChannels);
    QStringList args;
    for (const auto& a : NamespacePrefix())
        args << QString::fromStdString(a);
    args << "/bin/sh"
         << "-c" << kNamespaceInit << "sh"
         << QString::fromStdString((programDir_ / "Pellmar.exe").string())
         << QString::fromStdString(errorFile_.string())
         << (parent == Parent::NeverReaps ? "never-reaps" : "reaps");
    namespace_.start("unshare", args);
    return namespace_.waitForStarted(30000);
}

std::vector<pid_t> NamespacedGateway::Running(const std::string& name) const {
    const std::string exe = (programDir_ / name).string();
    std::vector<pid_t> pids;
    if (const auto processes = ListProcesses())
        for (const auto& process : *processes)
            if (process.exePath == exe)
                pids.push_back(process.pid);
    return pids;
}

pid_t NamespacedGateway::WaitServing(std::uint16_t port, const std::string& probePath,
                                     pid_t previous) {
    pid_t serving = 0;
    Eventually([&] {
        const auto pids = Running();
        if (pids.size() != 1 || pids.front() == previous)
            return false;
        if (HttpGet(port, probePath).empty())
            return false;
        serving = pids.front();
        return true;
    });
    return serving;
}

bool NamespacedGateway::Stop() {
    for (const pid_t pid : Running())
        ::kill(pid, SIGINT);
    const bool ended = Eventually([&] { return Running().empty(); });
    namespace_.kill();
    namespace_.waitForFinished(30000);
    return ended;
}

std::string NamespacedGateway::ErrorOutput() const {
    return TempDir::ReadFile(errorFile_);
}

} // namespace pellmar::test
