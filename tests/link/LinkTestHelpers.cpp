#include "LinkTestHelpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::test {

namespace {

std::uint16_t ListenOnFreePort(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port at bind time; getsockname then reads back the port
    // it chose.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

} // namespace

RawListener::RawListener(int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The option is set before bind and listen, so sockets accepted later start with this buffer
    // size.
    if (receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    port_ = ListenOnFreePort(fd_);
    if (::listen(fd_, 16) != 0)
        throw std::runtime_error("listen failed");
}

RawListener::~RawListener() {
    ::close(fd_);
}

int RawListener::Accept(std::chrono::milliseconds timeout) {
    pollfd entry{fd_, POLLIN, 0};
    // A return of zero means the timeout passed and a negative one means poll failed; in both
    // cases no connection is reported.
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace pellmar::test
