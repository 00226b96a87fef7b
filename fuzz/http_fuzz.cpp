// Drives one whole connection of the web service through ServeSocket: the input (after its
// first byte) arrives on one end of a socket pair in pieces whose size the first byte
// chooses, then the client closes its sending side and reads the answer to the end. The
// handler echoes what it was given (reading the body itself for "/defer..."), streams for
// "/stream" and fails for "/throw", so the parser, the body readers, the answers and the
// error paths all see the bytes.
// Whatever arrives, the connection must end, and every answer must begin with a status line.
#include "platform/http/HttpServer.h"

#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pellmar::http;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void Echo(const Connection& connection, const Request& request, Response& response) {
    Require(connection.threadId > 0);
    Require(request.method == "GET" || request.method == "POST" || request.method == "HEAD");
    Require(request.document.find('\0') == std::string::npos);
    if (request.document == "/throw")
        throw std::runtime_error("failed <" + request.query + ">");
    if (request.document == "/stream") {
        response.extraLines = {"Authorized:true"};
        for (int i = 0; i < 3; ++i)
            response.Write("1");
        return;
    }
    response.extraLines = {"Users:" + std::to_string(request.headerLines.size())};
    response.body = request.method + " " + request.document + "?" + request.query + "\n";
    for (const auto& line : request.headerLines)
        response.body += line + "\n";
    if (request.hasBasicCredentials)
        response.body += request.authUserName + ":" + request.authPassword + "\n";
    if (request.deferredBody)
        request.deferredBody->ReadTo([&](std::string_view piece) { response.body += piece; });
    response.body += request.body;
}

Limits FuzzLimits() {
    Limits limits;
    limits.maxBody = 64 * 1024;
    limits.maxHeaderLines = 20;
    limits.maxHeadBytes = 2048;
    limits.maxBodiesInFlight = 32 * 1024;
    limits.headTimeout = std::chrono::seconds(5);
    limits.bodyTimeout = std::chrono::seconds(5);
    limits.writeTimeout = std::chrono::seconds(5);
    return limits;
}

void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the server refused early and closed
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static HttpServer server(
        Echo, [](const Connection& c) { Require(c.threadId > 0); }, FuzzLimits());
    // Bodies of "/defer..." are read by the handler, through the bound on bodies in flight;
    // those of "/drop..." are drained and dropped; the rest are read before the handler.
    static const bool deferring = [] {
        server.SetBodyRule([](const Request& request) {
            if (request.document.rfind("/defer", 0) == 0)
                return BodyUse::Defer;
            if (request.document.rfind("/drop", 0) == 0)
                return BodyUse::Discard;
            return BodyUse::Read;
        });
        return true;
    }();
    (void)deferring;
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 97;
    ++data;
    --size;

    int pair[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    std::string answer;
    std::thread client([&] {
        for (std::size_t at = 0; at < size; at += piece)
            SendAll(pair[1], data + at, std::min(piece, size - at));
        ::shutdown(pair[1], SHUT_WR);
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    });
    server.ServeSocket(pair[0], "127.0.0.1");
    client.join();
    ::close(pair[1]);
    Require(server.ConnectionCount() == 0);
    Require(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0);
    return 0;
}
