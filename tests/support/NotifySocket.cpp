/*
 * Stands in for a notification socket: the constructor binds an AF_UNIX datagram socket at the
 * path and starts a reading thread, Read drains every datagram into a queue under mutex_, and Next
 * hands them out oldest first. Each datagram becomes a Message with its text and the sender's
 * process id taken from the kernel's credentials. The destructor stops and joins the reader before
 * closing the descriptor and removing the socket file.
 */
#include "support/NotifySocket.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pellmar::test {

NotifySocket::NotifySocket(std::filesystem::path path,
                           std::function<void(const Message&)> onArrival)
    : path_(std::move(path)), onArrival_(std::move(onArrival)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path_.string();
    // The path must leave room for its terminating NUL inside sun_path, which is why the check
    // uses >= and the copy takes size() + 1 bytes.
    if (text.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_PASSCRED makes the kernel attach the sender's credentials to every datagram, which is
    // where Message::sender comes from.
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before close, which may overwrite it.
        const std::string reason = std::strerror(errno);
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot bind " + text + ": " + reason);
    }
    reader_ = std::thread([this] { Read(); });
}

NotifySocket::~NotifySocket() {
    // The reader notices stop_ within one 50 ms poll, and joining it before close keeps it from
    // reading a descriptor that is already closed.
    stop_ = true;
    reader_.join();
    ::close(fd_);
    std::error_code ec;
    // Removing the socket file lets the same path be bound again; errors are ignored so the
    // destructor never throws.
    std::filesystem::remove(path_, ec);
}

void NotifySocket::Read() {
    while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        // The 50 ms bound is what lets the loop check stop_ even when nothing arrives.
        if (::poll(&ready, 1, 50) <= 0)
            continue;
        // A datagram longer than 4096 bytes keeps only its first 4096.
        char data[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec part{data, sizeof data};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(fd_, &header, 0);
        if (size < 0)
            continue;
        Message message;
        message.text.assign(data, static_cast<std::size_t>(size));
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                message.sender = credentials.pid;
            }
        // The check runs on this thread before the message is queued and outside the lock, so Next
        // cannot return it before the check has seen it.
        if (onArrival_)
            onArrival_(message);
        {
            MutexLock lock(mutex_);
            messages_.push_back(std::move(message));
        }
        arrived_.notify_all();
    }
}

std::optional<NotifySocket::Message> NotifySocket::Next(std::chrono::milliseconds limit) {
    MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is fixed once, so spurious wakeups do not extend the wait; after a timeout, a
    // message that arrived right at the deadline is still taken.
    while (messages_.empty())
        if (!lock.WaitUntil(arrived_, deadline) && messages_.empty())
            return std::nullopt;
    Message message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

} // namespace pellmar::test
