#include "gateway/link/LinkConnection.h"

#include "gateway/log/Protocol.h"
#include "gateway/settings/Settings.h"
#include "gateway/wire/DottedQuad.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "platform/MainThread.h"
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

using SteadyClock = std::chrono::steady_clock;

// The port text as a port number; nothing when it is no number or out of range.
std::optional<std::uint16_t> PortOf(std::string_view text) {
    const auto value = TryToInt64(text);
    if (!value || *value < 0 || *value > kMaxPort)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

} // namespace

LinkConnection::LinkConnection(Settings& settings, Protocol& log, TargetSource target,
                               StateReport report, Dispatch dispatch, LinkTiming timing,
                               QObject* parent)
    : QObject(parent), settings_(settings), log_(log), target_(std::move(target)),
      report_(std::move(report)), dispatch_(std::move(dispatch)), timing_(timing) {
    checkTimer_.setInterval(timing_.reconnect);
    connect(&socket_, &VeltorSocket::connected, this, [this] { VeltorSocketConnect(); });
    connect(&socket_, &VeltorSocket::disconnected, this, [this] { VeltorSocketDisconnect(); });
    connect(&socket_, &VeltorSocket::error, this, [this](int code) { VeltorSocketError(code); });
    connect(&socket_, &VeltorSocket::readyRead, this, [this] { VeltorSocketRead(); });
    connect(&socket_, &VeltorSocket::writable, this, [this] { WriteQueue(); });
    connect(&checkTimer_, &QTimer::timeout, this, [this] { ConnectionCheckTimerTimer(); });
}

LinkConnection::~LinkConnection() {
    // Without Close the program ends anyway: no handler runs from here, and wake-ups still
    // queued for this object are dropped with it.
    socket_.blockSignals(true);
    checkTimer_.stop();
}

void LinkConnection::Report(LinkState state) {
    LinkReport report{state, host_, port_};
    if (report == reported_)
        return;
    reported_ = report;
    if (report_)
        report_(reported_);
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
    Report(LinkState::Connecting);
}

void LinkConnection::OpenAtStartUp() {
    PELLMAR_MAIN_THREAD_ONLY();
    const LinkTarget target = target_();
    const auto port = PortOf(target.port);
    if (!IsDottedQuad(target.address) || !port || shutDown_)
        return;
    connectPending_ = true;
    OpenSocket(target.address, *port);
}

void LinkConnection::ToggleLink() {
    PELLMAR_MAIN_THREAD_ONLY();
    if (IsUp()) {
        manualDisconnect_ = true;
        socket_.Close(); // the disconnect handler does the rest
        return;
    }
    const LinkTarget target = target_();
    if (!IsDottedQuad(target.address))
        return;
    const std::int64_t port = ToInt64(target.port); // not a number: ConvertError
    if (port < 0 || port > kMaxPort)
        return;
    manualDisconnect_ = false;
    OpenSocket(target.address, static_cast<std::uint16_t>(port));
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
    socket_.Close(); // the disconnect handler runs when the link was up
    checkTimer_.stop();
    connectPending_ = false;
    Report(LinkState::Down); // an attempt under way ends without an event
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
    {
        MutexLock lock(outboxMutex_);
        linkUp_ = true;
    }
    stalled_ = false;
    connectPending_ = false;
    manualDisconnect_ = false;
    // PingMisses carries over from the previous link until a verified packet arrives.
    StartCheckTimer(kPingTag, timing_.ping);
    Report(LinkState::Up);
    if (settingsError)
        std::rethrow_exception(settingsError);
}

void LinkConnection::VeltorSocketDisconnect() {
    log_.WriteProtocol(Protocol::kAlarm, kLinkLostLogText);
    socket_.Close();
    assembler_.Reset(); // a packet cut by the loss is never dispatched
    {
        // Packets for the lost connection are not written to the next one.
        MutexLock lock(outboxMutex_);
        linkUp_ = false;
        DropQueue();
    }
    waitingForRoom_ = false;
    checkTimer_.stop();
    if (!manualDisconnect_ && !shutDown_)
        StartCheckTimer(kReconnectTag, timing_.reconnect);
    Report(LinkState::Down);
}

void LinkConnection::VeltorSocketError(int) {
    // A failed attempt or a broken link: no message and no log line (the loss of an
    // established link is logged by the disconnect handler, which Close runs).
    connectPending_ = false;
    socket_.Close();
    checkTimer_.stop();
    if (!manualDisconnect_ && !shutDown_)
        StartCheckTimer(kReconnectTag, timing_.reconnect);
    Report(LinkState::Down);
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
        if (connectPending_ || socket_.Opened())
            return;
        const LinkTarget target = target_();
        const auto port = PortOf(target.port);
        if (!IsDottedQuad(target.address) || !port)
            return;
        connectPending_ = true;
        OpenSocket(target.address, *port);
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
    Queue(std::move(sealed));
}

