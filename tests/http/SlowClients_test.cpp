// Clients that open connections and send nothing, or send large bodies, must not starve the
// others: the cap of unfinished heads per address, dropping unfinished heads when the server
// is busy or full, bodies left unread until the handler asks, the bound on bodies in flight.
#include "http/HttpTestHelpers.h"

#include "platform/http/HttpErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <unistd.h>

namespace pellmar::http::test {
namespace {

constexpr std::string_view kGet = "GET /x HTTP/1.0\r\n\r\n";
constexpr std::string_view kHalfHead = "GET /x HTTP/1.1\r\nHost: a";

// Connections that stay open with half a head; closed when the holder ends.
struct IdleClients {
    std::vector<int> fds;
    void Open(std::uint16_t port, const std::string& from, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = ConnectLocal(port, from);
            SendAll(fd, kHalfHead);
            fds.push_back(fd);
        }
    }
    ~IdleClients() {
        for (int fd : fds)
            ::close(fd);
    }
};

// The answer to a complete GET from `from`; empty when the server closed without one.
std::string GetFrom(std::uint16_t port, const std::string& from) {
    const int fd = ConnectLocal(port, from);
    SendAll(fd, kGet);
    std::string answer = ReadUntilClosed(fd, 10s);
    ::close(fd);
    return answer;
}

Handler Answer200() {
    return [](const Connection&, const Request&, Response& response) { response.body = "ok"; };
}

TEST(SlowClients, AnAddressOverItsCapOfUnfinishedHeadsIsRefusedOthersAreServed) {
    Limits limits;
    limits.maxUnfinishedPerAddress = 4;
    limits.pendingGrace = 0ms; // count every unfinished head at once
    std::mutex mutex;
    std::vector<std::string> notices;
    ServerFixture fixture(Answer200(), limits, [&](HttpServer& server) {
        server.SetAddressCapNotice([&](const std::string& address) {
            std::lock_guard lock(mutex);
            notices.push_back(address);
        });
    });
    IdleClients idle;
    idle.Open(fixture.Port(), "127.0.0.1", 4);
    ASSERT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 4; }));

    // Every further connection from that address is closed at once, with one notice.
    for (int i = 0; i < 3; ++i) {
        const int fd = ConnectLocal(fixture.Port(), "127.0.0.1");
        EXPECT_TRUE(ClosedWithin(fd, 10s));
        ::close(fd);
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(notices, std::vector<std::string>{"127.0.0.1"});
    }
    // Another address is served meanwhile.
    EXPECT_EQ(StatusLine(GetFrom(fixture.Port(), "127.0.0.2")), "HTTP/1.1 200 OK");

    // Once the unfinished heads are gone the address is served again, and a new flood of it
    // is noticed again.
    for (int fd : idle.fds)
        ::close(fd);
    idle.fds.clear();
    ASSERT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 0; }));
    EXPECT_EQ(StatusLine(GetFrom(fixture.Port(), "127.0.0.1")), "HTTP/1.1 200 OK");
    idle.Open(fixture.Port(), "127.0.0.1", 5);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return notices.size() == 2;
    }));
}

TEST(SlowClients, YoungHeadsPassTheCapInABurstOfFourTimesItNoMore) {
    Limits limits;
    limits.maxUnfinishedPerAddress = 2;
    limits.pendingGrace = std::chrono::hours(1); // every head stays young in this test
    ServerFixture fixture(Answer200(), limits);
    IdleClients idle;
    idle.Open(fixture.Port(), "127.0.0.1", 8);
    ASSERT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 8; }));
    const int ninth = ConnectLocal(fixture.Port(), "127.0.0.1");
    EXPECT_TRUE(ClosedWithin(ninth, 10s));
    ::close(ninth);
    EXPECT_EQ(StatusLine(GetFrom(fixture.Port(), "127.0.0.2")), "HTTP/1.1 200 OK");
}

