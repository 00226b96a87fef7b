// The gateway's web service: listens on an IPv4 port and serves every connection on a
// thread of its own, one request per connection (no keep-alive). The request handler and,
// after the connection has been closed, the disconnect handler run on that thread.
//
// Owned by the main window, which starts and stops it from the main thread. Stop closes
// every client socket first (so blocked reads and writes fail at once) and then waits for
// the connection threads, running `whileWaiting` meanwhile, so that a connection thread
// waiting for the main thread cannot hold Stop up.
//
// The disconnect handler runs after every connection whose request reached the request
// handler; connections refused earlier (malformed, too large, timed out, not implemented)
// never reached the gateway and end silently.
//
// Connections that have not finished their request head are kept in check so that clients
// who open connections and send nothing cannot starve the others: a cap per address, a
// shorter head deadline once the server is busy, and the oldest unfinished head dropped when
// it is full (see Limits). A request whose body the handler should see unread first (uploads)
// gets it as Request::deferredBody; bodies read that way are bounded in total.
#pragma once
#include "platform/http/Limits.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"
#include "platform/http/SocketIo.h"
#include "platform/http/ThreadIdPool.h"
#include "platform/Sync.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pellmar::http {

using Handler = std::function<void(const Connection&, const Request&, Response&)>;
using DisconnectHandler = std::function<void(const Connection&)>;
// An address reached the cap of unfinished heads (called once, again only after all of
// its unfinished heads ended). Runs on the listener's thread; must not block.
using AddressCapNotice = std::function<void(const std::string& address)>;
// Whether the handler gets this request with its body unread.
using BodyDeferral = std::function<bool(const Request&)>;

class HttpServer {
public:
    HttpServer(Handler handler, DisconnectHandler onDisconnect, Limits limits = {});
    ~HttpServer(); // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Both are set before Start.
    void SetAddressCapNotice(AddressCapNotice notice) { capNotice_ = std::move(notice); }
    void SetBodyDeferral(BodyDeferral deferral) { deferral_ = std::move(deferral); }
    // The address of a reverse proxy in front of the service: a request from it names its
    // client in an "X-Real-IP" header line, which becomes the request's remote address. From
    // any other peer that header line is ignored. Empty (the default): no proxy is trusted.
    void SetTrustedProxy(std::string address) { trustedProxy_ = std::move(address); }

    // Listens on bindAddress:port (port 0 picks a free one). Throws std::runtime_error when
    // it cannot listen (port in use, bad address) or is already listening.
    void Start(std::uint16_t port, const std::string& bindAddress = "0.0.0.0");
    // Stops accepting, closes every client connection and waits for every connection thread,
    // calling `whileWaiting` every few milliseconds meanwhile (an error it throws is passed
    // on after the wait). Idempotent; Start may follow. Called from one thread (the main
    // thread); refused (std::runtime_error) from a connection thread of this server.
    void Stop(const std::function<void()>& whileWaiting = {});

    bool Listening() const { return listening_; }
    std::uint16_t Port() const { return port_; } // 0 while not listening
    std::vector<std::int32_t> ThreadIds() const; // live connections, for diagnostics
    std::size_t ConnectionCount() const;

    // Serves one already-accepted socket (e.g. one end of a socketpair) on the calling
    // thread exactly as a connection thread would, and returns when the connection has
    // ended. Takes ownership of fd. Needs no listener.
    void ServeSocket(int fd, const std::string& remoteAddress);

private:
    struct LiveConnection {
        int fd = -1;        // -1 once closed
        std::thread thread; // not joinable for ServeSocket connections
        std::string address;
        Clock::time_point accepted;
        bool headPending = true; // the request head is still being read
        bool dropping = false;   // shut down to make room; its thread is ending
    };
    class ServerBody;

    void ListenLoop();
    void Launch(int fd, const std::string& remoteAddress, Clock::time_point accepted);
    // Registers a new connection; 0 when it is refused (the caller closes fd).
    std::int32_t Admit(int fd, const std::string& remoteAddress, Clock::time_point accepted)
        EXCLUDES(mutex_);
    void HeadFinished(std::int32_t id) EXCLUDES(mutex_);
    void EndPendingLocked(LiveConnection& connection) REQUIRES(mutex_);
    // Unfinished heads of the address older than the grace.
    std::size_t StalledHeadsLocked(const std::string& address, Clock::time_point now) const
        REQUIRES(mutex_);
    void DropLocked(LiveConnection& connection) REQUIRES(mutex_);
    bool DropOldestPendingLocked() REQUIRES(mutex_);
    void DropStalledHeads() EXCLUDES(mutex_);
    std::size_t ActiveLocked() const REQUIRES(mutex_) { return live_.size() - dropping_; }
    void Serve(std::int32_t id, int fd, const std::string& remoteAddress,
               Clock::time_point accepted);
    bool ServeRequest(const Connection& connection, int fd, const std::string& remoteAddress,
                      Clock::time_point accepted);
    void JoinFinished();

    Handler handler_;
    DisconnectHandler onDisconnect_;
    Limits limits_;
    AddressCapNotice capNotice_;
    BodyDeferral deferral_;
    std::string trustedProxy_;
    std::atomic<std::uint64_t> bodiesInFlight_{0};

    mutable Mutex mutex_;
    std::condition_variable changed_; // a connection ended
    std::map<std::int32_t, LiveConnection> live_ GUARDED_BY(mutex_);
    // Ended connection threads, still to be joined.
    std::vector<std::thread> finished_ GUARDED_BY(mutex_);
    ThreadIdPool ids_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::size_t dropping_ GUARDED_BY(mutex_) = 0; // live connections being dropped
    // Unfinished heads per address.
    std::map<std::string, std::size_t> pendingHeads_ GUARDED_BY(mutex_);
    std::set<std::string> capped_ GUARDED_BY(mutex_); // addresses told about, still pending

    int listenFd_ = -1;
    int wakeFd_ = -1; // eventfd that ends the listener's wait
    std::thread listener_;
    std::atomic<bool> listening_{false};
    std::atomic<std::uint16_t> port_{0};
};

} // namespace pellmar::http