void LinkConnection::SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                                     std::string_view chunk) {
    if (!socket_.Active())
        return;
    SendPacket(BuildChunkRequest(command, chunkCount, chunk));
}

std::size_t LinkConnection::QueuedBytes() const {
    MutexLock lock(outboxMutex_);
    return outboxBytes_ - frontSent_;
}

void LinkConnection::Queue(Bytes sealed) {
    const bool mainThread = thread() == QThread::currentThread();
    const auto deadline = SteadyClock::now() + timing_.sendGiveUp;
    const std::size_t size = sealed.size();
    MutexLock lock(outboxMutex_);
    // Room: a connection thread waits for it, the main thread drops its packet at once.
    while (!mainThread && linkUp_ && outboxBytes_ + size > kOutboxLimit && size <= kOutboxLimit &&
           SteadyClock::now() < deadline)
        lock.WaitUntil(progress_, deadline);
    if (!linkUp_)
        return;
    if (outboxBytes_ + size > kOutboxLimit) {
        ++packetsDropped_;
        return;
    }
    const std::uint64_t ticket = ++lastTicket_;
    outboxBytes_ += size;
    outbox_.push_back({std::move(sealed), ticket, SteadyClock::now()});
    if (mainThread) {
        lock.Unlock();
        WriteQueue();
        return;
    }
    if (TakeWake()) {
        lock.Unlock();
        PostWake();
        lock.Lock();
    }
    // Returns once the packet has gone out or was given up, or the queue was dropped.
    while (finishedTicket_ < ticket && SteadyClock::now() < deadline)
        lock.WaitUntil(progress_, deadline);
    // Still queued: the writer judges the queue now, which may give this packet up.
    if (finishedTicket_ < ticket && TakeWake()) {
        lock.Unlock();
        PostWake();
    }
}

bool LinkConnection::TakeWake() {
    const bool post = !wakePosted_;
    wakePosted_ = true;
    return post;
}

void LinkConnection::PostWake() {
    // By name rather than with a functor, whose captures would be written here and read on
    // the main thread, ordered only by Qt's event queue, which ThreadSanitizer cannot see.
    QMetaObject::invokeMethod(this, "WriteQueue", Qt::QueuedConnection);
}

void LinkConnection::WriteQueue() {
    PELLMAR_MAIN_THREAD_ONLY();
    for (;;) {
        std::string_view rest;
        SteadyClock::time_point queued;
        {
            MutexLock lock(outboxMutex_);
            wakePosted_ = false;
            if (outbox_.empty())
                break;
            rest = std::string_view(outbox_.front().bytes).substr(frontSent_);
            queued = outbox_.front().queued;
        }
        const SendResult result = socket_.Send(rest);
        if (result.kind == SendResult::Kind::Accepted) {
            MutexLock lock(outboxMutex_);
            frontSent_ += result.accepted;
            if (frontSent_ == outbox_.front().bytes.size()) {
                stalled_ = false;
                FinishFront();
            }
            continue;
        }
        if (result.kind == SendResult::Kind::WouldBlock) {
            if (!stalled_ && SteadyClock::now() - queued < timing_.sendGiveUp) {
                waitingForRoom_ = true; // the socket's notice of room runs this again
                socket_.WatchWritable(true);
                return;
            }
            // Refused for too long: the rest is dropped, and the server resynchronises on the
            // next marker.
            ++packetsCut_;
            stalled_ = true;
            MutexLock lock(outboxMutex_);
            FinishFront();
            continue;
        }
        // The connection has ended: nothing more goes out on it.
        MutexLock lock(outboxMutex_);
        DropQueue();
        break;
    }
    if (waitingForRoom_) {
        waitingForRoom_ = false;
        socket_.WatchWritable(false);
    }
}

void LinkConnection::FinishFront() {
    outboxBytes_ -= outbox_.front().bytes.size();
    finishedTicket_ = outbox_.front().ticket;
    outbox_.pop_front();
    frontSent_ = 0;
    progress_.notify_all();
}

void LinkConnection::DropQueue() {
    if (frontSent_ > 0)
        ++packetsCut_;
    outbox_.clear();
    outboxBytes_ = 0;
    frontSent_ = 0;
    finishedTicket_ = lastTicket_;
    progress_.notify_all();
}

} // namespace pellmar
