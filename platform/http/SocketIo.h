// Reading from and writing to one client socket of the web service with bounded waits.
// The socket is non-blocking; every wait is a poll() with a deadline, so a quiet or stuck
// client never holds a connection thread longer than the limits allow, and shutdown() of
// the socket (the service stopping) ends any wait at once.
#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pellmar::http {

using Clock = std::chrono::steady_clock;

// Puts the socket into non-blocking mode; throws std::runtime_error when it cannot.
void MakeNonBlocking(int fd);

// Buffered reads: bytes received and not yet consumed are kept in Data().
class SocketReader {
public:
    explicit SocketReader(int fd) : fd_(fd) {}

    // Receives more bytes into the buffer. False at the end of the stream or when the
    // connection failed; throws ConnectionEnded when nothing arrives before the deadline.
    bool Fill(Clock::time_point deadline);
    std::string_view Data() const { return std::string_view(buffer_).substr(start_); }
    void Consume(std::size_t count);
    // Whether unread input is waiting, in the buffer or in the socket.
    bool InputPending() const;

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

class SocketWriter {
public:
    SocketWriter(int fd, std::chrono::milliseconds writeTimeout)
        : fd_(fd), timeout_(writeTimeout) {}

    // Sends all bytes; throws WriteError when the connection fails or a wait for room in the
    // socket passes the write timeout without any progress.
    void Send(std::string_view bytes);
    // Sends the pieces in order with gathering writes; fails like Send.
    void Send(std::span<const std::string_view> pieces);
    // True when the client has closed its side (or the connection failed): nothing it
    // sends can follow, and for a one-request connection that means it has gone.
    bool PeerClosed() const;

private:
    void AwaitRoom(ssize_t result, std::optional<Clock::time_point>& stalledSince) const;

    int fd_;
    std::chrono::milliseconds timeout_;
};

// After an error answer: stop sending and read and discard what the client still sends,
// for a bounded time and amount, so that closing does not reset the connection before the
// client has read the answer.
void DrainBeforeClose(int fd, std::chrono::milliseconds maxWait, std::size_t maxBytes);

} // namespace pellmar::http
