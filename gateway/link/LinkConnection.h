// The link to the Veltor server: opens the TCP connection to the target its owner names,
// reports its state (down, connecting, up) to the owner, reconnects by itself once per
// reconnect interval while the link is down, pings the server while it is up and closes a
// link that stays silent for the configured number of pings. It owns the link socket, the
// connection check timer, the receive assembly and the outgoing queue; every verified packet
// restarts the watchdog and goes to `dispatch`. The owner chooses what the operator sees.
//
// Main thread only, except SendPacket, SendChunkPacket and the send figures, which any thread
// may call. Sealed packets join one queue (kOutboxLimit bytes at most) in the order they are
// sent, and the main thread alone writes it out, whole packets one after another, so packets
// of different threads never interleave. It writes what the socket takes at once: when it
// sends a packet itself, when a sender's wake-up reaches its event loop, and when the socket
// has room again after refusing bytes.
//  - The main thread never waits: its packet is queued and written as far as the socket takes
//    it, or dropped when the queue has no room. So a packet it sends goes out before a close
//    it makes next, whenever the socket has room.
//  - A connection thread waits until its packet has gone to the socket, and for room first
//    when the queue is full, at most LinkTiming::sendGiveUp in all. A packet that found no
//    room is dropped; one still queued when the wait ends stays queued.
//  - When the socket refuses a packet that was queued sendGiveUp ago or longer, the rest of it
//    is dropped (the server resynchronises on the next marker), and until a packet goes out
//    whole again a packet the socket refuses is given up at once. This is judged whenever the
//    writer runs: on every send, ping and poll, and when a connection thread's wait ends with
//    its packet still queued. So a server that stops reading holds nobody: pings, polls and
//    the reading of the link go on, and the watchdog closes the link.
// The queue is emptied when the link goes down; nothing queued for one connection reaches the
// next.
//
// The main window's state object owns one, and its window handlers call the operations.
#pragma once
#include "gateway/link/LinkPort.h"
#include "gateway/link/LinkState.h"
#include "gateway/wire/PacketAssembler.h"
#include "platform/Sync.h"
#include "platform/VeltorSocket.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
    std::chrono::milliseconds sendGiveUp{2000}; // longest wait of a sender, and for the server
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
    // Asked whenever the link opens: where to.
    using TargetSource = std::function<LinkTarget()>;
    // Told every change of the state, once the change is complete.
    using StateReport = std::function<void(const LinkReport&)>;

    LinkConnection(Settings& settings, Protocol& log, TargetSource target, StateReport report,
                   Dispatch dispatch, LinkTiming timing = {}, QObject* parent = nullptr);
    ~LinkConnection() override;

    // Start-up: opens the link when the target's address is a dotted quad and its port a
    // number below 65536, with ConnectPending set. Otherwise the link stays closed.
    void OpenAtStartUp();
    // The link button (SocketStateButtonClick): closes the link when it is up (no reconnect
    // follows); otherwise opens it to the target. A port that is not a number throws
    // ConvertError; an invalid address or a port out of range does nothing.
    void ToggleLink();
    // After the target's address changed: unless an automatic attempt is under way, a link
    // that is up is closed so reconnect mode connects to the new address; a link that is down
    // is opened as by the button.
    void RetargetLink();
    // Shutdown: closes the socket (the loss line is logged when the link was up) and stops
    // the timer for good; later opens do nothing.
    void Close();

    bool IsUp() const { return socket_.Active(); }
    bool IsOpen() const { return socket_.Opened(); }
    // The address text and port the socket was last opened with.
    std::string Host() const { return host_; }
    std::uint16_t Port() const { return port_; }

    // Bytes of sealed packets not yet written. Any thread.
    std::size_t QueuedBytes() const;
    // The socket refused bytes: the writer waits for it to take more.
    bool WaitingForRoom() const { return waitingForRoom_; }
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

    // Packets whose rest was dropped because the server took no more bytes in time or the
    // link went down, and packets dropped whole because the queue had no room. Any thread.
    std::uint64_t PacketsCut() const { return packetsCut_.load(); }
    std::uint64_t PacketsDropped() const { return packetsDropped_.load(); }

    // LinkPort. Any thread.
    void SendPacket(const Bytes& built) override;
    void SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                         std::string_view chunk) override;

    // The writer: writes the queue as far as the socket takes it now. The link runs it itself;
    // a wait of the main thread that runs no events (the web service's stop) runs it too, so
    // that connection threads waiting for their packets are served meanwhile. Invokable: the
    // senders' wake-up names it.
    Q_INVOKABLE void WriteQueue() EXCLUDES(outboxMutex_);

    // Event handlers of the socket and the timer.
    void VeltorSocketConnect();
    void VeltorSocketDisconnect();
    void VeltorSocketError(int errorCode);
    void VeltorSocketRead();
    void ConnectionCheckTimerTimer();

private:
    // One packet in the queue; `ticket` counts the packets queued since the start.
    struct Outgoing {
        Bytes bytes;
        std::uint64_t ticket = 0;
        std::chrono::steady_clock::time_point queued;
    };

    // Opens the socket to the address text (already checked) and port.
    void OpenSocket(const std::string& address, std::uint16_t port);
    void StartCheckTimer(int tag, std::chrono::milliseconds interval);
    void RestartWatchdog();
    // Tells the owner the state, when it changed.
    void Report(LinkState state);

    // Queues a sealed packet and sees that the writer runs; a connection thread then waits as
    // described above.
    void Queue(Bytes sealed) EXCLUDES(outboxMutex_);
    // Whether a run of the writer is to be posted to the main thread: none is on its way.
    bool TakeWake() REQUIRES(outboxMutex_);
    void PostWake();
    // The front packet is done with, written or given up.
    void FinishFront() REQUIRES(outboxMutex_);
    // Drops every queued packet (the link has ended); their senders return. A packet already
    // written in part counts as cut.
    void DropQueue() REQUIRES(outboxMutex_);

    Settings& settings_;
    Protocol& log_;
    TargetSource target_;
    StateReport report_;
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
    LinkReport reported_;

    // The queue, shared by the senders and the writer. Held only to add, take or count, never
    // across a write or a post.
    mutable Mutex outboxMutex_;
    std::condition_variable progress_; // a packet written or given up, or the queue dropped
    // Only the writer takes from the front, which it may have written in part; the deque keeps
    // its elements in place while senders add at the back.
    std::deque<Outgoing> outbox_ GUARDED_BY(outboxMutex_);
    std::size_t outboxBytes_ GUARDED_BY(outboxMutex_) = 0; // of every queued packet
    std::size_t frontSent_ GUARDED_BY(outboxMutex_) = 0;   // of the front packet
    std::uint64_t lastTicket_ GUARDED_BY(outboxMutex_) = 0;
    std::uint64_t finishedTicket_ GUARDED_BY(outboxMutex_) = 0; // every one up to it is done
    bool linkUp_ GUARDED_BY(outboxMutex_) = false;              // packets are taken
    bool wakePosted_ GUARDED_BY(outboxMutex_) = false;          // the writer will run
    // The writer's own.
    bool waitingForRoom_ = false;
    bool stalled_ = false; // a packet was given up, and none has gone out whole since
    std::atomic<std::uint64_t> packetsCut_{0};
    std::atomic<std::uint64_t> packetsDropped_{0};
};

} // namespace pellmar