TEST(SlowClients, AFullServerDropsTheOldestUnfinishedHeadButNeverAStream) {
    Limits limits;
    limits.maxConnections = 6;
    limits.busyConnections = 100; // only the full server drops here
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> streaming{0};
    ServerFixture fixture(
        [&](const Connection&, const Request& request, Response& response) {
            if (request.document != "/stream") {
                response.body = "ok";
                return;
            }
            response.WriteHeader();
            ++streaming;
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
        },
        limits);
    // Ends the streams however the test ends, before the server stops.
    struct Release {
        std::function<void()> run;
        ~Release() { run(); }
    } releaseAtEnd{[&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }};
    // Three streams whose requests were read, then three unfinished heads.
    std::vector<int> streams;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(ConnectLocal(fixture.Port(), "127.0.0.3"));
        SendAll(streams.back(), "GET /stream HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(Eventually([&] { return streaming == 3; }));
    IdleClients idle;
    idle.Open(fixture.Port(), "127.0.0.1", 3);
    ASSERT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 6; }));

    // Full: a valid request makes room by dropping the oldest unfinished head.
    EXPECT_EQ(StatusLine(GetFrom(fixture.Port(), "127.0.0.2")), "HTTP/1.1 200 OK");
    EXPECT_TRUE(ClosedWithin(idle.fds[0], 10s));
    EXPECT_FALSE(ClosedWithin(idle.fds[1], 100ms));
    for (int fd : idle.fds)
        ::close(fd);
    idle.fds.clear();

    // Full of streams only: a new connection is refused and every stream lives on.
    ASSERT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 3; }));
    for (int i = 0; i < 3; ++i) {
        streams.push_back(ConnectLocal(fixture.Port(), "127.0.0.3"));
        SendAll(streams.back(), "GET /stream HTTP/1.0\r\n\r\n");
    }
    ASSERT_TRUE(Eventually([&] { return streaming == 6; }));
    EXPECT_EQ(GetFrom(fixture.Port(), "127.0.0.2"), "");
    EXPECT_EQ(fixture.server.ConnectionCount(), 6u);
    for (int fd : streams)
        EXPECT_FALSE(ClosedWithin(fd, 50ms));
    for (int fd : streams)
        ::close(fd);
}

TEST(SlowClients, ABusyServerDropsHeadsThatTakeLongerThanTheShortDeadline) {
    Limits limits;
    limits.busyConnections = 3;
    limits.busyUnfinishedTimeout = 300ms;
    ServerFixture fixture(Answer200(), limits);
    IdleClients quiet;
    quiet.Open(fixture.Port(), "127.0.0.1", 2);
    // Below the busy mark the 30 s head deadline holds.
    EXPECT_FALSE(ClosedWithin(quiet.fds[0], 1s));
    // At the mark, the heads older than the short deadline go; that brings the server below
    // the mark again, so the newer ones keep their full deadline.
    IdleClients newer;
    newer.Open(fixture.Port(), "127.0.0.1", 2);
    for (int fd : quiet.fds)
        EXPECT_TRUE(ClosedWithin(fd, 10s));
    EXPECT_TRUE(Eventually([&] { return fixture.server.ConnectionCount() == 2; }));
    for (int fd : newer.fds)
        EXPECT_FALSE(ClosedWithin(fd, 1s));
}

// A handler for POST /refuse that never reads the body, and for POST /store that reads it
// in pieces; other requests get "ok" (their bodies are the server's to drop).
struct UploadFixture {
    explicit UploadFixture(Limits limits = {})
        : fixture(
              [this](const Connection&, const Request& request, Response& response) {
                  if (request.method != "POST") {
                      response.body = "ok";
                      return;
                  }
                  ASSERT_NE(request.deferredBody, nullptr);
                  if (request.document == "/refuse") {
                      response.status = 403;
                      return;
                  }
                  std::string body;
                  request.deferredBody->ReadTo([&](std::string_view piece) {
                      body.append(piece);
                      std::lock_guard lock(mutex);
                      ++pieces;
                  });
                  std::lock_guard lock(mutex);
                  stored.push_back(body);
              },
              limits,
              [](HttpServer& server) {
                  server.SetBodyRule([](const Request& request) {
                      return request.method == "POST" ? BodyUse::Defer : BodyUse::Discard;
                  });
              }) {}
    std::mutex mutex;
    std::vector<std::string> stored;
    int pieces = 0;
    ServerFixture fixture;
};

TEST(SlowClients, ADeferredBodyIsReadOnlyWhenTheHandlerAsks) {
    UploadFixture uploads;
    // Refused: no "100 Continue", the answer comes while the body is still unsent.
    const int fd = ConnectLocal(uploads.fixture.Port());
    SendAll(fd, "POST /refuse HTTP/1.1\r\nContent-Length: 209715200\r\n"
                "Expect: 100-continue\r\n\r\n");
    const std::string answer = ReadUntilClosed(fd, 10s);
    ::close(fd);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos);

    // Read: by length with an interim answer, chunked, and until the close.
    const std::string expected(300000, 'x');
    const int withContinue = ConnectLocal(uploads.fixture.Port());
    SendAll(withContinue, "POST /store HTTP/1.1\r\nContent-Length: 300000\r\n"
                          "Expect: 100-continue\r\n\r\n");
    EXPECT_NE(ReadUntilContains(withContinue, "100 Continue").find("100 Continue"),
              std::string::npos);
    SendAll(withContinue, expected);
    EXPECT_EQ(StatusLine(ReadUntilClosed(withContinue)), "HTTP/1.1 200 OK");
    ::close(withContinue);
    Exchange(uploads.fixture.Port(),
             "POST /store HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    Exchange(uploads.fixture.Port(), "POST /store HTTP/1.0\r\n\r\nuntil the close",
             {.from = {}, .halfClose = true});
    std::lock_guard lock(uploads.mutex);
    EXPECT_EQ(uploads.stored, (std::vector<std::string>{expected, "abc", "until the close"}));
    EXPECT_GT(uploads.pieces, 3);
}

