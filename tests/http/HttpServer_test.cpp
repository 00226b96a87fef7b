// The web service over real TCP connections on 127.0.0.1: exact answer bytes, the request
// fields a handler sees, bodies, refusals and the connection's end.
#include "http/HttpTestHelpers.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace pellmar;
using namespace pellmar::http;
using namespace pellmar::http::test;

namespace {

constexpr char kNulInHeader[] = "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n";
constexpr char kDefaultAnswer[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n"
                                  "Content-Type: text/html\r\n\r\n";

std::string Get(std::string_view path, std::string_view extraLines = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(extraLines) + "\r\n";
}

} // namespace

TEST(HttpServer, ExactBytesOfTheDefaultAnswerExtraLinesAndChallenge) {
    ServerFixture fixture([](const Connection&, const Request& request, Response& response) {
        if (request.document == "/admin") {
            response.extraLines = {"Authorized:true", "Users:3"};
            response.body = "ok";
        } else if (request.document == "/index.htm") {
            response.authRealm = "ZOK";
        }
    });
    EXPECT_EQ(Exchange(fixture.Port(), Get("/")), kDefaultAnswer);
    EXPECT_EQ(Exchange(fixture.Port(), Get("/admin")),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Content-Length: 2\r\nAuthorized:true\r\nUsers:3\r\n\r\nok");
    EXPECT_EQ(Exchange(fixture.Port(), Get("/index.htm")),
              "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "WWW-Authenticate: Basic realm=\"ZOK\"\r\n\r\n");
}

TEST(HttpServer, GetPostAndHeadReachTheHandlerWithTheirFields) {
    ServerFixture fixture(
        [](const Connection&, const Request&, Response& response) { response.body = "body"; });
    EXPECT_EQ(Exchange(fixture.Port(), "GET /sub/%C8%E2.htm?ip=10.0.0.7 HTTP/1.1\r\nNumber: 5\r\n"
                                       "Authorization: Basic YWRtaW5pc3RyYXRvcjpzZWNyZXQ=\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Content-Length: 4\r\n\r\nbody");
    EXPECT_EQ(Exchange(fixture.Port(), "POST /update HTTP/1.0\nContent-Length: 3\n\nabc"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Content-Length: 4\r\n\r\nbody");
    // HEAD: the same header, no body.
    EXPECT_EQ(Exchange(fixture.Port(), "HEAD / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Content-Length: 4\r\n\r\n");

    const auto requests = fixture.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].document, "/sub/\xC8\xE2.htm");
    EXPECT_EQ(requests[0].query, "ip=10.0.0.7");
    EXPECT_EQ(requests[0].remoteAddress, "127.0.0.1");
    EXPECT_EQ(requests[0].headerLines[0], "Number: 5");
    EXPECT_TRUE(requests[0].hasBasicCredentials);
    EXPECT_EQ(requests[0].authUserName, "administrator");
    EXPECT_EQ(requests[0].authPassword, "secret");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "abc");
    EXPECT_FALSE(requests[1].hasBasicCredentials);
    EXPECT_EQ(requests[2].method, "HEAD");
}

TEST(HttpServer, BodiesByLengthChunkedAndUntilTheClose) {
    ServerFixture fixture;
    const std::string binary("a\0\r\n\xff", 5);
    Exchange(fixture.Port(), "POST /sendFile HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + binary);
    Exchange(fixture.Port(), "POST /update HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "5\r\nhello\r\n"
                             "1;name=value\r\n \r\n"
                             "A\nworld12345\n"
                             "0\r\nTrailer-Field: x\r\n\r\n");
    // Until the close: the client shuts its sending side and still reads the answer.
    const std::string answer =
        Exchange(fixture.Port(), "POST /update HTTP/1.1\r\n\r\nto the close", {.from = {}, .halfClose = true});
    EXPECT_EQ(answer, kDefaultAnswer);
    // A GET may carry a body by length too.
    Exchange(fixture.Port(), "GET / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi");

    const auto requests = fixture.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, binary);
    EXPECT_EQ(requests[1].body, "hello world12345");
    EXPECT_EQ(requests[2].body, "to the close");
    EXPECT_EQ(requests[3].body, "hi");
}

TEST(HttpServer, ABodyTricklingInPiecesIsAssembled) {
    ServerFixture fixture;
    const int fd = ConnectLocal(fixture.Port());
    const std::string request = "POST /update HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n";
    for (char c : request) {
        SendAll(fd, std::string_view(&c, 1));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ReadUntilClosed(fd), kDefaultAnswer);
    ::close(fd);
    ASSERT_EQ(fixture.Requests().size(), 1u);
    EXPECT_EQ(fixture.Requests()[0].body, "abcdefg");
}

TEST(HttpServer, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
    ServerFixture fixture;
    const int fd = ConnectLocal(fixture.Port());
    SendAll(fd, "POST /update HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(ReadAtLeast(fd, interim.size()), interim);
    SendAll(fd, "data");
    EXPECT_EQ(ReadUntilClosed(fd), kDefaultAnswer);
    ::close(fd);
    ASSERT_EQ(fixture.Requests().size(), 1u);
    EXPECT_EQ(fixture.Requests()[0].body, "data");
}

// Refused requests: the answer, a closed connection, and nothing for the handler.
TEST(HttpServer, RefusedRequestsGetSmallAnswersAndNeverReachTheHandler) {
    Limits limits;
    limits.maxBody = 16;
    ServerFixture fixture({}, limits);
    struct Case {
        std::string request;
        std::string status;
    } cases[] = {
        {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET  / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"get / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {std::string(kNulInHeader, sizeof kNulInHeader - 1), "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /%G1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nContent-Length: 5 \r\nContent-Length: 6\r\n\r\nhello",
         "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"PUT / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 501 Not Implemented"},
        {"DELETE /x HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        // chunked coding
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5 \r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\ng\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n folded\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF\r\n",
         "HTTP/1.1 400 Bad Request"},
        // over the body limit of 16 bytes
        {"POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n"
         "1\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 413 Content Too Large"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\n",
         "HTTP/1.1 413 Content Too Large"},
    };
    for (const auto& c : cases) {
        const std::string answer = Exchange(fixture.Port(), c.request);
        EXPECT_EQ(StatusLine(answer), c.status) << c.request;
        EXPECT_NE(answer.find("\r\nConnection: close\r\nContent-Type: text/html\r\n"),
                  std::string::npos)
            << c.request;
        const auto bodyStart = answer.find("\r\n\r\n");
        ASSERT_NE(bodyStart, std::string::npos) << c.request;
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(answer.size() - bodyStart - 4)),
                  std::string::npos)
            << c.request;
    }
    // An upload until the close over the limit as well.
    EXPECT_EQ(StatusLine(Exchange(fixture.Port(), "POST / HTTP/1.1\r\n\r\n0123456789abcdefg",
                                  {.from = {}, .halfClose = true})),
              "HTTP/1.1 413 Content Too Large");
    EXPECT_TRUE(fixture.Requests().empty());
    EXPECT_TRUE(fixture.DisconnectIds().empty());
}

TEST(HttpServer, HeadLimits) {
    ServerFixture fixture;
    const std::string big(64 * 1024, 'x');
    EXPECT_EQ(StatusLine(Exchange(fixture.Port(), Get("/", "Big: " + big + "\r\n"))),
              "HTTP/1.1 431 Request Header Fields Too Large");
    // A head that never ends is refused once it passes the limit, without waiting for more.
    {
        const int fd = ConnectLocal(fixture.Port());
        SendAll(fd, "GET / HTTP/1.1\r\nBig: " + big);
        EXPECT_EQ(StatusLine(ReadUntilClosed(fd)), "HTTP/1.1 431 Request Header Fields Too Large");
        ::close(fd);
    }
    std::string lines; // 99 and the "Host" line
    for (int i = 0; i < 99; ++i)
        lines += "X" + std::to_string(i) + ": v\r\n";
    EXPECT_EQ(Exchange(fixture.Port(), Get("/", lines)).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Exchange(fixture.Port(), Get("/", lines + "X99: v\r\n"))),
              "HTTP/1.1 431 Request Header Fields Too Large");
    // Just below the size limit is fine.
    const std::string head = Get("/", "Big: ");
    const std::string fits = Get("/", "Big: " + std::string(64 * 1024 - head.size(), 'y') + "\r\n");
    EXPECT_EQ(fits.size(), 64u * 1024 + 2);
    const std::string exact =
        Get("/", "Big: " + std::string(64 * 1024 - head.size() - 2, 'y') + "\r\n");
    EXPECT_EQ(exact.size(), 64u * 1024);
    EXPECT_EQ(StatusLine(Exchange(fixture.Port(), exact)), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Exchange(fixture.Port(), fits)),
              "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(fixture.Requests().size(), 2u);
}

TEST(HttpServer, AHeadTricklingPastTheHeadTimeoutIsClosed) {
    Limits limits;
    limits.headTimeout = 400ms;
    ServerFixture fixture({}, limits);
    const int fd = ConnectLocal(fixture.Port());
    std::atomic<bool> stop{false};
    // One byte every 20 ms keeps the connection busy but never completes the head in time.
    std::thread trickle([&] {
        const std::string request = Get("/", std::string(1000, 'X') + ": v\r\n");
        for (char c : request) {
            if (stop)
                break;
            SendAll(fd, std::string_view(&c, 1));
            std::this_thread::sleep_for(20ms);
        }
    });
    const std::string answer = ReadUntilClosed(fd, 20s);
    stop = true;
    trickle.join();
    ::close(fd);
    EXPECT_EQ(answer, ""); // closed without an answer
    EXPECT_TRUE(fixture.Requests().empty());

    // A silent client is closed the same way.
    const int silent = ConnectLocal(fixture.Port());
    EXPECT_TRUE(ClosedWithin(silent, 20s));
    ::close(silent);
}

TEST(HttpServer, HandlerErrorsBeforeAndAfterTheHeader) {
    ServerFixture fixture([](const Connection&, const Request& request, Response& response) {
        response.extraLines = {"Lost:yes"};
        response.body = "lost";
        if (request.document == "/before")
            throw std::runtime_error("сбой <команды>");
        response.Write("part");
        throw std::runtime_error("after the header");
    });
    EXPECT_EQ(Exchange(fixture.Port(), Get("/before")),
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
              "Content-Type: text/html\r\nContent-Length: 20\r\n\r\n" +
                  ToCp1251("сбой &lt;команды&gt;"));
    EXPECT_EQ(Exchange(fixture.Port(), Get("/after")),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
              "Lost:yes\r\n\r\npart");
    EXPECT_TRUE(Eventually([&] { return fixture.DisconnectIds().size() == 2; }));
}

TEST(HttpServer, DisconnectHandlerRunsAfterEveryHandledConnectionWithItsThreadId) {
    std::atomic<int> seenInHandler{0};
    ServerFixture fixture([&](const Connection& connection, const Request&, Response&) {
        seenInHandler = connection.threadId;
    });
    for (int i = 0; i < 5; ++i)
        Exchange(fixture.Port(), Get("/"));
    Exchange(fixture.Port(), "BAD\r\n\r\n"); // refused: no handler, no disconnect
    ASSERT_TRUE(Eventually([&] { return fixture.DisconnectIds().size() == 5; }));
    // The disconnect handler runs after the close, so the order among connections may differ.
    auto disconnected = fixture.DisconnectIds();
    auto handled = fixture.HandlerIds();
    std::sort(disconnected.begin(), disconnected.end());
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(disconnected, handled);
    for (auto id : fixture.HandlerIds())
        EXPECT_GT(id, 0);
    EXPECT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 0; }));
}

