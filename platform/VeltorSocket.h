// The link's client socket: a non-blocking POSIX TCP connection to a numeric IPv4 address,
// watched by QSocketNotifier so that its connect, disconnect, error and read events arrive
// on the thread that owns the object (the main thread). The link connection owns one.
//
// Events:
//   connected()     the attempt started by Open has succeeded
//   disconnected()  an established connection ended: the peer closed it, or Close was
//                   called while it was up (then synchronously, from inside Close)
//   error(errno)    the attempt failed or the connection broke; the socket is closed when the
//                   handler returns (disconnected() follows when it was up)
//   readyRead()     bytes are waiting
//   writable()      the connection takes bytes again, while WatchWritable is on
// Everything but Send, WaitWritable and the state queries is main-thread only. Send may be
// called from any thread: the descriptor is shared with senders, so closing on the main
// thread never lets a sender write to a reused descriptor.
#pragma once
#include "platform/Bytes.h"
#include "platform/Sync.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace pellmar {

// Outcome of one non-blocking send.
struct SendResult {
    enum class Kind {
        Accepted,     // `accepted` bytes were taken (at least 1)
        WouldBlock,   // the socket's buffer is full; offer the bytes again later
        Error,        // the connection failed (`error` holds errno)
        NotConnected, // the socket is not connected
    };
    Kind kind = Kind::NotConnected;
    std::size_t accepted = 0;
    int error = 0;
};

class VeltorSocket : public QObject {
    Q_OBJECT
public:
    explicit VeltorSocket(QObject* parent = nullptr);
    ~VeltorSocket() override;
    VeltorSocket(const VeltorSocket&) = delete;
    VeltorSocket& operator=(const VeltorSocket&) = delete;

    // Starts a non-blocking connect to `host` (dotted decimal IPv4) and `port`. The outcome
    // arrives later as connected() or error(), never from inside Open. A host that is not a
    // numeric address gives error(EINVAL). Throws std::logic_error while already opened.
    void Open(const std::string& host, std::uint16_t port);

    // Ends the attempt or the connection. disconnected() is emitted from inside when the
    // connection was up; an attempt in progress ends without any event. No effect when closed.
    void Close();

    // Between connected() and the end of the connection. Any thread.
    bool Active() const { return state_.load() == State::Connected; }
    // Connecting or connected. Any thread.
    bool Opened() const { return state_.load() != State::Closed; }

    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }

    // Bytes waiting to be read; nothing on an error or when not connected.
    std::optional<std::size_t> BytesAvailable() const;
    // Reads up to `n` waiting bytes without blocking; nothing on an error or when not connected.
    std::optional<Bytes> Receive(std::size_t n);
    // Reads up to `n` waiting bytes into `into` without blocking: how many (0 when none wait);
    // nothing on an error or when not connected.
    std::optional<std::size_t> ReceiveInto(char* into, std::size_t n);

    // Offers bytes to the connection without blocking. Any thread.
    SendResult Send(std::string_view bytes);
    // Waits until the socket can take more bytes, the connection ends or `timeout` passes.
    // False when not connected. Any thread.
    bool WaitWritable(std::chrono::milliseconds timeout);
    // While on, writable() is emitted whenever the connection can take bytes (again and again,
    // until switched off). Each connection starts with it off. No effect when not connected.
    void WatchWritable(bool on);

signals:
    void connected();
    void disconnected();
    void error(int errorCode);
    void readyRead();
    void writable();

private:
    enum class State { Closed, Connecting, Connected };

    // The descriptor, closed when the last user (the socket or a sender) lets go of it.
    struct Descriptor {
        explicit Descriptor(int fd) : fd(fd) {}
        ~Descriptor();
        const int fd;
    };

    std::shared_ptr<Descriptor> Current() const;
    void OnWritable();
    void OnReadable();
    // Drops notifiers and descriptor; returns whether the connection was up.
    bool Teardown();
    void Fail(int errorCode);
    void Retire(std::unique_ptr<QSocketNotifier>& notifier);

    std::atomic<State> state_{State::Closed};
    mutable Mutex descriptorMutex_;
    std::shared_ptr<Descriptor> descriptor_ GUARDED_BY(descriptorMutex_);
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
    std::vector<std::unique_ptr<QSocketNotifier>> retired_; // disabled, deleted soon
    std::string host_;
    std::uint16_t port_ = 0;
    // Counts Open calls, so a queued failure of an earlier attempt is recognised as stale.
    std::uint64_t attempt_ = 0;
};

} // namespace pellmar
