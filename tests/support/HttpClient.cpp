/*
 * Blocking POSIX socket helpers for tests that talk to a local HTTP server. Connect opens a
 * loopback socket, optionally bound to a given source address. SendAll writes with poll-bounded
 * waits, and ReadOnce does one poll and one recv. ReadLoop repeats ReadOnce until a predicate
 * holds, the peer closes or the deadline passes; it can run the Qt event loop in 20 ms slices so a
 * server on the test thread keeps working. ParseAnswer splits raw bytes into status, header lines
 * and body, and StreamClient runs reads on its own thread into a mutex-guarded buffer that its
 * Wait methods block on.
 */
#include "support/HttpClient.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBlankLine = "\r\n\r\n";
// How long one wait lasts while the event loop is run between waits.
constexpr std::chrono::milliseconds kEventSlice{20};

// A connected socket, or -1 when nothing accepted the connection and `refusedIsEmpty`. An
// IPv6 `from` ("::1") connects to the IPv6 loopback address, any other to 127.0.0.1.
int Connect(std::uint16_t port, std::string_view from, bool refusedIsEmpty) {
    const bool v6 = from.find(':') != std::string_view::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_storage source{};
    sockaddr_storage remote{};
    // Holds the size of the chosen family's address struct and is used for both bind and connect.
    socklen_t length = 0;
    if (v6) {
        auto& local = reinterpret_cast<sockaddr_in6&>(source);
        local.sin6_family = AF_INET6;
        auto& peer = reinterpret_cast<sockaddr_in6&>(remote);
        peer.sin6_family = AF_INET6;
        peer.sin6_port = htons(port);
        peer.sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        reinterpret_cast<sockaddr_in&>(source).sin_family = AF_INET;
        auto& peer = reinterpret_cast<sockaddr_in&>(remote);
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    if (!from.empty()) {
        const std::string address(from);
        void* where = v6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(source).sin6_addr)
                         : static_cast<void*>(&reinterpret_cast<sockaddr_in&>(source).sin_addr);
        if (::inet_pton(v6 ? AF_INET6 : AF_INET, address.c_str(), where) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), length) != 0) {
            // errno is read before close, because close may overwrite it.
            const std::string why = std::strerror(errno);
            ::close(fd);
            throw std::runtime_error("cannot bind to " + address + ": " + why);
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        // Any connect failure, not only a refusal, gives -1 when `refusedIsEmpty` is set.
        if (refusedIsEmpty)
            return -1;
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed: " + why);
    }
    return fd;
}

enum class ReadResult { Data, Closed, TimedOut };

// One read, waiting at most `limit` for something to arrive.
ReadResult ReadOnce(int fd, std::string& out, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The remaining time is recomputed after each EINTR, so retries stay within the one
        // deadline. It is clamped to 0, so a deadline that has passed polls without blocking.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return ReadResult::TimedOut;
        // A poll error is reported as Closed, just as the end of the stream is.
        if (n < 0)
            return ReadResult::Closed;
        char buffer[65536];
        // One recv takes at most 64 KiB, so a larger answer needs several calls.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // recv returns 0 on the peer's orderly shutdown; an error is also reported as Closed.
        if (got <= 0)
            return ReadResult::Closed;
        out.append(buffer, static_cast<std::size_t>(got));
        return ReadResult::Data;
    }
}

// Reads until `enough`, the end of the stream or the deadline; the last result.
ReadResult ReadLoop(int fd, std::string& out, const std::function<bool(const std::string&)>& enough,
                    std::chrono::milliseconds limit, bool runEvents) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // The predicate is checked before each read, so input that already satisfies it returns
        // Data without reading. An empty `enough` means reading goes on until close or the
        // deadline.
        if (enough && enough(out))
            return ReadResult::Data;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return ReadResult::TimedOut;
        // With runEvents, Qt events are processed before each read and each wait lasts at most 20
        // ms. A 1000 ms limit thus gives about 50 slices, and a slice that times out just loops.
        if (runEvents)
            QCoreApplication::processEvents();
        const ReadResult r = ReadOnce(fd, out, runEvents ? std::min(left, kEventSlice) : left);
        // Without runEvents, one timed-out wait over the full remaining time ends the loop; with
        // it, only the deadline check above ends it.
        if (r == ReadResult::Closed || (r == ReadResult::TimedOut && !runEvents))
            return r;
    }
}

std::string HeadOf(std::string_view all) {
    // The head keeps its blank line. Both head and body are empty while no blank line has arrived.
    const auto end = all.find(kBlankLine);
    return end == std::string_view::npos ? std::string()
                                         : std::string(all.substr(0, end + kBlankLine.size()));
}

