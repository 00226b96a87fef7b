#include "http/HttpTestHelpers.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::http::test {

int ConnectLocal(std::uint16_t port) {
    return ConnectLocal(port, "");
}

int ConnectLocal(std::uint16_t port, const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    if (!from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) < 0) {
            ::close(fd);
            throw std::runtime_error("cannot bind to " + from);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    return fd;
}

void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return; // the server may refuse early; the answer tells
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

// Reads what is there within the deadline; false at the end of the stream or on timeout.
bool ReadSome(int fd, std::string& out, std::chrono::steady_clock::time_point deadline,
              bool& timedOut) {
    timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            timedOut = true;
            return false;
        }
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

} // namespace

std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    bool timedOut = false;
    while (ReadSome(fd, out, deadline, timedOut)) {
    }
    return out;
}

std::string ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    bool timedOut = false;
    while (out.size() < count && ReadSome(fd, out, deadline, timedOut)) {
    }
    return out;
}

std::string ReadUntilContains(int fd, std::string_view needle, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    bool timedOut = false;
    while (out.find(needle) == std::string::npos && ReadSome(fd, out, deadline, timedOut)) {
    }
    return out;
}

bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string ignored;
    bool timedOut = false;
    while (ReadSome(fd, ignored, deadline, timedOut))
        ignored.clear();
    return !timedOut;
}

std::string Exchange(std::uint16_t port, std::string_view request, bool halfClose) {
    const int fd = ConnectLocal(port);
    SendAll(fd, request);
    if (halfClose)
        ::shutdown(fd, SHUT_WR);
    std::string answer = ReadUntilClosed(fd);
    ::close(fd);
    return answer;
}

std::string StatusLine(std::string_view answer) {
    return std::string(answer.substr(0, answer.find("\r\n")));
}

std::string RunCommand(const std::string& commandLine) {
    std::string out;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + commandLine);
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

ServerFixture::ServerFixture(Handler onRequest, Limits limits,
                             const std::function<void(HttpServer&)>& configure)
    : server(
          [this](const Connection& connection, const Request& request, Response& response) {
              {
                  std::lock_guard lock(mutex_);
                  requests_.push_back(request);
                  handlerIds_.push_back(connection.threadId);
              }
              if (onRequest_)
                  onRequest_(connection, request, response);
          },
          [this](const Connection& connection) {
              std::lock_guard lock(mutex_);
              disconnectIds_.push_back(connection.threadId);
          },
          limits),
      onRequest_(std::move(onRequest)) {
    if (configure)
        configure(server);
    server.Start(0, "127.0.0.1");
}

ServerFixture::~ServerFixture() {
    server.Stop();
}

std::vector<Request> ServerFixture::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
std::vector<std::int32_t> ServerFixture::HandlerIds() const {
    std::lock_guard lock(mutex_);
    return handlerIds_;
}
std::vector<std::int32_t> ServerFixture::DisconnectIds() const {
    std::lock_guard lock(mutex_);
    return disconnectIds_;
}

} // namespace pellmar::http::test
