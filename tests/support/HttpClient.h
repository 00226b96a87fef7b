// The tests' HTTP client over loopback sockets, in three levels:
//  - the raw socket: connect to 127.0.0.1:port (from a chosen loopback address), send bytes,
//    read with a bound; for exact bytes, half-sent heads, several connections at once;
//  - one exchange: a request sent, the answer read until the server closes, taken apart into
//    status, header lines and body;
//  - StreamClient: a connection that keeps reading in the background, for endless (streaming)
//    answers that a test watches while the server goes on writing.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellmar::test {

using namespace std::chrono_literals;

// ---- The raw socket (a plain file descriptor the caller closes)

// A connected blocking TCP socket to 127.0.0.1:port, from the loopback address `from`
// ("127.0.0.2") when one is given; an IPv6 `from` ("::1") connects to [::1]:port instead.
// Throws std::runtime_error when it cannot connect.
int ConnectLocal(std::uint16_t port, std::string_view from = {});
// Whether something accepts connections on 127.0.0.1:port.
bool CanConnect(std::uint16_t port);
// Sends every byte, waiting at most `limit` for the socket to take each piece. False when the
// peer stopped taking them: a server may answer and close before it has read the request.
bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds limit = 30s);
// One read of what is there, waiting at most `limit`, appended to `out`. False at the end of
// the stream, on a reset or when nothing came.
bool ReadSome(int fd, std::string& out, std::chrono::milliseconds limit);
// Reads until `enough` holds for what has arrived, the peer closes or resets the connection,
// or `limit` has passed; returns what arrived. With `runEvents` the calling thread's event
// loop runs between reads (a test's main thread that the server calls into).
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough,
                      std::chrono::milliseconds limit = 20s, bool runEvents = false);
std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit = 20s);
std::string ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds limit = 20s);
std::string ReadUntilContains(int fd, std::string_view needle,
                              std::chrono::milliseconds limit = 20s);
// True when the peer closed the connection within `limit` (what arrived before is dropped).
bool ClosedWithin(int fd, std::chrono::milliseconds limit);

// ---- Requests

// "<method> <target> HTTP/1.1", Host, the header lines ("Name: value", sent as they are) and
// the body; a POST carries its Content-Length.
std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::string>& lines = {}, std::string_view body = {});
// "GET /<path>" with the given header lines.
std::string GetRequest(std::string_view path, const std::vector<std::string>& lines = {});

// ---- Answers

// An answer taken apart.
struct HttpAnswer {
    std::string raw;
    int status = 0;
    std::vector<std::string> headerLines; // after the status line, without CR LF
    std::string body;
    bool complete = false; // a blank line ended the head
    bool ended = false;    // the server closed the connection (known to the reader only)

    bool HasLine(std::string_view line) const;
    bool HasField(std::string_view name) const;
    // The value after "Name: " of the first such line; empty when there is none.
    std::string Field(std::string_view name) const;
    // The rest of the first line that begins with `prefix` (extra lines: "ID:").
    std::optional<std::string> After(std::string_view prefix) const;
    // The extra lines a command added: the standard fields all carry ": ", extra lines carry
    // no blank after the colon.
    std::vector<std::string> ExtraLines() const;
};
HttpAnswer ParseAnswer(std::string raw);
// The status line, without CR LF.
std::string StatusLine(std::string_view answer);
// Whether an answer has the status, or carries the header line exactly.
bool HasStatus(std::string_view answer, int status);
bool HasHeaderLine(std::string_view answer, std::string_view line);

// ---- One exchange

struct ExchangeOptions {
    // The client's loopback address; empty: 127.0.0.1; "::1": over IPv6.
    std::string from;
    bool halfClose = false;                // close the sending side after the request
    std::chrono::milliseconds limit = 30s; // for the whole answer
    bool runEvents = false;                // run the calling thread's event loop meanwhile
};
// Connects, sends the request and returns every byte that comes back until the server closes
// (or the limit passes). Throws when it cannot connect.
std::string Exchange(std::uint16_t port, std::string_view request,
                     const ExchangeOptions& options = {});
// GET and POST of /<path> for a server that may not be there (yet, or any more): empty when
// nothing listens on the port.
std::string HttpGet(std::uint16_t port, std::string_view path,
                    const std::vector<std::string>& lines = {},
                    const ExchangeOptions& options = {});
std::string HttpPost(std::uint16_t port, std::string_view path,
                     const std::vector<std::string>& lines, std::string_view body,
                     const ExchangeOptions& options = {});

// ---- Streaming answers

// Connects (from `from` when given), sends the request bytes as they are and keeps reading on
// a thread of its own until the server closes or Close().
class StreamClient {
public:
    StreamClient(std::uint16_t port, const std::string& request, std::string_view from = {});
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // Waits until what has arrived contains `needle`.
    bool WaitFor(std::string_view needle, std::chrono::milliseconds limit = 10s);
    // Waits until the header block and at least `bytes` of body have arrived.
    bool WaitBody(std::size_t bytes, std::chrono::milliseconds limit = 10s);
    // Waits until the server has closed the connection.
    bool WaitClosed(std::chrono::milliseconds limit = 10s);

    std::string Received() const;
    std::string Head() const; // the header block up to and with its blank line
    std::string Body() const; // everything after it
    bool HeadComplete() const;
    bool Ended() const; // the server has closed the connection
    // What has arrived, taken apart; empty until the head is complete.
    HttpAnswer Answer() const;
    void Close(); // the client goes away: the socket is closed, the reader joined

private:
    void ReadLoop();

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    bool closed_ = false;
    std::thread reader_;
};

} // namespace pellmar::test
