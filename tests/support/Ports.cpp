#include "support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::test {
namespace {

// Binds the socket to a free port of 127.0.0.1 and returns the port.
std::uint16_t BindFreePort(int fd) {
    // Zero-initialising leaves sin_port at 0, which makes bind pick a free port; getsockname then
    // reports it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("no free port");
    return ntohs(a.sin_port);
}

int NewSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    return fd;
}

} // namespace

std::uint16_t FreePort() {
    const int fd = NewSocket();
    try {
        const std::uint16_t port = BindFreePort(fd);
        ::close(fd);
        return port;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

Listener::Listener(int receiveBuffer) : fd_(NewSocket()) {
    try {
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        port_ = BindFreePort(fd_);
        if (::listen(fd_, 16) != 0)
            throw std::runtime_error("listen");
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

Listener::~Listener() {
    ::close(fd_);
}

int Listener::Accept(std::chrono::milliseconds timeout) {
    pollfd entry{fd_, POLLIN, 0};
    // Returns -1 on a timeout or a failed poll, and accept4 itself can also return -1.
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace pellmar::test
