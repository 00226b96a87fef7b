// Starting and stopping the web service: ports, the connection limit, serving a socket
// without a listener, and Stop with many streaming connections and with connection threads
// that wait for the main thread.
#include "http/HttpTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

using namespace pellmar::http;
using namespace pellmar::http::test;

namespace {

const std::string kGet = "GET /3 HTTP/1.1\r\n\r\n";

// The live-video loop's idle behaviour: a "1" whenever 5 ms pass, until a write fails.
void StreamOnes(const Connection&, const Request&, Response& response) {
    response.contentType = "multipart/x-mixed-replace; boundary=--myboundary";
    response.WriteHeader();
    for (;;) {
        response.Write("1");
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

TEST(HttpServerLifecycle, PortInUseAndDoubleStartThrowStartAfterStopWorks) {
    HttpServer first({}, {});
    first.Start(0, "127.0.0.1");
    ASSERT_TRUE(first.Listening());
    const auto port = first.Port();
    EXPECT_NE(port, 0);

    HttpServer second({}, {});
    EXPECT_THROW(second.Start(port, "127.0.0.1"), std::runtime_error);
    EXPECT_FALSE(second.Listening());
    EXPECT_THROW(first.Start(0, "127.0.0.1"), std::runtime_error);
    EXPECT_THROW(second.Start(0, "not an address"), std::runtime_error);

    first.Stop();
    first.Stop(); // idempotent
    EXPECT_FALSE(first.Listening());
    EXPECT_EQ(first.Port(), 0);
    EXPECT_THROW(ConnectLocal(port), std::runtime_error);

    // The freed port can be taken again, and the stopped server starts again on another.
    second.Start(port, "127.0.0.1");
    EXPECT_EQ(Exchange(port, kGet).substr(0, 15), "HTTP/1.1 200 OK");
    first.Start(0, "127.0.0.1");
    EXPECT_EQ(Exchange(first.Port(), kGet).substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(HttpServerLifecycle, ConnectionsOverTheLimitAreClosedAtOnce) {
    Limits limits;
    limits.maxConnections = 3;
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    ServerFixture fixture(
        [&](const Connection&, const Request&, Response&) {
            ++inside;
            Eventually([&] { return release.load(); }, 30s);
        },
        limits);
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(ConnectLocal(fixture.Port()));
        SendAll(held.back(), kGet);
    }
    ASSERT_TRUE(Eventually([&] { return inside == 3; }));
    const int fourth = ConnectLocal(fixture.Port());
    SendAll(fourth, kGet);
    EXPECT_EQ(ReadUntilClosed(fourth, 20s), ""); // closed without an answer
    ::close(fourth);
    EXPECT_EQ(inside, 3);

    release = true;
    for (int fd : held) {
        EXPECT_EQ(StatusLine(ReadUntilClosed(fd)), "HTTP/1.1 200 OK");
        ::close(fd);
    }
    // Once they are gone, new connections are served again.
    ASSERT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 0; }));
    EXPECT_EQ(StatusLine(Exchange(fixture.Port(), kGet)), "HTTP/1.1 200 OK");
}

TEST(HttpServerLifecycle, ServeSocketServesASocketPairWithoutAListener) {
    std::vector<std::int32_t> handled, disconnected;
    std::string remote;
    HttpServer server(
        [&](const Connection& connection, const Request& request, Response& response) {
            handled.push_back(connection.threadId);
            remote = request.remoteAddress;
            response.body = request.body;
        },
        [&](const Connection& connection) { disconnected.push_back(connection.threadId); });
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    SendAll(pair[1], "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\necho");
    server.ServeSocket(pair[0], "10.1.2.3"); // returns when the connection has ended
    EXPECT_EQ(ReadUntilClosed(pair[1]),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Content-Length: 4\r\n\r\necho");
    ::close(pair[1]);
    EXPECT_EQ(remote, "10.1.2.3");
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(disconnected, handled);
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_FALSE(server.Listening());
}

TEST(HttpServerLifecycle, StopEndsTwoHundredStreamingConnections) {
    constexpr int kClients = 200;
    std::atomic<int> ended{0};
    // Clients still being read wait far longer than the test may run, unless Stop ends them.
    Limits limits;
    limits.headTimeout = 10min;
    limits.bodyTimeout = 10min;
    HttpServer server(
        StreamOnes, [&](const Connection&) { ++ended; }, limits);
    server.Start(0, "127.0.0.1");
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(ConnectLocal(server.Port()));
        SendAll(clients.back(), kGet);
    }
    // Three more that are still sending: nothing yet, half a head, half a body.
    std::vector<int> reading;
    for (const char* partial : {"", "GET /3 HTTP/1.1\r\nNum",
                                "POST /x HTTP/1.1\r\n"
                                "Content-Length: 9\r\n\r\nabc"}) {
        reading.push_back(ConnectLocal(server.Port()));
        SendAll(reading.back(), partial);
    }
    ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == kClients + 3; }, 60s));
    // Every stream is running: its header and some "1" characters have arrived.
    for (int fd : clients)
        EXPECT_NE(ReadUntilContains(fd, "\r\n\r\n1").find("\r\n\r\n1"), std::string::npos);

    server.Stop();
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_EQ(ended, kClients);
    EXPECT_FALSE(server.Listening());
    for (int fd : clients) {
        EXPECT_TRUE(ClosedWithin(fd, 20s));
        ::close(fd);
    }
    for (int fd : reading) {
        EXPECT_EQ(ReadUntilClosed(fd), ""); // closed without an answer
        ::close(fd);
    }
}

