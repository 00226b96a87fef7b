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
#pragma once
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellmar::http {

using Handler = std::function<void(const Connection&, const Request&, Response&)>;
using DisconnectHandler = std::function<void(const Connection&)>;

class HttpServer {
public:
    HttpServer(Handler handler, DisconnectHandler onDisconnect, Limits limits = {});
    ~HttpServer(); // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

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
    };

    void ListenLoop();
    void Launch(int fd, const std::string& remoteAddress, Clock::time_point accepted);
    void Serve(std::int32_t id, int fd, const std::string& remoteAddress,
               Clock::time_point accepted);
    bool ServeRequest(const Connection& connection, int fd, const std::string& remoteAddress,
                      Clock::time_point accepted);
    void JoinFinished();

    Handler handler_;
    DisconnectHandler onDisconnect_;
    Limits limits_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int32_t, LiveConnection> live_;
    std::vector<std::thread> finished_; // ended connection threads, still to be joined
    ThreadIdPool ids_;
    bool stopping_ = false;

    int listenFd_ = -1;
    int wakeFd_ = -1; // eventfd that ends the listener's wait
    std::thread listener_;
    std::atomic<bool> listening_{false};
    std::atomic<std::uint16_t> port_{0};
};

} // namespace pellmar::http