TEST(HttpServer, ThreadIdsAreUniqueAmongConcurrentConnections) {
    constexpr int kClients = 50;
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    bool release = false;
    ServerFixture fixture([&](const Connection&, const Request&, Response&) {
        std::unique_lock lock(mutex);
        ++inside;
        arrived.notify_all();
        arrived.wait_for(lock, 30s, [&] { return release; });
    });
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(ConnectLocal(fixture.Port()));
        SendAll(clients.back(), Get("/"));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return inside == kClients; }));
    }
    auto live = fixture.server.ThreadIds();
    EXPECT_EQ(live.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(fixture.server.ConnectionCount(), static_cast<std::size_t>(kClients));
    const auto ids = fixture.HandlerIds();
    const std::set<std::int32_t> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(unique.count(0), 0u);
    EXPECT_EQ(std::set<std::int32_t>(live.begin(), live.end()), unique);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    arrived.notify_all();
    for (int fd : clients) {
        EXPECT_EQ(ReadUntilClosed(fd), kDefaultAnswer);
        ::close(fd);
    }
    EXPECT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 0; }));
}

TEST(HttpServer, AWriteAfterTheClientClosedFails) {
    std::atomic<bool> clientClosed{false};
    std::atomic<int> outcome{0}; // 1: WriteError, 2: no error
    ServerFixture fixture([&](const Connection&, const Request&, Response& response) {
        response.WriteHeader();
        Eventually([&] { return clientClosed.load(); });
        std::this_thread::sleep_for(20ms); // let the close reach the server's socket
        try {
            response.Write("1");
            outcome = 2;
        } catch (const WriteError&) {
            outcome = 1;
        }
    });
    const int fd = ConnectLocal(fixture.Port());
    SendAll(fd, Get("/3"));
    ReadAtLeast(fd, std::strlen(kDefaultAnswer));
    ::close(fd);
    clientClosed = true;
    ASSERT_TRUE(Eventually([&] { return outcome != 0; }));
    EXPECT_EQ(outcome, 1);
}

TEST(HttpServer, AWriteWithoutProgressFailsAfterTheWriteTimeout) {
    Limits limits;
    limits.writeTimeout = 300ms;
    std::atomic<bool> failed{false};
    ServerFixture fixture(
        [&](const Connection&, const Request&, Response& response) {
            const std::string chunk(64 * 1024, 'v');
            try {
                for (;;)
                    response.Write(chunk);
            } catch (const WriteError&) {
                failed = true;
            }
        },
        limits);
    const int fd = ConnectLocal(fixture.Port()); // connected, never reads
    SendAll(fd, Get("/3"));
    EXPECT_TRUE(Eventually([&] { return failed.load(); }, 30s));
    ::close(fd);
}