// A connection thread hands work to the "main thread" and waits for it; Stop runs on the
// main thread and must run that work while it waits, or neither side would move.
TEST(HttpServerLifecycle, StopRunsTheWaitingWorkOfConnectionThreads) {
    std::mutex mutex;
    std::deque<std::function<void()>> mainThreadWork;
    const auto callOnMainThread = [&](std::function<void()> work) {
        std::atomic<bool> done{false};
        {
            std::lock_guard lock(mutex);
            mainThreadWork.push_back([&, work] {
                work();
                done = true;
            });
        }
        while (!done)
            std::this_thread::sleep_for(1ms);
    };
    const auto runMainThreadWork = [&] {
        std::deque<std::function<void()>> pending;
        {
            std::lock_guard lock(mutex);
            pending.swap(mainThreadWork);
        }
        for (auto& work : pending)
            work();
    };

    constexpr int kClients = 5;
    std::atomic<int> inHandler{0}, handedOver{0}, writesFailed{0};
    HttpServer server(
        [&](const Connection&, const Request&, Response& response) {
            response.WriteHeader();
            ++inHandler;
            callOnMainThread([&] { ++handedOver; });
            try {
                response.Write("1"); // the socket has been shut down meanwhile
            } catch (const WriteError&) {
                ++writesFailed;
                throw;
            }
        },
        {});
    server.Start(0, "127.0.0.1");
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(ConnectLocal(server.Port()));
        SendAll(clients.back(), kGet);
    }
    ASSERT_TRUE(Eventually([&] { return inHandler == kClients; }));
    server.Stop(runMainThreadWork);
    EXPECT_EQ(handedOver, kClients);
    EXPECT_EQ(writesFailed, kClients);
    EXPECT_EQ(server.ConnectionCount(), 0u);
    for (int fd : clients)
        ::close(fd);
}

TEST(HttpServerLifecycle, StopFromAConnectionThreadIsRefused) {
    std::atomic<bool> refused{false};
    HttpServer* self = nullptr;
    HttpServer server(
        [&](const Connection&, const Request&, Response&) {
            try {
                self->Stop();
            } catch (const std::runtime_error&) {
                refused = true;
            }
        },
        {});
    self = &server;
    server.Start(0, "127.0.0.1");
    EXPECT_EQ(StatusLine(Exchange(server.Port(), kGet)), "HTTP/1.1 200 OK");
    EXPECT_TRUE(refused);
    EXPECT_TRUE(server.Listening());
}

TEST(HttpServerLifecycle, DestructorStopsAStreamingServer) {
    int fd = -1;
    {
        HttpServer server(StreamOnes, {});
        server.Start(0, "127.0.0.1");
        fd = ConnectLocal(server.Port());
        SendAll(fd, kGet);
        ASSERT_NE(ReadUntilContains(fd, "\r\n\r\n1").find("\r\n\r\n1"), std::string::npos);
    }
    EXPECT_TRUE(ClosedWithin(fd, 20s));
    ::close(fd);
}
