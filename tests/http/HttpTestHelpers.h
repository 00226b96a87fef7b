// Test clients for the web service: the shared raw client for exact bytes, curl as a
// process for ordinary requests, and a fixture that runs an HttpServer on a free port and
// records what its handlers saw.
#pragma once
#include "platform/http/HttpServer.h"
#include "support/HttpClient.h"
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

// The raw socket and exchanges are the shared client's (support/HttpClient.h).
using pellmar::test::ClosedWithin;
using pellmar::test::ConnectLocal;
using pellmar::test::Exchange;
using pellmar::test::ReadAtLeast;
using pellmar::test::ReadUntilClosed;
using pellmar::test::ReadUntilContains;
using pellmar::test::SendAll;
using pellmar::test::StatusLine;

// Runs a shell command line and returns its standard output.
std::string RunCommand(const std::string& commandLine);
// An HttpServer on 127.0.0.1 (or `bindAddress`) with a free port. `onRequest` is the test's
// handler; every request and every disconnect is recorded.
class ServerFixture {
public:
    // `configure` runs before the server starts listening (body rule, proxy, cap notice).
    explicit ServerFixture(Handler onRequest = {}, Limits limits = {},
                           const std::function<void(HttpServer&)>& configure = {},
                           const std::string& bindAddress = "127.0.0.1");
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
