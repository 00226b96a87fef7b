#include "gateway/link/LinkConnection.h"

#include "gateway/settings/Settings.h"
#include "gateway/wire/DottedQuad.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "platform/MainThread.h"
#include "gateway/log/Protocol.h"
#include "platform/ToInt.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <optional>

namespace pellmar {

namespace {

constexpr std::int64_t kMaxPort = 65535;
// One read event takes at most this much; the rest comes with the next event.
constexpr std::size_t kMaxReadChunk = 1u << 20;
// The least room a read is given.
constexpr std::size_t kMinReadRoom = 64u * 1024;
// A sender waiting for room looks again at least this often (the link may have gone down).
constexpr std::chrono::milliseconds kSendPollStep{50};
// The main thread offers a queue the socket refused again after this long.
constexpr std::chrono::milliseconds kSendRetryInterval{5};

// The port field as a port number; nothing when it is no number or out of range.
std::optional<std::uint16_t> PortOf(std::string_view text) {
    const auto value = TryToInt64(text);
    if (!value || *value < 0 || *value > kMaxPort)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

} // namespace

LinkConnection::LinkConnection(MainFields& fields, std::function<void()> fieldsChanged,
                               Settings& settings, Protocol& log, Dispatch dispatch,
                               LinkTiming timing, QObject* parent)
    : QObject(parent), fields_(fields), fieldsChanged_(std::move(fieldsChanged)),
      settings_(settings), log_(log), dispatch_(std::move(dispatch)), timing_(timing) {
    checkTimer_.setInterval(timing_.reconnect);
    connect(&socket_, &VeltorSocket::connected, this, [this] { VeltorSocketConnect(); });
    connect(&socket_, &VeltorSocket::disconnected, this, [this] { VeltorSocketDisconnect(); });
    connect(&socket_, &VeltorSocket::error, this, [this](int code) { VeltorSocketError(code); });
    connect(&socket_, &VeltorSocket::readyRead, this, [this] { VeltorSocketRead(); });
    connect(&checkTimer_, &QTimer::timeout, this, [this] { ConnectionCheckTimerTimer(); });
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(kSendRetryInterval);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { Flush(false); });
}

LinkConnection::~LinkConnection() {
    // Without Close the program ends anyway: no handler runs from here.
    socket_.blockSignals(true);
    checkTimer_.stop();
    retryTimer_.stop();
}

void LinkConnection::FieldsChanged() {
    if (fieldsChanged_)
        fieldsChanged_();
}

void LinkConnection::StartCheckTimer(int tag, std::chrono::milliseconds interval) {
    checkTimer_.stop();
    checkTag_ = tag;
    checkTimer_.setInterval(interval);
    checkTimer_.start();
}

void LinkConnection::OpenSocket(const std::string& address, std::uint16_t port) {
    const auto parts = ParseDottedQuad(address);
    if (!parts || shutDown_ || socket_.Active())
        return;
    host_ = address;
    port_ = port;
    // An attempt still running is given up for the new one, whose outcome arrives as usual.
    if (socket_.Opened() && !socket_.Active())
        socket_.Close();
    socket_.Open(DottedQuadText(*parts), port);
    ++connectAttempts_;
}

void LinkConnection::OpenAtStartUp() {
    PELLMAR_MAIN_THREAD_ONLY();
    const auto port = PortOf(fields_.VeltorPort);
    if (!IsDottedQuad(fields_.VeltorAddress) || !port || shutDown_)
        return;
    connectPending_ = true;
    OpenSocket(fields_.VeltorAddress, *port);
}

void LinkConnection::ToggleLink() {
    PELLMAR_MAIN_THREAD_ONLY();
    if (IsUp()) {
        manualDisconnect_ = true;
        socket_.Close(); // the disconnect handler does the rest
        return;
    }
    if (!IsDottedQuad(fields_.VeltorAddress))
        return;
    const std::int64_t port = ToInt64(fields_.VeltorPort); // not a number: ConvertError
    if (port < 0 || port > kMaxPort)
        return;
    manualDisconnect_ = false;
    OpenSocket(fields_.VeltorAddress, static_cast<std::uint16_t>(port));
}

void LinkConnection::RetargetLink() {
    PELLMAR_MAIN_THREAD_ONLY();
    if (connectPending_)
        return;
    if (IsUp()) {
        manualDisconnect_ = false;
        socket_.Close(); // reconnect mode then connects to the new address
        return;
    }
    ToggleLink();
}

void LinkConnection::Close() {
    PELLMAR_MAIN_THREAD_ONLY();
    shutDown_ = true;
    socket_.Close();
    checkTimer_.stop();
    connectPending_ = false;
}

void LinkConnection::VeltorSocketConnect() {
    log_.WriteProtocol(Protocol::kEvent, kLinkUpLogText);
    // The settings are written last of all (below) only when writing fails: the link state
    // must be complete before the error reaches the operator.
    std::exception_ptr settingsError;
    try {
        settings_.Write(kVeltorIPKey, host_);
        settings_.WriteInteger(kVeltorPortKey, port_);
    } catch (...) {
        settingsError = std::current_exception();
    }
    fields_.SocketStateButtonCaption = kLinkUpCaption;
    fields_.LinkFieldsEnabled = false;
    FieldsChanged();
    connectPending_ = false;
    manualDisconnect_ = false;
    sendStalled_ = false;
    // PingMisses carries over from the previous link until a verified packet arrives.
    StartCheckTimer(kPingTag, timing_.ping);
    if (settingsError)
        std::rethrow_exception(settingsError);
}

void LinkConnection::VeltorSocketDisconnect() {
    log_.WriteProtocol(Protocol::kAlarm, kLinkLostLogText);
    socket_.Close();
    fields_.LinkFieldsEnabled = true;
    fields_.SocketStateButtonCaption = kLinkDownCaption;
    FieldsChanged();
    assembler_.Reset(); // a packet cut by the loss is never dispatched
    // Packets for the lost connection are not written to the next one. A sender that holds
    // the lock finds the link down and empties the queue itself.
    if (sendLock_.try_lock()) {
        ClearOutbox();
        sendLock_.unlock();
    }
    retryTimer_.stop();
    checkTimer_.stop();
    if (!manualDisconnect_ && !shutDown_)
        StartCheckTimer(kReconnectTag, timing_.reconnect);
}

void LinkConnection::VeltorSocketError(int) {
    // A failed attempt or a broken link: no message and no log line (the loss of an
    // established link is logged by the disconnect handler, which Close runs).
    connectPending_ = false;
    socket_.Close();
    checkTimer_.stop();
    if (!manualDisconnect_ && !shutDown_)
        StartCheckTimer(kReconnectTag, timing_.reconnect);
}

void LinkConnection::VeltorSocketRead() {
    PELLMAR_MAIN_THREAD_ONLY();
    // Read straight into the assembler's buffer, which has room for the whole packet being
    // collected.
    const auto room = assembler_.Room(kMinReadRoom);
    const auto got = socket_.ReceiveInto(room.data(), std::min(room.size(), kMaxReadChunk));
    if (!got || *got == 0)
        return;
    assembler_.Commit(*got, [this](std::string_view packet) {
        RestartWatchdog();
        if (dispatch_)
            dispatch_(packet);
    });
}

void LinkConnection::RestartWatchdog() {
    checkTimer_.stop();
    checkTimer_.start();
    pingMisses_ = 0;
}

void LinkConnection::ConnectionCheckTimerTimer() {
    PELLMAR_MAIN_THREAD_ONLY();
    if (checkTag_ == kReconnectTag) {
        // A port that is no number or out of range makes no attempt (and keeps trying).
        const auto port = PortOf(fields_.VeltorPort);
        if (connectPending_ || socket_.Opened() || !IsDottedQuad(fields_.VeltorAddress) || !port)
            return;
        connectPending_ = true;
        OpenSocket(fields_.VeltorAddress, *port);
        return;
    }
    SendPacket(BuildPing());
    ++pingMisses_;
    if (pingMisses_ >= timing_.pingMisses) {
        checkTimer_.stop();
        socket_.Close(); // the disconnect handler runs from here
        pingMisses_ = 0;
        if (!shutDown_)
            StartCheckTimer(kReconnectTag, timing_.reconnect);
    }
}

void LinkConnection::SendPacket(const Bytes& built) {
    if (!socket_.Active())
        return;
    Bytes sealed(built);
    SealPacket(sealed);
    {
        std::lock_guard queue(outboxLock_);
        if (outboxBytes_ + sealed.size() > kOutboxLimit) {
            ++packetsDropped_;
            return;
        }
        outboxBytes_ += sealed.size();
        outbox_.push_back(std::move(sealed));
    }
    Flush(thread() != QThread::currentThread());
}

std::size_t LinkConnection::QueuedBytes() const {
    std::lock_guard queue(outboxLock_);
    return outboxBytes_ - frontSent_;
}

void LinkConnection::Flush(bool mayWait) {
    for (;;) {
        std::unique_lock lock(sendLock_, std::defer_lock);
        const bool held = mayWait ? lock.try_lock_for(timing_.sendGiveUp) : lock.try_lock();
        if (!held)
            return; // the holder writes this thread's packets with its own
        DrainOutbox(mayWait);
        lock.unlock();
        // A packet queued while this thread held the lock, by a thread that found it taken,
        // is written by this thread: look once more after letting go.
        std::lock_guard queue(outboxLock_);
        if (outbox_.empty())
            return;
        if (!mayWait) {
            retryTimer_.start(); // the socket is full: offered again from the event loop
            return;
        }
    }
}

// Only the holder of the send lock: the front packet may be being written.
void LinkConnection::ClearOutbox() {
    std::lock_guard queue(outboxLock_);
    outbox_.clear();
    outboxBytes_ = 0;
    frontSent_ = 0;
}

void LinkConnection::SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                                     std::string_view chunk) {
    if (!socket_.Active())
        return;
    SendPacket(BuildChunkRequest(command, chunkCount, chunk));
}