std::string BodyOf(std::string_view all) {
    const auto end = all.find(kBlankLine);
    return end == std::string_view::npos ? std::string()
                                         : std::string(all.substr(end + kBlankLine.size()));
}

// The exchange on a connected socket, which it closes.
std::string ExchangeOn(int fd, std::string_view request, const ExchangeOptions& options) {
    // The result of SendAll is not checked, so a failed send still goes on to read whatever answer
    // comes.
    SendAll(fd, request, options.limit);
    // Half-closing sends the end of stream, so a server that reads until end of input sees the
    // request as finished.
    if (options.halfClose)
        ::shutdown(fd, SHUT_WR);
    std::string answer;
    ReadLoop(fd, answer, {}, options.limit, options.runEvents);
    ::close(fd);
    return answer;
}

} // namespace

int ConnectLocal(std::uint16_t port, std::string_view from) {
    return Connect(port, from, false);
}

bool CanConnect(std::uint16_t port) {
    // A probe connection that is closed at once; only whether it could be made matters.
    const int fd = Connect(port, {}, true);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        // The limit applies to each wait for writability on its own, not to the whole send.
        const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ReadSome(int fd, std::string& out, std::chrono::milliseconds limit) {
    return ReadOnce(fd, out, limit) == ReadResult::Data;
}

std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough,
                      std::chrono::milliseconds limit, bool runEvents) {
    std::string out;
    ReadLoop(fd, out, enough, limit, runEvents);
    return out;
}

std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit) {
    return ReadUntil(fd, {}, limit);
}

std::string ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds limit) {
    return ReadUntil(
        fd, [count](const std::string& out) { return out.size() >= count; }, limit);
}

std::string ReadUntilContains(int fd, std::string_view needle, std::chrono::milliseconds limit) {
    return ReadUntil(
        fd, [needle](const std::string& out) { return out.find(needle) != std::string::npos; },
        limit);
}

bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    std::string ignored;
    // Drops what arrives as it comes, so a talkative server does not fill memory.
    const auto drop = [&ignored](const std::string&) {
        ignored.clear();
        return false;
    };
    // Only a close of the stream counts, so a server that keeps sending until the limit gives
    // false.
    return ReadLoop(fd, ignored, drop, limit, false) == ReadResult::Closed;
}

