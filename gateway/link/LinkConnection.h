// The link to the Veltor server: opens the TCP connection from the main window's address and
// port fields, shows its state there, reconnects by itself once per reconnect interval while
// the link is down, pings the server while it is up and closes a link that stays silent for
// the configured number of pings. It owns the link socket, the connection check timer and the
// receive assembly; every verified packet restarts the watchdog and goes to `dispatch`.
//
// Main thread only, except SendPacket and SendChunkPacket, which any thread may call. Sealed
// packets join one outgoing queue in the order they are sent; whoever holds the send lock
// writes the queue out, whole packets one after another, so packets of different threads
// never interleave.
//  - A connection thread waits for the send lock (at most LinkTiming::sendGiveUp; its packet
//    stays queued for the holder otherwise). A packet that would block is offered again for at
//    most sendGiveUp; then its rest is dropped (the server resynchronises on the next marker),
//    and until a packet goes out whole again, later packets do not wait for room either.
//  - The main thread never waits: when another thread holds the send lock its packet is
//    written by that thread; when the socket is full the rest stays queued and the main
//    thread offers it again from its event loop. So pings, polls and the reading of the link
//    go on while a connection thread's upload waits for a slow server.
// The queue holds at most kOutboxLimit bytes; a packet that does not fit is dropped (counted).
// It is emptied when the link goes down.
//
// The main window's state object owns one, and its window handlers call the operations.
#pragma once
#include "gateway/link/LinkPort.h"
#include "gateway/link/MainFields.h"
#include "gateway/wire/PacketAssembler.h"
#include "platform/VeltorSocket.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace pellmar {

class Protocol;
class Settings;

// The link's times, shortened by tests.
struct LinkTiming {
    std::chrono::milliseconds reconnect{1000};  // reconnect mode of the connection check timer
    std::chrono::milliseconds ping{5000};       // ping mode
    int pingMisses = 5;                         // pings without a verified packet that close it
    std::chrono::milliseconds sendGiveUp{2000}; // longest wait for room or for the send lock
};

// The most bytes of sealed packets the outgoing queue holds.
inline constexpr std::size_t kOutboxLimit = 16u << 20;

// Texts of the event log.
inline constexpr std::string_view kLinkUpLogText = "Связь с ПО \"Вельтор\" установлена.";
inline constexpr std::string_view kLinkLostLogText = "Связь с ПО \"Вельтор\" потеряна!!!";

// Modes of the connection check timer, selected by its Tag.
inline constexpr int kReconnectTag = 0;
inline constexpr int kPingTag = 1;

class LinkConnection : public QObject, public LinkPort {
    Q_OBJECT
public:
    using Dispatch = std::function<void(std::string_view packet)>;

    // `fieldsChanged` is called after the link changed the fields (caption, enabling).
    LinkConnection(MainFields& fields, std::function<void()> fieldsChanged, Settings& settings,
                   Protocol& log, Dispatch dispatch, LinkTiming timing = {},
                   QObject* parent = nullptr);
    ~LinkConnection() override;

    // Start-up: opens the link when the address field holds a dotted quad and the port field
    // a number below 65536, with ConnectPending set. Otherwise the link stays closed.
    void OpenAtStartUp();
    // The link button (SocketStateButtonClick): closes the link when it is up (no reconnect
    // follows); otherwise opens it from the fields. A port field that is not a number throws
    // ConvertError; an invalid address or a port out of range does nothing.
    void ToggleLink();
    // After the address field changed: unless an automatic attempt is under way, a link that
    // is up is closed so reconnect mode connects to the new address; a link that is down is
    // opened as by the button.
    void RetargetLink();
    // Shutdown: closes the socket (the loss line is logged when the link was up) and stops
    // the timer for good; later opens do nothing.
    void Close();

    bool IsUp() const { return socket_.Active(); }
    bool IsOpen() const { return socket_.Opened(); }
    // The address text and port the socket was last opened with.
    std::string Host() const { return host_; }
    std::uint16_t Port() const { return port_; }

    // Bytes of sealed packets waiting to be written. Any thread.
    std::size_t QueuedBytes() const;
    bool ConnectionCheckRunning() const { return checkTimer_.isActive(); }
    int ConnectionCheckTag() const { return checkTag_; }
    std::chrono::milliseconds ConnectionCheckInterval() const {
        return std::chrono::milliseconds(checkTimer_.interval());
    }
    bool ConnectPending() const { return connectPending_; }
    bool ManualDisconnect() const { return manualDisconnect_; }
    int PingMisses() const { return pingMisses_; }
    // Connection attempts started so far (start-up, button, reconnect ticks).
    std::uint64_t ConnectAttempts() const { return connectAttempts_; }

    // Packets whose rest was dropped because the server took no more bytes in time, and
    // packets dropped whole while waiting for the send lock. Any thread.
    std::uint64_t PacketsCut() const { return packetsCut_.load(); }
    std::uint64_t PacketsDropped() const { return packetsDropped_.load(); }

    // LinkPort. Any thread.
    void SendPacket(const Bytes& built) override;
    void SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                         std::string_view chunk) override;

    // Event handlers of the socket and the timer.
    void VeltorSocketConnect();
    void VeltorSocketDisconnect();
    void VeltorSocketError(int errorCode);
    void VeltorSocketRead();
    void ConnectionCheckTimerTimer();

private:
    // Opens the socket to the address text (already checked) and port.
    void OpenSocket(const std::string& address, std::uint16_t port);
    void StartCheckTimer(int tag, std::chrono::milliseconds interval);
    void RestartWatchdog();
    // Writes queued packets while this thread holds the send lock. `mayWait`: a connection
    // thread, which waits for room as described above; the main thread returns at once when
    // the socket is full.
    void DrainOutbox(bool mayWait);
    // Takes the send lock (waiting only when `mayWait`) and drains; again after releasing it
    // when a packet arrived meanwhile.
    void Flush(bool mayWait);
    void ClearOutbox();
    void FieldsChanged();

    MainFields& fields_;
    std::function<void()> fieldsChanged_;
    Settings& settings_;
    Protocol& log_;
    Dispatch dispatch_;
    const LinkTiming timing_;

    VeltorSocket socket_;
    QTimer checkTimer_; // ConnectionCheckTimer
    int checkTag_ = kReconnectTag;
    PacketAssembler assembler_;

    bool connectPending_ = false;
    bool manualDisconnect_ = false;
    int pingMisses_ = 0;
    bool shutDown_ = false;
    std::uint64_t connectAttempts_ = 0;
    std::string host_;
    std::uint16_t port_ = 0;

    std::timed_mutex sendLock_;
    // The outgoing queue; its lock is held only to add or take, never across a write.
    mutable std::mutex outboxLock_;
    std::deque<Bytes> outbox_;
    std::size_t outboxBytes_ = 0;
    std::size_t frontSent_ = 0; // bytes of outbox_.front() already written
    QTimer retryTimer_;         // the main thread's next offer of a queue the socket refused
    // A packet was cut because the server took no more; later packets give up at once when
    // the socket is full, until one goes out whole.
    std::atomic<bool> sendStalled_{false};
    std::atomic<std::uint64_t> packetsCut_{0};
    std::atomic<std::uint64_t> packetsDropped_{0};
};

} // namespace pellmar
