// Test clients for the web service: raw TCP sockets on 127.0.0.1 for exact bytes, curl as a
// process for ordinary requests, and a fixture that runs an HttpServer on a free port and
// records what its handlers saw.
#pragma once
#include "platform/http/HttpServer.h"
#include "support/Waiting.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellmar::http::test {

using namespace std::chrono_literals;
using pellmar::test::Eventually;

// A connected blocking TCP socket to 127.0.0.1:port; fails the test (throws) when it cannot.
int ConnectLocal(std::uint16_t port);
// The same from a chosen loopback source address (e.g. "127.0.0.2").
int ConnectLocal(std::uint16_t port, const std::string& from);
void SendAll(int fd, std::string_view bytes);
// Reads until the server closes (or resets) the connection, at most `limit` long.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit = 20s);
// Reads until `count` bytes have arrived or the connection ends.
std::string ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds limit = 20s);
// Reads until `needle` has arrived or the connection ends; returns what was read.
std::string ReadUntilContains(int fd, std::string_view needle,
                              std::chrono::milliseconds limit = 20s);
// True when the server closed the connection within `limit` (any data before is dropped).
bool ClosedWithin(int fd, std::chrono::milliseconds limit);
// Connects, sends the request (optionally closing the sending side after it), returns all
// bytes of the answer.
std::string Exchange(std::uint16_t port, std::string_view request, bool halfClose = false);
// The status line of an answer, without CR LF.
std::string StatusLine(std::string_view answer);
// Runs a shell command line and returns its standard output.
std::string RunCommand(const std::string& commandLine);
// An HttpServer on 127.0.0.1 with a free port. `onRequest` is the test's handler; every
// request and every disconnect is recorded.
class ServerFixture {
public:
    // `configure` runs before the server starts listening (deferral, proxy, cap notice).
    explicit ServerFixture(Handler onRequest = {}, Limits limits = {},
                           const std::function<void(HttpServer&)>& configure = {});
    ~ServerFixture();

    std::uint16_t Port() const { return server.Port(); }
    std::vector<Request> Requests() const;
    std::vector<std::int32_t> HandlerIds() const;
    std::vector<std::int32_t> DisconnectIds() const;

    HttpServer server;

private:
    mutable std::mutex mutex_;
    Handler onRequest_;
    std::vector<Request> requests_;
    std::vector<std::int32_t> handlerIds_, disconnectIds_;
};

} // namespace pellmar::http::test
