#include "gateway/link/LinkConnection.h"

#include "gateway/settings/Settings.h"
#include "gateway/wire/DottedQuad.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "platform/MainThread.h"
#include "gateway/log/Protocol.h"
#include "platform/ToInt.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace pellmar {

namespace {

constexpr std::int64_t kMaxPort = 65535;
// One read event takes at most this much; the rest comes with the next event.
constexpr std::size_t kMaxReadChunk = 1u << 20;
// A sender waiting for room looks again at least this often (the link may have gone down).
constexpr std::chrono::milliseconds kSendPollStep{50};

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
}

LinkConnection::~LinkConnection() {
    // Without Close the program ends anyway: no handler runs from here.
    socket_.blockSignals(true);
    checkTimer_.stop();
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
    const auto waiting = socket_.BytesAvailable();
    if (!waiting || *waiting == 0)
        return;
    const auto chunk = socket_.Receive(std::min(*waiting, kMaxReadChunk));
    if (!chunk)
        return;
    assembler_.Feed(*chunk, [this](std::string_view packet) {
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
    std::unique_lock lock(sendLock_, std::defer_lock);
    if (!lock.try_lock_for(timing_.sendGiveUp)) {
        ++packetsDropped_;
        return;
    }
    if (!socket_.Active())
        return;
    SendSealed(sealed);
}

void LinkConnection::SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                                     std::string_view chunk) {
    if (!socket_.Active())
        return;
    SendPacket(BuildChunkRequest(command, chunkCount, chunk));
}

void LinkConnection::SendSealed(std::string_view sealed) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + (sendStalled_ ? std::chrono::milliseconds(0) : timing_.sendGiveUp);
    std::size_t done = 0;
    while (done < sealed.size()) {
        const SendResult result = socket_.Send(sealed.substr(done));
        switch (result.kind) {
        case SendResult::Kind::Accepted:
            done += result.accepted;
            break;
        case SendResult::Kind::WouldBlock: {
            const auto now = Clock::now();
            if (now >= deadline) {
                sendStalled_ = true;
                ++packetsCut_;
                return;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            socket_.WaitWritable(std::min(left, kSendPollStep));
            break;
        }
        case SendResult::Kind::Error:
        case SendResult::Kind::NotConnected:
            if (done > 0)
                ++packetsCut_;
            return; // the link went down: the rest is dropped
        }
    }
    sendStalled_ = false;
}

} // namespace pellmar
