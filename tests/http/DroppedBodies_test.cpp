// Bodies nobody reads (BodyUse::Discard; in the gateway every GET and HEAD): a small one is
// drained and dropped before the handler runs, a larger one is answered 413 and never read.
#include "http/HttpTestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace pellmar::http::test {
namespace {

constexpr std::uint64_t kBound = 64 * 1024;

std::string Chunked(std::size_t bytes) {
    std::string body;
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t piece = std::min<std::size_t>(left, 16384);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece);
        body += size + std::string(piece, 'c') + "\r\n";
        left -= piece;
    }
    return body + "0\r\n\r\n";
}

TEST(DroppedBodies, SmallOnesAreDroppedLargerOnesRefusedUnread) {
    ServerFixture fixture(
        [](const Connection&, const Request& request, Response& response) {
            response.body = "body bytes: " + std::to_string(request.body.size());
        },
        {},
        [](HttpServer& server) {
            server.SetBodyRule([](const Request&) { return BodyUse::Discard; });
        });
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(kBound, 'b'),
         "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(kBound),
         "HTTP/1.1 200 OK"},
        {"HEAD / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 OK"},
        // Over the bound: refused before a byte of the body is sent, or as soon as the
        // chunked body passes it.
        {"GET / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"GET / HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(kBound + 1),
         "HTTP/1.1 413 Content Too Large"},
    };
    std::size_t handled = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 70));
        const std::string answer = Exchange(fixture.Port(), c.request);
        EXPECT_EQ(StatusLine(answer), c.status);
        if (c.status == "HTTP/1.1 200 OK") {
            ++handled;
            if (c.request.rfind("GET", 0) == 0) {
                EXPECT_NE(answer.find("body bytes: 0"), std::string::npos);
            }
        }
        EXPECT_EQ(fixture.Requests().size(), handled);
    }
}

TEST(DroppedBodies, ALargeBodyIsNotReadWhileItsSenderGoesOn) {
    ServerFixture fixture({}, {}, [](HttpServer& server) {
        server.SetBodyRule([](const Request&) { return BodyUse::Discard; });
    });
    const int fd = ConnectLocal(fixture.Port());
    SendAll(fd, "GET / HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n");
    // The sender keeps sending; the server answers and closes after at most a short drain.
    const std::string megabyte(1 << 20, 'm');
    std::size_t sent = 0;
    while (sent < 64 && SendAll(fd, megabyte, 2s))
        ++sent;
    EXPECT_LT(sent, 64u);
    ::close(fd);
    EXPECT_TRUE(fixture.Requests().empty());
}

TEST(DroppedBodies, ExpectContinueIsAnsweredForASmallBody) {
    ServerFixture fixture({}, {}, [](HttpServer& server) {
        server.SetBodyRule([](const Request&) { return BodyUse::Discard; });
    });
    const int fd = ConnectLocal(fixture.Port());
    SendAll(fd, "GET / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_NE(ReadUntilContains(fd, "100 Continue").find("HTTP/1.1 100 Continue"),
              std::string::npos);
    SendAll(fd, "data");
    EXPECT_NE(ReadUntilClosed(fd).find("HTTP/1.1 200 OK"), std::string::npos);
    ::close(fd);
}

} // namespace
} // namespace pellmar::http::test
