// The gateway's web service: listens on a port of an IPv4 or IPv6 address and serves every
// connection on a thread of its own, one request per connection (no keep-alive). The request
// handler and, after the connection has been closed, the disconnect handler run on that thread.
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
// Connections that have not finished their request (head and body) are kept in check so that
// clients who open connections and send nothing, or a head and then no body, cannot starve the
// others: a cap per address, a shorter deadline once the server is busy, and the oldest
// unfinished request dropped when it is full (see Limits). What happens to a body is the
// BodyRule's choice: read whole before the handler, left unread for the handler to read after
// its checks (uploads; Request::deferredBody, bounded in total), or, where nobody uses it,
// drained and dropped within a small bound and refused with 413 beyond it.
#pragma once
#include "platform/Sync.h"
#include "platform/http/Limits.h"
#include "platform/http/Request.h"
#include "platform/http/Response.h"
#include "platform/http/SocketIo.h"
#include "platform/http/ThreadIdPool.h"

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
// An address reached the cap of unfinished requests (called once, again only after all of
// its unfinished requests ended). Runs on the listener's thread; must not block.
using AddressCapNotice = std::function<void(const std::string& address)>;
// What becomes of a request's body; asked once the head is read (remoteAddress set).
enum class BodyUse {
    Read,    // read whole into Request::body before the handler runs (no rule set: every body)
    Defer,   // left unread for the handler: Request::deferredBody
    Discard, // nobody reads it: up to Limits::maxDiscardedBody drained and dropped before the
             // handler runs; a larger one is answered 413 and never reaches the handler
};
using BodyRule = std::function<BodyUse(const Request&)>;

class HttpServer {
public:
    HttpServer(Handler handler, DisconnectHandler onDisconnect, Limits limits = {});
    ~HttpServer(); // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Both are set before Start.
    void SetAddressCapNotice(AddressCapNotice notice) { capNotice_ = std::move(notice); }
    void SetBodyRule(BodyRule rule) { bodyRule_ = std::move(rule); }
    // The address of a reverse proxy in front of the service (IPv4 or IPv6): a request from
    // it must name its client in one "X-Real-IP" header line holding an address, which becomes
    // the request's remote address, and may say the client's scheme in "X-Forwarded-Proto"
    // (http or https); a request from it without a usable X-Real-IP, or with an unusable
    // X-Forwarded-Proto, is answered 400 and never reaches the handler. From any other peer
    // those lines are ignored. Empty (the default): no proxy is trusted. A text that is no
    // address matches no peer.
    void SetTrustedProxy(const std::string& address);

    // Listens on bindAddress:port (port 0 picks a free one); bindAddress is an IPv4 or IPv6
    // address ("::" listens on every address of both families). Throws std::runtime_error
    // when it cannot listen (port in use, bad address) or is already listening.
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
    // ended. Takes ownership of fd. Needs no listener. remoteAddress is taken as it is.
    void ServeSocket(int fd, const std::string& remoteAddress);

private:
    struct LiveConnection {
        int fd = -1;        // -1 once closed
        std::thread thread; // not joinable for ServeSocket connections
        std::string address;
        Clock::time_point accepted;
        bool unfinished = true; // the request (head, then body) is still being read
        bool dropping = false;  // shut down to make room; its thread is ending
    };
    class ServerBody;

    void ListenLoop();
    void Launch(int fd, const std::string& remoteAddress, Clock::time_point accepted);
    // Registers a new connection; 0 when it is refused (the caller closes fd).
    std::int32_t Admit(int fd, const std::string& remoteAddress, Clock::time_point accepted)
        EXCLUDES(mutex_);
    // The connection's request has been read whole.
    void RequestRead(std::int32_t id) EXCLUDES(mutex_);
    void EndUnfinishedLocked(LiveConnection& connection) REQUIRES(mutex_);
    // Unfinished requests of the address older than the grace.
    std::size_t StalledRequestsLocked(const std::string& address, Clock::time_point now) const
        REQUIRES(mutex_);
    void DropLocked(LiveConnection& connection) REQUIRES(mutex_);
    bool DropOldestUnfinishedLocked() REQUIRES(mutex_);
    void DropStalledRequests() EXCLUDES(mutex_);
    // Through the trusted proxy: the client and scheme it names; throws RequestError(400).
    void TakeProxiedClient(Request& request) const;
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
    BodyRule bodyRule_;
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
    // Unfinished requests per address.
    std::map<std::string, std::size_t> unfinished_ GUARDED_BY(mutex_);
    std::set<std::string> capped_ GUARDED_BY(mutex_); // addresses told about, still pending

    int listenFd_ = -1;
    int wakeFd_ = -1; // eventfd that ends the listener's wait
    std::thread listener_;
    std::atomic<bool> listening_{false};
    std::atomic<std::uint16_t> port_{0};
};

} // namespace pellmar::http
