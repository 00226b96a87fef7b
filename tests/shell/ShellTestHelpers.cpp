#include "ShellTestHelpers.h"

#include "gateway/settings/Settings.h"
#include "gateway/log/Protocol.h"
#include "platform/Cp1251.h"

#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pellmar::test {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int BoundSocket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    auto a = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

Listener::Listener() {
    fd_ = BoundSocket(port_);
    if (::listen(fd_, 16) != 0)
        throw std::runtime_error("listen");
}

Listener::~Listener() {
    ::close(fd_);
}

bool CanConnect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

std::string HttpGet(std::uint16_t port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request = "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        // The main thread may be asked for something while the request runs.
        QCoreApplication::processEvents();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

void WriteSettings(const std::filesystem::path& dir,
                   const std::map<std::string, std::string>& keys) {
    Settings settings(dir);
    for (const auto& [key, value] : keys)
        settings.Write(key, value);
}

std::vector<LogLine> ReadLog(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".rpt")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const std::uint8_t key = Settings(dir).LogKey();
    std::vector<LogLine> lines;
    for (const auto& file : files) {
        const std::string content = TempDir::ReadFile(file);
        for (const auto line : SplitLogLines(content, key)) {
            const std::string plain = UnscrambleLogLine(line, key);
            // "kk hh:mm:ss text"
            LogLine entry;
            entry.kind = static_cast<unsigned>(std::stoi(plain.substr(0, 2)));
            entry.text = FromCp1251(plain.size() > 12 ? plain.substr(12) : std::string());
            lines.push_back(std::move(entry));
        }
    }
    return lines;
}

std::vector<std::string> LogTexts(const std::filesystem::path& dir) {
    std::vector<std::string> texts;
    for (auto& line : ReadLog(dir))
        texts.push_back(std::move(line.text));
    return texts;
}

MainStateOptions TestOptions(const TempDir& dir, const Clock& clock) {
    std::filesystem::create_directories(dir / "autostart");
    MainStateOptions options;
    options.programDir = dir.Path();
    options.autostartDir = dir / "autostart";
    options.bindAddress = "127.0.0.1";
    options.clock = &clock;
    options.timing.polling = std::chrono::milliseconds(20);
    options.timing.restart = std::chrono::milliseconds(20);
    options.timing.archiveKeepAlive = std::chrono::milliseconds(20);
    options.router.pause = [](std::chrono::milliseconds) {};
    return options;
}

} // namespace pellmar::test
