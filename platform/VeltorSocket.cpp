#include "platform/VeltorSocket.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar {

VeltorSocket::Descriptor::~Descriptor() {
    ::close(fd);
}

VeltorSocket::VeltorSocket(QObject* parent) : QObject(parent) {}

VeltorSocket::~VeltorSocket() {
    // No events from a socket that is going away.
    QSignalBlocker blocker(this);
    Teardown();
    retired_.clear();
}

std::shared_ptr<VeltorSocket::Descriptor> VeltorSocket::Current() const {
    MutexLock lock(descriptorMutex_);
    return descriptor_;
}

void VeltorSocket::Open(const std::string& host, std::uint16_t port) {
    if (Opened())
        throw std::logic_error("VeltorSocket::Open while the socket is open");
    host_ = host;
    port_ = port;
    const std::uint64_t attempt = ++attempt_;
    state_ = State::Connecting;

    // A failure known at once is still reported later, as every outcome of an attempt is.
    auto failLater = [this, attempt](int code) {
        QMetaObject::invokeMethod(
            this,
            [this, attempt, code] {
                if (attempt != attempt_ || state_.load() != State::Connecting)
                    return;
                Teardown();
                emit error(code);
            },
            Qt::QueuedConnection);
    };

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        failLater(EINVAL);
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failLater(errno);
        return;
    }
    auto descriptor = std::make_shared<Descriptor>(fd);
    // Requests are small and each leaves in one piece; waiting to coalesce them only delays
    // the answers.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) {
        failLater(errno);
        return; // the descriptor closes with its last reference
    }
    {
        MutexLock lock(descriptorMutex_);
        descriptor_ = descriptor;
    }
    // Writable means the attempt has ended, either way (also when connect succeeded at once).
    writeNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(writeNotifier_.get(), &QSocketNotifier::activated, this, [this] { OnWritable(); });
}

void VeltorSocket::OnWritable() {
    auto descriptor = Current();
    if (!descriptor)
        return;
    if (state_.load() == State::Connected) {
        emit writable();
        return;
    }
    if (state_.load() != State::Connecting)
        return;
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(descriptor->fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
        code = errno;
    if (code != 0) {
        Teardown();
        emit error(code);
        return;
    }
    // The same notifier reports room for writes from now on, while someone watches.
    writeNotifier_->setEnabled(false);
    state_ = State::Connected;
    readNotifier_ = std::make_unique<QSocketNotifier>(descriptor->fd, QSocketNotifier::Read);
    connect(readNotifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    emit connected();
}

void VeltorSocket::OnReadable() {
    auto descriptor = Current();
    if (!descriptor || state_.load() != State::Connected)
        return;
    int waiting = 0;
    if (::ioctl(descriptor->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        emit readyRead();
        return;
    }
    // Readable with nothing waiting: the peer has closed, or the connection broke.
    char byte;
    const ssize_t n = ::recv(descriptor->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        emit readyRead();
    } else if (n == 0) {
        Teardown();
        emit disconnected();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Fail(errno);
    }
}

void VeltorSocket::Fail(int code) {
    // The connection is up: the error comes first, then the end of the connection, whether
    // the handler closes it or this does.
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    const std::uint64_t attempt = attempt_;
    emit error(code);
    if (attempt == attempt_ && Opened())
        Close();
}

void VeltorSocket::Retire(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier)
        return;
    // A notifier may be the sender of the signal being handled: disable it now, delete it
    // once control is back in the event loop.
    notifier->setEnabled(false);
    retired_.push_back(std::move(notifier));
    if (retired_.size() == 1)
        QTimer::singleShot(0, this, [this] { retired_.clear(); });
}

bool VeltorSocket::Teardown() {
    const State was = state_.exchange(State::Closed);
    Retire(readNotifier_);
    Retire(writeNotifier_);
    std::shared_ptr<Descriptor> descriptor;
    {
        MutexLock lock(descriptorMutex_);
        descriptor.swap(descriptor_);
    }
    // Wakes a sender waiting for room; the descriptor itself closes with its last user.
    if (descriptor)
        ::shutdown(descriptor->fd, SHUT_RDWR);
    return was == State::Connected;
}

void VeltorSocket::Close() {
    if (!Opened())
        return;
    if (Teardown())
        emit disconnected();
}

std::optional<std::size_t> VeltorSocket::BytesAvailable() const {
    auto descriptor = Current();
    if (!descriptor || state_.load() != State::Connected)
        return std::nullopt;
    int waiting = 0;
    if (::ioctl(descriptor->fd, FIONREAD, &waiting) != 0 || waiting < 0)
        return std::nullopt;
    return static_cast<std::size_t>(waiting);
}

std::optional<Bytes> VeltorSocket::Receive(std::size_t n) {
    Bytes chunk(n, '\0');
    const auto got = ReceiveInto(chunk.data(), n);
    if (!got)
        return std::nullopt;
    chunk.resize(*got);
    return chunk;
}

std::optional<std::size_t> VeltorSocket::ReceiveInto(char* into, std::size_t n) {
    auto descriptor = Current();
    if (!descriptor || state_.load() != State::Connected)
        return std::nullopt;
    ssize_t got;
    do {
        got = ::recv(descriptor->fd, into, n, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return std::nullopt;
    }
    return static_cast<std::size_t>(got);
}

SendResult VeltorSocket::Send(std::string_view bytes) {
    auto descriptor = Current();
    if (!descriptor || state_.load() != State::Connected)
        return {SendResult::Kind::NotConnected};
    ssize_t sent;
    do {
        sent = ::send(descriptor->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0)
        return {SendResult::Kind::Accepted, static_cast<std::size_t>(sent)};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return {SendResult::Kind::WouldBlock};
    return {SendResult::Kind::Error, 0, errno};
}

void VeltorSocket::WatchWritable(bool on) {
    if (writeNotifier_ && state_.load() == State::Connected)
        writeNotifier_->setEnabled(on);
}

bool VeltorSocket::WaitWritable(std::chrono::milliseconds timeout) {
    auto descriptor = Current();
    if (!descriptor || state_.load() != State::Connected)
        return false;
    pollfd entry{descriptor->fd, POLLOUT, 0};
    const int ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
    ::poll(&entry, 1, ms);
    return true;
}

} // namespace pellmar