TEST(SlowClients, BodiesInFlightOverTheirBoundAreRefusedWith503) {
    Limits limits;
    limits.maxBodiesInFlight = 1000;
    limits.maxBody = 5000;
    UploadFixture uploads(limits);
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"POST /store HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'a'),
         "HTTP/1.1 200 OK"},
        {"POST /store HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'a'),
         "HTTP/1.1 503 Service Unavailable"},
        {"POST /store HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
             std::string(2000, 'a') + "\r\n0\r\n\r\n",
         "HTTP/1.1 503 Service Unavailable"},
        {"POST /store HTTP/1.1\r\nContent-Length: 6000\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        // The bound counts bodies while they are read: the earlier ones gave theirs back.
        {"POST /store HTTP/1.1\r\nContent-Length: 900\r\n\r\n" + std::string(900, 'b'),
         "HTTP/1.1 200 OK"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusLine(Exchange(uploads.fixture.Port(), c.request)), c.status)
            << c.request.substr(0, 60);
}

// A connection stays unfinished until its whole request is read: a complete head whose body
// does not come counts towards the cap of its address like a head that does not come, whether
// the server drops the body or the handler reads it.
TEST(SlowClients, AHeadWhoseBodyDoesNotComeIsUnfinishedToo) {
    const struct {
        const char* what;
        std::string_view bytes;
    } kinds[] = {
        {"half a head", kHalfHead},
        {"a GET whose body is dropped", "GET /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
        {"a POST whose body the handler reads",
         "POST /store HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        Limits limits;
        limits.maxUnfinishedPerAddress = 4;
        limits.pendingGrace = 0ms;
        UploadFixture uploads(limits);
        const std::uint16_t port = uploads.fixture.Port();
        std::vector<int> held;
        for (int i = 0; i < 4; ++i) {
            held.push_back(ConnectLocal(port, "127.0.0.1"));
            SendAll(held.back(), kind.bytes);
        }
        ASSERT_TRUE(Eventually([&] { return uploads.fixture.server.ConnectionCount() == 4; }));
        const int fifth = ConnectLocal(port, "127.0.0.1");
        EXPECT_TRUE(ClosedWithin(fifth, 10s));
        ::close(fifth);
        EXPECT_EQ(StatusLine(GetFrom(port, "127.0.0.2")), "HTTP/1.1 200 OK");
        for (int fd : held)
            ::close(fd);
        std::lock_guard lock(uploads.mutex);
        EXPECT_TRUE(uploads.stored.empty());
    }
}

// Sends one byte of `request` at a time, each a little before the silence limit runs out,
// until the server closes or everything is sent; true when the server closed first.
bool ClosedWhileTrickling(std::uint16_t port, std::string_view head, std::size_t bodyBytes) {
    const int fd = ConnectLocal(port, "127.0.0.1");
    SendAll(fd, head);
    bool closed = false;
    for (std::size_t i = 0; i < bodyBytes && !closed; ++i) {
        SendAll(fd, "x");
        closed = ClosedWithin(fd, 100ms);
    }
    ::close(fd);
    return closed;
}

// A body that trickles in a byte at a time, each byte within the silence limit, still has its
// whole deadline: the silence limit plus its length at the body rate.
TEST(SlowClients, ABodyHasAWholeDeadlineNotOnlyASilenceLimit) {
    Limits limits;
    limits.bodyTimeout = 400ms;   // never reached between two bytes
    limits.bodyRate = 1ull << 30; // the body's length adds nothing to its deadline
    UploadFixture uploads(limits);
    const std::uint16_t port = uploads.fixture.Port();
    // 300 bytes at one per 100 ms would take 30 s.
    EXPECT_TRUE(ClosedWhileTrickling(port, "GET /x HTTP/1.1\r\nContent-Length: 300\r\n\r\n", 300));
    EXPECT_TRUE(
        ClosedWhileTrickling(port, "POST /store HTTP/1.1\r\nContent-Length: 300\r\n\r\n", 300));
    EXPECT_TRUE(ClosedWhileTrickling(
        port, "POST /store HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n12c\r\n", 300));
    EXPECT_EQ(uploads.fixture.Requests().size(), 2u); // the two POSTs; the GET never came
    std::lock_guard lock(uploads.mutex);
    EXPECT_TRUE(uploads.stored.empty());
}

} // namespace
} // namespace pellmar::http::test
