// Client addresses, IPv4 and IPv6 alike: one normal text per client, listening on either
// family (or both), and the client a trusted reverse proxy names, which it must name.
#include "http/HttpTestHelpers.h"

#include "platform/http/Address.h"

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace pellmar::http::test {
namespace {

// The requests a server saw: their addresses and schemes.
struct Seen {
    // The client address and scheme as the handler's Request recorded them; the scheme is empty
    // when a trusted proxy gave none.
    std::string address, scheme;
    // A defaulted comparison, so whole vectors of Seen can go into EXPECT_EQ.
    bool operator==(const Seen&) const = default;
};

// Copies, in arrival order, one entry for every request the fixture recorded.
std::vector<Seen> SeenBy(const ServerFixture& fixture) {
    std::vector<Seen> seen;
    for (const Request& request : fixture.Requests())
        seen.push_back({request.remoteAddress, request.scheme});
    return seen;
}

TEST(ClientAddress, EveryFormOfOneAddressIsOneText) {
    const struct {
        const char* text;
        std::optional<std::string> normal;
    } cases[] = {
        {"10.0.0.7", "10.0.0.7"},
        {"255.255.255.255", "255.255.255.255"},
        {"::1", "::1"},
        {"[::1]", "::1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8::0:1", "2001:db8::1"},
        {"::ffff:10.0.0.7", "10.0.0.7"}, // an IPv4 client of a dual-stack listener
        {"[::ffff:10.0.0.7]", "10.0.0.7"},
        // Anything else is no address.
        {"", std::nullopt},
        {"[]", std::nullopt},
        {"[10.0.0.7]", std::nullopt},
        {"10.0.0", std::nullopt},
        {"10.0.0.256", std::nullopt},
        {" 10.0.0.7", std::nullopt},
        {"10.0.0.7:80", std::nullopt},
        {"[::1]:80", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"localhost", std::nullopt},
        {"unknown", std::nullopt},
        {"10.0.0.7, 10.0.0.8", std::nullopt},
    };
    // Each text is its own trace message, so a failing case names itself.
    for (const auto& c : cases)
        EXPECT_EQ(NormalAddress(c.text), c.normal) << c.text;
}

TEST(ClientAddress, ListensOnIpv6AndOnBothFamilies) {
    {
        // The v6 fixture lives only in this block, so its listener is gone before the dual-stack
        // one is opened.
        ServerFixture v6({}, {}, {}, "::1");
        Exchange(v6.Port(), "GET / HTTP/1.0\r\n\r\n", {.from = "::1"});
        EXPECT_EQ(SeenBy(v6), (std::vector<Seen>{{"::1", "http"}}));
        // Not on the IPv4 loopback address.
        EXPECT_THROW(ConnectLocal(v6.Port(), "127.0.0.1"), std::runtime_error);
    }
    // "::" takes IPv4 clients too, under their IPv4 address.
    ServerFixture both({}, {}, {}, "::");
    Exchange(both.Port(), "GET / HTTP/1.0\r\n\r\n", {.from = "::1"});
    Exchange(both.Port(), "GET / HTTP/1.0\r\n\r\n", {.from = "127.0.0.3"});
    EXPECT_EQ(SeenBy(both), (std::vector<Seen>{{"::1", "http"}, {"127.0.0.3", "http"}}));

    HttpServer server({}, {});
    // Names, zoned addresses, short IPv4, bracketed IPv4 and the empty text all make Start throw.
    for (const char* bad : {"localhost", "::1%lo", "10.0.0", "[10.0.0.1]", ""})
        EXPECT_THROW(server.Start(0, bad), std::runtime_error) << bad;
    // Brackets around an IPv6 address are accepted when listening.
    server.Start(0, "[::1]");
    EXPECT_NE(server.Port(), 0);
}

TEST(ClientAddress, TheTrustedProxyMustNameItsClient) {
    constexpr const char* kProxy = "127.0.0.5";
    // The proxy is set through the fixture's callback on the server, before any request arrives.
    ServerFixture fixture({}, {}, [](HttpServer& server) { server.SetTrustedProxy(kProxy); });
    const struct {
        const char* from;
        const char* lines;
        int status;                    // 0: reaches the handler, which answers 200
        std::optional<Seen> seen = {}; // what the handler sees
    } cases[] = {
        {kProxy, "X-Real-IP: 10.1.2.3\r\n", 0, Seen{"10.1.2.3", ""}},
        {kProxy, "x-real-ip:10.9.9.9 \r\n", 0, Seen{"10.9.9.9", ""}},
        {kProxy, "X-Real-IP: 2001:DB8::7\r\n", 0, Seen{"2001:db8::7", ""}},
        {kProxy, "X-Real-IP: ::ffff:10.1.2.3\r\n", 0, Seen{"10.1.2.3", ""}},
        {kProxy, "X-Real-IP: 10.1.2.3\r\nX-Forwarded-Proto: https\r\n", 0,
         Seen{"10.1.2.3", "https"}},
        {kProxy, "X-Real-IP: 10.1.2.3\r\nX-Forwarded-Proto: HTTP\r\n", 0, Seen{"10.1.2.3", "http"}},
        // Without a usable client the proxy's own address is never taken.
        {kProxy, "", 400},
        {kProxy, "X-Real-IP: not-an-address\r\n", 400},
        {kProxy, "X-Real-IP:\r\n", 400},
        {kProxy, "X-Real-IP: 10.1.2.3, 10.1.2.4\r\n", 400},
        {kProxy, "X-Real-IP: 10.1.2.3\r\nX-Real-IP: 10.1.2.3\r\n", 400},
        {kProxy, "X-Real-IP: 10.1.2.3\r\nX-Forwarded-Proto: gopher\r\n", 400},
        // Any other peer is itself, whatever it says.
        {"127.0.0.6", "X-Real-IP: 10.1.2.3\r\nX-Forwarded-Proto: https\r\n", 0,
         Seen{"127.0.0.6", "http"}},
        {"127.0.0.6", "", 0, Seen{"127.0.0.6", "http"}},
    };
    // Only cases that reach the handler add to `expected`. The log must equal it after every
    // exchange, so a 400 must leave the log unchanged.
    std::vector<Seen> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.lines);
        const std::string answer =
            Exchange(fixture.Port(), "GET /x HTTP/1.1\r\n" + std::string(c.lines) + "\r\n",
                     {.from = c.from});
        EXPECT_EQ(StatusLine(answer),
                  c.status == 0 ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request");
        if (c.seen)
            expected.push_back(*c.seen);
        EXPECT_EQ(SeenBy(fixture), expected);
    }
}

TEST(ClientAddress, AnIpv6ProxyIsTrustedByItsNormalForm) {
    // The proxy is given in long form, yet a peer connecting as "::1" is still trusted, because
    // both reduce to the same normal text.
    ServerFixture fixture(
        {}, {}, [](HttpServer& server) { server.SetTrustedProxy("0:0:0:0:0:0:0:1"); }, "::1");
    Exchange(fixture.Port(), "GET / HTTP/1.0\r\nX-Real-IP: 2001:db8::9\r\n\r\n", {.from = "::1"});
    // The trusted peer without X-Real-IP is refused and not logged, so only the first request is
    // seen.
    EXPECT_EQ(StatusLine(Exchange(fixture.Port(), "GET / HTTP/1.0\r\n\r\n", {.from = "::1"})),
              "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(SeenBy(fixture), (std::vector<Seen>{{"2001:db8::9", ""}}));
}

} // namespace
} // namespace pellmar::http::test
