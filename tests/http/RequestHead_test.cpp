#include "platform/http/HttpErrors.h"
#include "platform/http/RequestHead.h"

#include <gtest/gtest.h>

using namespace pellmar::http;
using Kind = BodyFraming::Kind;

namespace {

int StatusOf(const std::string& head) {
    try {
        ParseRequestHead(head);
        return 0;
    } catch (const RequestError& e) {
        return e.Status();
    }
}

} // namespace

TEST(RequestHead, FillsTheRequestFields) {
    const auto parsed = ParseRequestHead("GET /3?x=1 HTTP/1.1\r\n"
                                         "Host: 127.0.0.1\r\n"
                                         "Number: 5\r\n"
                                         "Authorized:true\r\n"
                                         "Empty:\r\n"
                                         "Authorization: Basic YWRtaW5pc3RyYXRvcjpzZWNyZXQ=\r\n"
                                         "\r\n");
    const Request& r = parsed.request;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.document, "/3");
    EXPECT_EQ(r.query, "x=1");
    const std::vector<std::string> lines = {
        "Host: 127.0.0.1", "Number: 5", "Authorized:true",
        "Empty:", "Authorization: Basic YWRtaW5pc3RyYXRvcjpzZWNyZXQ="};
    EXPECT_EQ(r.headerLines, lines);
    EXPECT_TRUE(r.hasBasicCredentials);
    EXPECT_EQ(r.authUserName, "administrator");
    EXPECT_EQ(r.authPassword, "secret");
    EXPECT_EQ(parsed.framing.kind, Kind::None);
}

TEST(RequestHead, BareLineFeedsAndRawBytesInValues) {
    const auto parsed = ParseRequestHead("POST /update HTTP/1.0\nLogin: \xC8\xE2\xE0\xED\t\n"
                                         "Content-Length: 3\n\n");
    const std::vector<std::string> lines = {"Login: \xC8\xE2\xE0\xED\t", "Content-Length: 3"};
    EXPECT_EQ(parsed.request.headerLines, lines);
    EXPECT_EQ(parsed.framing.kind, Kind::Length);
    EXPECT_EQ(parsed.framing.length, 3u);
    EXPECT_FALSE(parsed.request.hasBasicCredentials);
}

TEST(RequestHead, BodyFraming) {
    struct Case {
        const char* head;
        Kind kind;
        std::uint64_t length;
        bool expectContinue;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", Kind::None, 0, false},
        {"HEAD / HTTP/1.1\r\n\r\n", Kind::None, 0, false},
        {"POST /x HTTP/1.1\r\n\r\n", Kind::UntilClose, 0, false},
        {"POST /x HTTP/1.1\r\ncontent-length:  12 \r\n\r\n", Kind::Length, 12, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", Kind::Length, 7,
         false},
        {"GET /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Kind::Length, 0, false},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", Kind::Chunked, 0, false},
        {"POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", Kind::Length,
         UINT64_MAX, false},
        {"POST /x HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 5\r\n\r\n", Kind::Length, 5,
         true},
        {"POST /x HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", Kind::Length, 5,
         false},
    };
    for (const auto& c : cases) {
        const auto framing = ParseRequestHead(c.head).framing;
        EXPECT_EQ(framing.kind, c.kind) << c.head;
        EXPECT_EQ(framing.length, c.length) << c.head;
        EXPECT_EQ(framing.expectContinue, c.expectContinue) << c.head;
    }
}

// Every refusal of the parser with its status; the same cases go through a real server in
// the server tests only where the connection handling adds something.
TEST(RequestHead, RefusesMalformedHeads) {
    struct Case {
        const char* head;
        int status;
    } cases[] = {
        // request line
        {"\r\n", 400},
        {"GET /\r\n\r\n", 400}, // no version
        {"GET / HTTP/2.0\r\n\r\n", 400},
        {"GET / HTTP/1.10\r\n\r\n", 400},
        {"GET / http/1.1\r\n\r\n", 400},
        {"GET HTTP/1.1\r\n\r\n", 400},    // missing target
        {"GET  / HTTP/1.1\r\n\r\n", 400}, // extra blank
        {"GET / HTTP/1.1 \r\n\r\n", 400}, // trailing blank
        {" GET / HTTP/1.1\r\n\r\n", 400},
        {"GET\t/ HTTP/1.1\r\n\r\n", 400},
        {"get / HTTP/1.1\r\n\r\n", 400}, // methods are capital letters
        {"G3T / HTTP/1.1\r\n\r\n", 400},
        {"GET /%G1 HTTP/1.1\r\n\r\n", 400},
        {"GET /%4 HTTP/1.1\r\n\r\n", 400},
        {"GET /%00 HTTP/1.1\r\n\r\n", 400},
        {"GET noslash HTTP/1.1\r\n\r\n", 400},
        {"GET /a\rb HTTP/1.1\r\n\r\n", 400},
        // header lines
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\r\n continued\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\r\n\tcontinued\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n: value\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nName : value\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nNa(me: value\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nA: b\r\r\n\r\n", 400},
        // framing
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 5 5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 5,5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 0x5\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         501},
        // methods
        {"PUT / HTTP/1.1\r\n\r\n", 501},
        {"DELETE /x HTTP/1.1\r\n\r\n", 501},
        {"OPTIONS * HTTP/1.1\r\n\r\n", 501},
        {"PUT / HTTP/1.1\r\nNoColon\r\n\r\n", 400}, // malformed beats not implemented
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(c.head), c.status) << "'" << c.head << "'";
    // NUL bytes, in the request line and in a header line.
    constexpr char kNulInTarget[] = "GET /a\0b HTTP/1.1\r\n\r\n";
    constexpr char kNulInHeader[] = "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n";
    EXPECT_EQ(StatusOf(std::string(kNulInTarget, sizeof kNulInTarget - 1)), 400);
    EXPECT_EQ(StatusOf(std::string(kNulInHeader, sizeof kNulInHeader - 1)), 400);
}

TEST(RequestHead, HeaderValuesAreFoundWithoutRegardToCase) {
    const std::vector<std::string> lines = {"Number: 5", "number:\t6 ", "Numbers: 7", "X"};
    const auto values = HeaderValues(lines, "NUMBER");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], "5");
    EXPECT_EQ(values[1], "6");
}
