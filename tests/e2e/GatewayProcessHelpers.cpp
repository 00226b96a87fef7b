#include "GatewayProcessHelpers.h"

#include "gateway/settings/Settings.h"
#include "gateway/wire/CRC32.h"
#include "gateway/log/Protocol.h"
#include "platform/Cp1251.h"
#include "platform/ProcessList.h"
#include "support/TempDir.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kIoWaitMs = 30000;
// Width of "kk hh:mm:ss " in front of every unscrambled log line.
constexpr std::size_t kLogLinePrefix = 12;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Closes the socket on every path out.
struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kIoWaitMs) <= 0)
            return false;
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Request(const std::string& method, const std::string& path,
                    const std::vector<std::string>& headerLines) {
    std::string request = method + " /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : headerLines)
        request += line + "\r\n";
    return request;
}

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

std::string HttpExchange(std::uint16_t port, const std::string& request) {
    Socket s;
    auto a = Loopback(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return {};
    // A server that answers before the whole body is sent (and closes) still gets read.
    SendAll(s.fd, request);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, kIoWaitMs) <= 0)
            break;
        const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

std::string HttpGet(std::uint16_t port, const std::string& path,
                    const std::vector<std::string>& headerLines) {
    return HttpExchange(port, Request("GET", path, headerLines) + "\r\n");
}

std::string HttpPost(std::uint16_t port, const std::string& path,
                     const std::vector<std::string>& headerLines, const std::string& body) {
    return HttpExchange(port, Request("POST", path, headerLines) + "Content-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

bool HasStatus(const std::string& answer, int status) {
    return answer.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0) == 0;
}

bool HasHeaderLine(const std::string& answer, const std::string& line) {
    const auto headEnd = answer.find("\r\n\r\n");
    return answer.substr(0, headEnd).find("\r\n" + line + "\r\n") != std::string::npos ||
           answer.substr(0, headEnd).ends_with("\r\n" + line);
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
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM"); // the programs choose offscreen by themselves
    env.insert("LSAN_OPTIONS", "suppressions=" PELLMAR_SOURCE_DIR "/tests/support/lsan.supp");
    namespace_.setProcessEnvironment(env);
    namespace_.setProcessChannelMode(QProcess::ForwardedChannels);
    // Should this test program die, the namespace goes with it (and --kill-child takes
    // everything inside).
    namespace_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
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