std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::string>& lines, std::string_view body) {
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1\r\n";
    for (const auto& line : lines)
        request += line + "\r\n";
    if (method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

std::string GetRequest(std::string_view path, const std::vector<std::string>& lines) {
    return BuildRequest("GET", "/" + std::string(path), lines);
}

bool HttpAnswer::HasLine(std::string_view line) const {
    for (const auto& l : headerLines)
        if (l == line)
            return true;
    return false;
}

bool HttpAnswer::HasField(std::string_view name) const {
    return After(std::string(name) + ": ").has_value();
}

std::string HttpAnswer::Field(std::string_view name) const {
    return After(std::string(name) + ": ").value_or("");
}

std::optional<std::string> HttpAnswer::After(std::string_view prefix) const {
    // Returns the first header line with that prefix. Names match case-sensitively and need
    // exactly ": " after them.
    for (const auto& l : headerLines)
        if (l.starts_with(prefix))
            return l.substr(prefix.size());
    return std::nullopt;
}

std::vector<std::string> HttpAnswer::ExtraLines() const {
    std::vector<std::string> extra;
    // Collects the header lines that have no ": " separator.
    for (const auto& line : headerLines)
        if (line.find(": ") == std::string::npos)
            extra.push_back(line);
    return extra;
}

HttpAnswer ParseAnswer(std::string raw) {
    HttpAnswer answer;
    answer.raw = std::move(raw);
    // Without a blank line, `end` is npos, so the whole raw text is parsed as the head, `complete`
    // stays false and the body stays empty.
    const auto end = answer.raw.find(kBlankLine);
    answer.complete = end != std::string::npos;
    if (answer.complete)
        answer.body = answer.raw.substr(end + kBlankLine.size());
    std::string_view head = std::string_view(answer.raw).substr(0, end);
    bool first = true;
    for (;;) {
        const auto eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        if (first) {
            first = false;
            // The status is read from characters 9 to 11: "HTTP/1.1 200 OK" gives "200", which
            // becomes 200. A shorter or different first line leaves the status at its default.
            if (line.starts_with("HTTP/1.") && line.size() >= 12)
                answer.status = std::atoi(std::string(line.substr(9, 3)).c_str());
        } else if (!line.empty()) {
            // Empty lines are skipped, so a trailing CRLF adds no header.
            answer.headerLines.emplace_back(line);
        }
        if (eol == std::string_view::npos)
            break;
        head.remove_prefix(eol + 2);
    }
    return answer;
}

std::string StatusLine(std::string_view answer) {
    return std::string(answer.substr(0, answer.find("\r\n")));
}

bool HasStatus(std::string_view answer, int status) {
    // Only an exact "HTTP/1.1 " prefix followed by the code and a space matches; "HTTP/1.0 200 OK"
    // does not.
    return answer.starts_with("HTTP/1.1 " + std::to_string(status) + " ");
}

bool HasHeaderLine(std::string_view answer, std::string_view line) {
    // Only the part before the blank line is passed on, so ParseAnswer reads all of its input as
    // the head.
    return ParseAnswer(std::string(answer.substr(0, answer.find(kBlankLine)))).HasLine(line);
}

std::string Exchange(std::uint16_t port, std::string_view request, const ExchangeOptions& options) {
    return ExchangeOn(Connect(port, options.from, false), request, options);
}

std::string HttpGet(std::uint16_t port, std::string_view path,
                    const std::vector<std::string>& lines, const ExchangeOptions& options) {
    const int fd = Connect(port, options.from, true);
    // A failed connect gives an empty answer here, where Exchange throws instead.
    return fd < 0 ? std::string() : ExchangeOn(fd, GetRequest(path, lines), options);
}

std::string HttpPost(std::uint16_t port, std::string_view path,
                     const std::vector<std::string>& lines, std::string_view body,
                     const ExchangeOptions& options) {
    const int fd = Connect(port, options.from, true);
    return fd < 0 ? std::string()
                  : ExchangeOn(fd, BuildRequest("POST", "/" + std::string(path), lines, body),
                               options);
}

StreamClient::StreamClient(std::uint16_t port, const std::string& request, std::string_view from)
    : fd_(ConnectLocal(port, from)) {
    SendAll(fd_, request); // a server that stops reading early ends the stream; the reader sees it
    // The reader starts only after the request has been sent.
    reader_ = std::thread([this] { ReadLoop(); });
}

StreamClient::~StreamClient() {
    Close();
}

void StreamClient::ReadLoop() {
    std::string chunk;
    while (!stop_) {
        chunk.clear();
        // The short 20 ms wait lets the loop check stop_ often, which Close relies on when it
        // joins.
        const ReadResult r = ReadOnce(fd_, chunk, 20ms);
        if (r == ReadResult::TimedOut)
            continue;
        std::lock_guard lock(mutex_);
        if (r == ReadResult::Closed) {
            // The closed state is set under the lock before the thread ends, so waiters wake and
            // stop waiting.
            closed_ = true;
            changed_.notify_all();
            return;
        }
        received_ += chunk;
        changed_.notify_all();
    }
}

bool StreamClient::WaitFor(std::string_view needle, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // A close ends the wait early; the check after it then gives false unless the needle did
        // arrive.
        return received_.find(needle) != std::string::npos || closed_;
    }) && received_.find(needle) != std::string::npos;
}

bool StreamClient::WaitBody(std::size_t bytes, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto enough = [&] {
        const auto end = received_.find(kBlankLine);
        // Counts only bytes after the first blank line; with "H\r\n\r\nab" received, two body
        // bytes are there.
        return end != std::string::npos && received_.size() - (end + kBlankLine.size()) >= bytes;
    };
    return changed_.wait_for(lock, limit, [&] { return enough() || closed_; }) && enough();
}

bool StreamClient::WaitClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_; });
}

std::string StreamClient::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string StreamClient::Head() const {
    return HeadOf(Received());
}

std::string StreamClient::Body() const {
    return BodyOf(Received());
}

bool StreamClient::HeadComplete() const {
    std::lock_guard lock(mutex_);
    return received_.find(kBlankLine) != std::string::npos;
}

bool StreamClient::Ended() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

HttpAnswer StreamClient::Answer() const {
    std::string all;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        all = received_;
        ended = closed_;
    }
    HttpAnswer answer =
        all.find(kBlankLine) == std::string::npos ? HttpAnswer{} : ParseAnswer(std::move(all));
    answer.ended = ended;
    return answer;
}

void StreamClient::Close() {
    if (fd_ < 0)
        return;
    // stop_ is set before the join, so the reader leaves within about one 20 ms wait. The socket
    // is closed only after the join, so the reader never polls a closed descriptor. The fd_ check
    // makes repeated calls, including the one from the destructor, do nothing.
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    ::close(fd_);
    fd_ = -1;
}

} // namespace pellmar::test
