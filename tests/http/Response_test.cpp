#include "platform/http/Response.h"
#include "platform/http/SocketIo.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace pellmar::http;

TEST(Response, DefaultAnswerIsHeaderOnly200) {
    Response r;
    r.Complete();
    EXPECT_EQ(r.Sent(), "HTTP/1.1 200 OK\r\n"
                        "Connection: close\r\n"
                        "Content-Type: text/html\r\n"
                        "\r\n");
}

TEST(Response, FieldsInTheirOrderAndExtraLinesExactlyAsGiven) {
    Response r;
    r.status = 404;
    r.contentType = "multipart/x-mixed-replace; boundary=--myboundary";
    r.contentLength = 0;
    r.cacheControl = "no-cache";
    r.pragma = "no-cache";
    r.extraLines = {"Authorized:true", "Users:3", "Odd :  spaced "};
    r.Complete();
    EXPECT_EQ(r.Sent(), "HTTP/1.1 404 Not Found\r\n"
                        "Connection: close\r\n"
                        "Content-Type: multipart/x-mixed-replace; boundary=--myboundary\r\n"
                        "Content-Length: 0\r\n"
                        "Cache-Control: no-cache\r\n"
                        "Pragma: no-cache\r\n"
                        "Authorized:true\r\n"
                        "Users:3\r\n"
                        "Odd :  spaced \r\n"
                        "\r\n");
}

TEST(Response, RealmMakesA401Challenge) {
    Response r;
    r.status = 200;
    r.reason = "Fine";
    r.authRealm = "ZOK";
    r.Complete();
    EXPECT_EQ(r.Sent(), "HTTP/1.1 401 Unauthorized\r\n"
                        "Connection: close\r\n"
                        "Content-Type: text/html\r\n"
                        "WWW-Authenticate: Basic realm=\"ZOK\"\r\n"
                        "\r\n");
    Response quoted;
    quoted.authRealm = "a\"b\\c";
    EXPECT_NE(FormatResponseHead(quoted).find("Basic realm=\"a\\\"b\\\\c\"\r\n"),
              std::string::npos);
}

TEST(Response, BodySetsContentLengthAndHeadDropsTheBody) {
    Response get;
    get.contentLength = 99; // the body's own size wins
    get.body = "<p>x</p>";
    get.Complete();
    EXPECT_EQ(get.Sent(), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                          "Content-Length: 8\r\n\r\n<p>x</p>");

    std::string sent;
    Response headSink([&](std::string_view b) { sent.append(b); }, true);
    headSink.body = "<p>x</p>";
    headSink.Complete();
    EXPECT_EQ(sent, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                    "Content-Length: 8\r\n\r\n");
    headSink.Write("more"); // dropped as well
    EXPECT_EQ(sent.find("more"), std::string::npos);
}

TEST(Response, StreamingWritesTheHeaderOnceThenRawBytes) {
    Response r;
    r.Write("1");
    r.WriteHeader(); // no second header
    r.Write("--part");
    r.body = "tail"; // a body left after an early header goes out raw
    r.Complete();
    EXPECT_TRUE(r.HeaderWritten());
    EXPECT_EQ(r.Sent(), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                        "\r\n1--parttail");
}

TEST(Response, RefusesLineBreaksInFieldsBeforeSendingAnything) {
    const auto refused = [](auto change) {
        Response r;
        change(r);
        EXPECT_THROW(r.WriteHeader(), std::runtime_error);
        EXPECT_EQ(r.Sent(), "");
    };
    refused([](Response& r) { r.extraLines = {"Login:x\r\nSet-Cookie: y"}; });
    refused([](Response& r) { r.extraLines = {"A:\nb"}; });
    refused([](Response& r) { r.extraLines = {std::string("A:\0b", 4)}; });
    refused([](Response& r) { r.contentType = "text/html\r\nX: y"; });
    refused([](Response& r) { r.cacheControl = "a\rb"; });
    refused([](Response& r) { r.reason = "OK\r\n"; });
    refused([](Response& r) { r.authRealm = "ZOK\r\n"; });
    refused([](Response& r) { r.status = 42; });
}

TEST(Response, AFailedWriteFailsEveryLaterWrite) {
    int calls = 0;
    Response r([&](std::string_view) {
        ++calls;
        throw WriteError("gone");
    });
    EXPECT_THROW(r.Write("1"), WriteError);
    EXPECT_TRUE(r.HeaderWritten()); // no 500 may follow a header that went out in part
    EXPECT_THROW(r.Write("1"), WriteError);
    EXPECT_EQ(calls, 1);
}

TEST(Response, AClosedClientFailsTheNextWrite) {
    bool gone = false;
    std::string sent;
    Response r([&](std::string_view b) { sent.append(b); }, false, [&] { return gone; });
    r.Write("1");
    gone = true;
    EXPECT_THROW(r.Write("1"), WriteError);
    EXPECT_EQ(sent.substr(sent.size() - 1), "1");
}

TEST(Response, ReasonPhrasesAndHtmlEscape) {
    EXPECT_EQ(ReasonPhrase(431), "Request Header Fields Too Large");
    EXPECT_EQ(ReasonPhrase(413), "Content Too Large");
    EXPECT_EQ(ReasonPhrase(299), "Unknown");
    EXPECT_EQ(HtmlEscape("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

namespace pellmar::http {
namespace {

// Pieces written with one gathering write each reach a slow reader whole and in order, however
// the socket takes them (partly sent pieces, a full socket between writes).
TEST(Response, GatheredPiecesReachASlowReaderWholeAndInOrder) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    MakeNonBlocking(fds[0]);
    SocketWriter writer(fds[0], std::chrono::seconds(30));
    Response response([&](std::string_view b) { writer.Send(b); }, false, {},
                      [&](std::span<const std::string_view> p) { writer.Send(p); });
    response.WriteHeader();

    std::vector<std::string> pieces;
    for (int i = 0; i < 150; ++i) // more pieces than one write takes, of very different sizes
        pieces.push_back(std::string(static_cast<std::size_t>((i * 7919) % 40000 + 1),
                                     static_cast<char>('a' + i % 26)));
    std::string expected;
    for (const auto& p : pieces)
        expected += p;
    std::string received;
    std::thread reader([&] {
        char buffer[3000];
        for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    response.Write(std::span<const std::string_view>(views));
    response.Write(std::span<const std::string_view>(views.data(), 1)); // once more, alone
    ::close(fds[0]);
    reader.join();
    ::close(fds[1]);
    const std::size_t head = received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_TRUE(received.substr(head + 4) == expected + pieces[0]) << "bytes lost or reordered";
}

} // namespace
} // namespace pellmar::http