void LinkConnection::DrainOutbox(bool mayWait) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // The front packet stays in the queue while it is written: only the holder of the send
        // lock takes from the front, and the deque keeps its address while others add.
        std::string_view rest;
        {
            std::lock_guard queue(outboxLock_);
            if (outbox_.empty())
                return;
            rest = std::string_view(outbox_.front()).substr(frontSent_);
        }
        const auto deadline =
            Clock::now() + (sendStalled_ ? std::chrono::milliseconds(0) : timing_.sendGiveUp);
        bool whole = true;
        std::size_t done = 0;
        bool ended = false;
        while (done < rest.size()) {
            const SendResult result = socket_.Send(rest.substr(done));
            if (result.kind == SendResult::Kind::Accepted) {
                done += result.accepted;
                continue;
            }
            if (result.kind == SendResult::Kind::WouldBlock) {
                if (!mayWait) {
                    // The main thread leaves the rest for its next offer.
                    std::lock_guard queue(outboxLock_);
                    frontSent_ += done;
                    return;
                }
                const auto now = Clock::now();
                if (now < deadline) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
                    socket_.WaitWritable(std::min(left, kSendPollStep));
                    continue;
                }
                sendStalled_ = true;
            }
            // Given up on a full socket, or the link went down: the rest is dropped.
            if (done > 0 || frontSent_ > 0 || result.kind == SendResult::Kind::WouldBlock)
                ++packetsCut_;
            whole = false;
            ended = result.kind != SendResult::Kind::WouldBlock;
            break;
        }
        {
            std::lock_guard queue(outboxLock_);
            outboxBytes_ -= outbox_.front().size();
            outbox_.pop_front();
            frontSent_ = 0;
        }
        if (whole)
            sendStalled_ = false;
        if (ended) {
            ClearOutbox(); // nothing more goes out on this connection
            return;
        }
    }
}

} // namespace pellmar
