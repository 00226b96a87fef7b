/*
 * Accepts TCP connections on a listener thread and serves each on a thread of its own: read one
 * request head, let the body rule decide the body's fate, run the handler, close. Admit, Launch,
 * Serve and the chores share live_, unfinished_, capped_ and dropping_ under mutex_. Those tables
 * drive the per-address cap, the room made at maxConnections and the dropping of stalled requests.
 * Stop sets stopping_, wakes the listener through the eventfd, shuts down every live socket and
 * waits until live_ is empty. ServerBody lets a handler read the body later, charging its bytes to
 * bodiesInFlight_.
 */
#include "platform/http/HttpServer.h"

#include "platform/AsciiText.h"
#include "platform/Cp1251.h"
#include "platform/ToInt.h"
#include "platform/http/Address.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/RequestReader.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::http {
namespace {

// Also bounds how late the chores run when no connection arrives.
constexpr auto kListenerPollMs = 200; // the longest wait of the listener
constexpr auto kChoresInterval = std::chrono::milliseconds(20); // joins and drops, at most
constexpr int kAcceptBatch = 64; // connections taken for one poll
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50); // out of descriptors
constexpr auto kStopPumpInterval = std::chrono::milliseconds(2);
constexpr auto kDrainWait = std::chrono::milliseconds(1000);
constexpr std::size_t kDrainBytes = 1 << 20;
constexpr auto kPeerCheckInterval = std::chrono::milliseconds(200); // has a streaming client gone?
constexpr std::size_t kUnreadBodyDrainBytes = 64 * 1024;            // a refused upload is not read
// With maxUnfinishedPerAddress 64, an address holding 256 unfinished requests is refused whatever
// their age.
constexpr std::size_t kBurstFactor = 4; // unfinished requests of one address, young ones included
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The server whose connection the current thread is serving, if any.
thread_local const HttpServer* tServing = nullptr;

// Reads errno at construction, so callers build it before close() can change errno.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The small page of an answer that refuses a request.
void SendErrorAnswer(SocketWriter& writer, int status) {
    // A failed write is ignored: the connection is being closed anyway.
    Response answer([&](std::string_view bytes) { writer.Send(bytes); });
    answer.status = status;
    const std::string title = std::to_string(status) + " " + std::string(ReasonPhrase(status));
    answer.body =
        "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>";
    try {
        answer.Complete();
    } catch (const WriteError&) {
    }
}

// The handler failed before its header went out: 500 with the error's text.
void SendFailureAnswer(SocketWriter& writer, bool headRequest, std::string_view text) {
    Response answer([&](std::string_view bytes) { writer.Send(bytes); }, headRequest);
    answer.status = 500;
    // The error text is converted and HTML-escaped before it becomes the page body.
    answer.body = HtmlEscape(ToCp1251(text));
    try {
        answer.Complete();
    } catch (const std::exception&) {
    }
}

// The one value of a header line a trusted proxy sets; nothing when it is missing. Two
// lines are refused: which of them the proxy wrote cannot be told.
std::optional<std::string> ProxyLine(const Request& request, std::string_view name) {
    const auto values = HeaderValues(request.headerLines, name);
    // Checked before emptiness: two lines are refused even when one of them is usable.
    if (values.size() > 1)
        throw RequestError(400, "more than one " + std::string(name) + " line from the proxy");
    if (values.empty())
        return std::nullopt;
    return std::string(values.front());
}

} // namespace

// A deferred request body: read off the connection only when the handler asks, counted
// against the bound on the bytes of all bodies in flight for as long as the request lasts.
class HttpServer::ServerBody : public DeferredBody {
public:
    // Holds references to the reader, writer and framing of ServeRequest's frame; it lives in an
    // optional there and is reset before that frame ends.
    ServerBody(HttpServer& server, std::int32_t id, SocketReader& reader, SocketWriter& writer,
               const BodyFraming& framing)
        : server_(server), id_(id), reader_(reader), writer_(writer), framing_(framing) {}
    // Gives back every reserved byte, including those of a reservation that threw 503.
    ~ServerBody() override { server_.bodiesInFlight_ -= reserved_; }
    ServerBody(const ServerBody&) = delete;
    ServerBody& operator=(const ServerBody&) = delete;

    // One-shot. A declared length is reserved whole before any byte is read, and chunked or
    // close-delimited bodies are reserved piece by piece. Only then is 100 Continue sent, so a
    // refused client is not invited to upload.
    void ReadTo(const Sink& sink) override {
        if (started_)
            throw std::logic_error("the request body was already read");
        started_ = true;
        const bool declared = framing_.kind == BodyFraming::Kind::Length;
        ReadRequestBodyTo(
            reader_, framing_, server_.limits_,
            [&] {
                if (declared)
                    Reserve(framing_.length);
                if (framing_.expectContinue)
                    writer_.Send(kContinue);
            },
            [&](std::string_view piece) {
                if (!declared)
                    Reserve(piece.size());
                sink(piece);
            });
        // The body is complete, so the request stops counting as unfinished for the per-address
        // cap and the drops.
        server_.RequestRead(id_);
    }
    bool Unread() const { return !started_; }

private:
    void Reserve(std::uint64_t bytes) {
        reserved_ += bytes;
        // The bytes are added even when over the limit; reserved_ already holds them, so the
        // destructor returns them. Example: limit 1 GiB, 900 MiB in flight, 200 MiB declared gives
        // 1100 MiB, so 503, and the 200 MiB go back when the body is destroyed.
        if (server_.bodiesInFlight_.fetch_add(bytes) + bytes > server_.limits_.maxBodiesInFlight)
            throw RequestError(503, "too many request bodies in flight");
    }

    HttpServer& server_;
    std::int32_t id_;
    SocketReader& reader_;
    SocketWriter& writer_;
    const BodyFraming& framing_;
    std::uint64_t reserved_ = 0;
    bool started_ = false;
};

HttpServer::HttpServer(Handler handler, DisconnectHandler onDisconnect, Limits limits)
    : handler_(std::move(handler)), onDisconnect_(std::move(onDisconnect)), limits_(limits) {}

// No connection thread may still use this object once it is destroyed.
HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::SetTrustedProxy(const std::string& address) {
    // Stored normalized so it can be compared as text with the peer's address; a text that is no
    // address is kept as given.
    trustedProxy_ = NormalAddress(address).value_or(address);
}

void HttpServer::Start(std::uint16_t port, const std::string& bindAddress) {
    if (listener_.joinable())
        throw std::runtime_error("the web service is already listening");
    auto address = SocketAddress(bindAddress, port);
    if (!address)
        throw std::runtime_error("bad listening address " + bindAddress);
    const int family = address->ss_family;
    // bind needs the exact structure size of the family.
    const socklen_t size = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);

    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw SystemError("cannot create the listening socket");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
        // "::" means every address, IPv4 ones included, whatever the system's default.
        const int v6only =
            IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(*address).sin6_addr) ? 0
                                                                                                : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), size) < 0 ||
        ::listen(fd, SOMAXCONN) < 0) {
        const auto error =
            SystemError("cannot listen on " + bindAddress + " port " + std::to_string(port));
        ::close(fd);
        throw error;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const auto error = SystemError("cannot create the listener's wake-up event");
        ::close(fd);
        throw error;
    }
    // Fields are set only once every step succeeded, so a throw leaves the server not listening.
    listenFd_ = fd;
    wakeFd_ = wake;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                     : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    listening_ = true;
    listener_ = std::thread([this] { ListenLoop(); });
}

void HttpServer::ListenLoop() {
    Clock::time_point nextChores{};
    for (;;) {
        // Waits on new connections and on the eventfd Stop writes.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, kListenerPollMs);
        // Joining ended threads and dropping stalled requests are done every few
        // milliseconds, not for every connection: a client refused as fast as it reconnects
        // must not slow down the taking of everyone else's connections.
        if (const auto now = Clock::now(); now >= nextChores) {
            JoinFinished();
            DropStalledRequests();
            nextChores = now + kChoresInterval;
        }
        // Checked after the chores, so a last round of joins runs before the loop ends.
        if (n > 0 && fds[1].revents != 0)
            return;
        if (n <= 0 || (fds[0].revents & POLLIN) == 0)
            continue;
        // Every waiting connection up to a batch, one poll for all of them.
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            // Would-block ends the batch. On descriptor or memory exhaustion the pause keeps poll,
            // which would report the same waiting connection again, from spinning.
            const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            // Taken right after accept: the head deadline and the pending grace count from here.
            const auto accepted = Clock::now();
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(kAcceptBackoff);
                break;
            }
            Launch(fd, AddressText(peer), accepted);
        }
    }
}

std::int32_t HttpServer::Admit(int fd, const std::string& remoteAddress,
                               Clock::time_point accepted) {
    bool notify = false;
    {
        MutexLock lock(mutex_);
        // During Stop no connection is admitted, ServeSocket ones included.
        if (stopping_)
            return 0;
        // operator[] creates a zero count; it is erased again below when the connection is
        // refused.
        std::size_t& pending = unfinished_[remoteAddress];
        // Young requests are let through in a burst, but not without end: an address that
        // reconnects as fast as it can would otherwise hold every thread within the grace.
        const std::size_t cap = limits_.maxUnfinishedPerAddress;
        // With cap 64: at 256 pending the address is refused outright; at 100 pending it is
        // refused only if at least 64 of them are older than pendingGrace.
        if (pending >= kBurstFactor * cap ||
            (pending >= cap && StalledRequestsLocked(remoteAddress, accepted) >= cap)) {
            // The notice fires only for the first refusal; EndUnfinishedLocked clears capped_ when
            // the address's count reaches zero.
            notify = capped_.insert(remoteAddress).second;
        } else if (ActiveLocked() < limits_.maxConnections || DropOldestUnfinishedLocked()) {
            ++pending;
            const std::int32_t id = ids_.Acquire();
            LiveConnection& entry = live_[id];
            entry.fd = fd;
            entry.address = remoteAddress;
            entry.accepted = accepted;
            return id;
        }
        if (pending == 0)
            unfinished_.erase(remoteAddress);
    }
    // Called after the lock is released.
    if (notify && capNotice_) {
        try {
            capNotice_(remoteAddress);
        } catch (const std::exception& e) {
            std::cerr << "web service: " << e.what() << "\n";
        }
    }
    return 0;
}

void HttpServer::Launch(int fd, const std::string& remoteAddress, Clock::time_point accepted) {
    const std::int32_t id = Admit(fd, remoteAddress, accepted);
    if (id == 0) {
        ::close(fd);
        return;
    }
    bool started = false;
    {
        MutexLock lock(mutex_);
        // The thread is stored under the lock. Serve takes the same lock before extracting the
        // entry, so it cannot finish before live_[id].thread holds it.
        try {
            live_[id].thread = std::thread([this, id, fd, remoteAddress, accepted] {
                Serve(id, fd, remoteAddress, accepted);
            });
            started = true;
        } catch (const std::system_error&) {
            LiveConnection& entry = live_[id];
            EndUnfinishedLocked(entry);
            live_.erase(id);
            ids_.Release(id);
        }
    }
    if (!started)
        ::close(fd);
}

void HttpServer::ServeSocket(int fd, const std::string& remoteAddress) {
    const auto started = Clock::now();
    // Same admission as a listener connection; its thread field stays empty, so Serve puts nothing
    // in finished_.
    const std::int32_t id = Admit(fd, remoteAddress, started);
    if (id == 0) {
        ::close(fd);
        return;
    }
    Serve(id, fd, remoteAddress, started);
}

std::size_t HttpServer::StalledRequestsLocked(const std::string& address,
                                              Clock::time_point now) const {
    std::size_t stalled = 0;
    // A linear scan over every live connection.
    for (const auto& [id, connection] : live_)
        if (connection.unfinished && connection.address == address &&
            now - connection.accepted >= limits_.pendingGrace)
            ++stalled;
    return stalled;
}

void HttpServer::EndUnfinishedLocked(LiveConnection& connection) {
    // The flag makes this idempotent: RequestRead and the end of Serve may both call it, and the
    // count drops once.
    if (!connection.unfinished)
        return;
    connection.unfinished = false;
    const auto found = unfinished_.find(connection.address);
    if (found != unfinished_.end() && --found->second == 0) {
        unfinished_.erase(found);
        capped_.erase(connection.address);
    }
}

void HttpServer::DropLocked(LiveConnection& connection) {
    if (connection.dropping || connection.fd < 0)
        return;
    ::shutdown(connection.fd, SHUT_RDWR); // the request's read fails at once
    connection.dropping = true;
    // Keeps ActiveLocked from counting a connection that is on its way out.
    ++dropping_;
}

bool HttpServer::DropOldestUnfinishedLocked() {
    LiveConnection* oldest = nullptr;
    for (auto& [id, connection] : live_)
        if (connection.unfinished && !connection.dropping && connection.fd >= 0 &&
            (!oldest || connection.accepted < oldest->accepted))
            oldest = &connection;
    // Nothing to drop: Admit then refuses the new connection.
    if (!oldest)
        return false;
    DropLocked(*oldest);
    return true;
}

void HttpServer::DropStalledRequests() {
    MutexLock lock(mutex_);
    // Below busyConnections, stalled requests are left to the head and body deadlines.
    if (ActiveLocked() < limits_.busyConnections)
        return;
    // With the defaults, once 1536 connections are active, an unfinished request accepted 5 s or
    // more ago is shut down.
    const auto cutoff = Clock::now() - limits_.busyUnfinishedTimeout;
    for (auto& [id, connection] : live_)
        if (connection.unfinished && connection.accepted <= cutoff)
            DropLocked(connection);
}

void HttpServer::RequestRead(std::int32_t id) {
    MutexLock lock(mutex_);
    const auto found = live_.find(id);
    // The entry may already be gone.
    if (found != live_.end())
        EndUnfinishedLocked(found->second);
}

void HttpServer::TakeProxiedClient(Request& request) const {
    const auto named = ProxyLine(request, "X-Real-IP");
    const auto client = named ? NormalAddress(*named) : std::nullopt;
    if (!client)
        throw RequestError(400, "the proxy named no usable client address");
    request.remoteAddress = *client;
    // Cleared so a proxied request without X-Forwarded-Proto keeps no scheme.
    request.scheme.clear();
    if (const auto scheme = ProxyLine(request, "X-Forwarded-Proto")) {
        // Lowercased first, so "HTTPS" is accepted as https.
        request.scheme = LowerAscii(*scheme);
        if (request.scheme != "http" && request.scheme != "https")
            throw RequestError(400, "the proxy named an unknown scheme");
    }
}

void HttpServer::Serve(std::int32_t id, int fd, const std::string& remoteAddress,
                       Clock::time_point accepted) {
    tServing = this;
    const Connection connection{id};
    bool reachedHandler = false;
    try {
        // Also applies to sockets handed in through ServeSocket.
        MakeNonBlocking(fd);
        reachedHandler = ServeRequest(connection, fd, remoteAddress, accepted);
    } catch (const std::exception& e) {
        std::cerr << "web service connection " << id << ": " << e.what() << "\n";
    } catch (...) {
        std::cerr << "web service connection " << id << " failed\n";
    }
    {
        MutexLock lock(mutex_);
        LiveConnection& entry = live_[id];
        // Marked under the lock before close, so Stop and DropLocked cannot shut down a descriptor
        // number the system may hand out again.
        entry.fd = -1; // Stop no longer touches the descriptor
        EndUnfinishedLocked(entry);
    }
    ::close(fd);
    // Only connections whose request reached the handler, and only once their socket is closed.
    if (reachedHandler && onDisconnect_) {
        try {
            onDisconnect_(connection);
        } catch (const std::exception& e) {
            std::cerr << "web service disconnect handler " << id << ": " << e.what() << "\n";
        } catch (...) {
            std::cerr << "web service disconnect handler " << id << " failed\n";
        }
    }
    {
        MutexLock lock(mutex_);
        // A thread cannot join itself, so its handle goes to finished_ for the listener or Stop to
        // join.
        auto node = live_.extract(id);
        if (node && node.mapped().dropping)
            --dropping_;
        if (node && node.mapped().thread.joinable())
            finished_.push_back(std::move(node.mapped().thread));
        // The id is released last, so it cannot be reused while its entry is still live.
        ids_.Release(id);
    }
    // Wakes Stop's wait.
    changed_.notify_all();
    tServing = nullptr;
}

bool HttpServer::ServeRequest(const Connection& connection, int fd,
                              const std::string& remoteAddress, Clock::time_point accepted) {
    SocketReader reader(fd);
    SocketWriter writer(fd, limits_.writeTimeout);
    ParsedHead parsed;
    BodyUse use = BodyUse::Read;
    try {
        // The head deadline counts from accept, not from the first byte.
        const std::string head = ReadRequestHead(reader, limits_, accepted + limits_.headTimeout);
        parsed = ParseRequestHead(head);
        parsed.request.remoteAddress = remoteAddress;
        // Only the exact trusted peer's proxy lines are read; a bad line answers 400 through the
        // handler below.
        if (!trustedProxy_.empty() && remoteAddress == trustedProxy_)
            TakeProxiedClient(parsed.request);
        // With no rule every body is read whole.
        if (bodyRule_)
            use = bodyRule_(parsed.request);
        // 100 Continue is sent only when the body is actually about to be read or discarded.
        const auto continueFirst = [&] {
            if (parsed.framing.expectContinue)
                writer.Send(kContinue);
        };
        if (use == BodyUse::Read)
            parsed.request.body = ReadRequestBody(reader, parsed.framing, limits_, continueFirst);
        else if (use == BodyUse::Discard)
            DiscardRequestBody(reader, parsed.framing, limits_, continueFirst);
        // A deferred request stays unfinished until ServerBody has read it.
        if (use != BodyUse::Defer)
            RequestRead(connection.threadId);
    } catch (const RequestError& e) {
        SendErrorAnswer(writer, e.Status());
        // A body refused for its size is not read: only enough for the answer to arrive.
        DrainBeforeClose(fd, kDrainWait, e.Status() == 413 ? kUnreadBodyDrainBytes : kDrainBytes);
        // False: the handler was never reached, so the disconnect handler does not run.
        return false;
    } catch (const ConnectionEnded&) {
        return false;
    } catch (const WriteError&) {
        return false;
    }
    const bool deferred = use == BodyUse::Defer;
    Request& request = parsed.request;
    // Declared before the response, so it outlives it on every path out.
    std::optional<ServerBody> body;
    if (deferred) {
        body.emplace(*this, connection.threadId, reader, writer, parsed.framing);
        request.deferredBody = &*body;
    }
    const bool headRequest = request.method == "HEAD";
    // A client that delimits its body by closing its side is still reading the answer.
    Response::ClientGone clientGone;
    // Not set for deferred bodies, whose bytes the handler may still read from the same reader.
    if (parsed.framing.kind != BodyFraming::Kind::UntilClose && !deferred)
        // Looked at no more often than kPeerCheckInterval: a stream writes every 5 ms, and a
        // client that has gone also fails the next writes.
        clientGone = [&writer, next = Clock::time_point{}]() mutable {
            const auto now = Clock::now();
            if (now < next)
                return false;
            next = now + kPeerCheckInterval;
            return writer.PeerClosed();
        };
    // One sink for single writes and one for gathered pieces, both through the same writer.
    Response response([&writer](std::string_view bytes) { writer.Send(bytes); }, headRequest,
                      std::move(clientGone),
                      [&writer](std::span<const std::string_view> pieces) { writer.Send(pieces); });
    std::string failure;
    try {
        if (handler_)
            handler_(connection, request, response);
        // Finishes the answer if the handler left it open.
        response.Complete();
    } catch (const RequestError& e) {
        // A deferred body that broke its limits: refused like a body read up front. Its bytes
        // in flight are given back before the drain, as the client hears the answer.
        body.reset();
        if (!response.HeaderWritten())
            SendErrorAnswer(writer, e.Status());
        DrainBeforeClose(fd, kDrainWait, e.Status() == 413 ? kUnreadBodyDrainBytes : kDrainBytes);
        // True: the handler was reached, so the disconnect handler runs.
        return true;
    } catch (const ConnectionEnded&) {
        return true;
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty())
            failure = "request failed";
    } catch (...) {
        failure = "request failed";
    }
    // A 500 page only while nothing was sent; after a header the partial answer ends with the
    // close.
    if (!failure.empty() && !response.HeaderWritten())
        SendFailureAnswer(writer, headRequest, failure);
    // Taken before reset, which gives back the body's reserved bytes before the drain.
    const bool unread = body && body->Unread();
    body.reset();
    // Drained only when bytes are still waiting on the socket.
    if (reader.InputPending())
        DrainBeforeClose(fd, kDrainWait, unread ? kUnreadBodyDrainBytes : kDrainBytes);
    return true;
}

void HttpServer::JoinFinished() {
    std::vector<std::thread> done;
    {
        MutexLock lock(mutex_);
        // Swapped under the lock, joined outside it, so ending threads, which take the lock on
        // their way out, are not blocked by the join.
        done.swap(finished_);
    }
    for (auto& thread : done)
        thread.join();
}

void HttpServer::Stop(const std::function<void()>& whileWaiting) {
    if (tServing == this)
        throw std::runtime_error("the web service cannot be stopped from its own connection");
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    if (listener_.joinable()) {
        const std::uint64_t one = 1;
        // Wakes the listener's poll.
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        listener_.join();
        ::close(listenFd_);
        ::close(wakeFd_);
        listenFd_ = wakeFd_ = -1;
        listening_ = false;
        port_ = 0;
    }
    {
        MutexLock lock(mutex_);
        for (auto& [id, connection] : live_)
            if (connection.fd >= 0)
                ::shutdown(connection.fd, SHUT_RDWR);
    }
    // An error of the waiting work does not cut the wait short: it is passed on once every
    // connection has ended.
    std::exception_ptr pumpError;
    for (;;) {
        JoinFinished();
        {
            MutexLock lock(mutex_);
            if (live_.empty())
                break;
        }
        if (whileWaiting) {
            try {
                // Runs between checks so a connection thread waiting on the calling thread can
                // finish.
                whileWaiting();
            } catch (...) {
                if (!pumpError)
                    pumpError = std::current_exception();
            }
        }
        MutexLock lock(mutex_);
        if (!live_.empty())
            lock.WaitFor(changed_, kStopPumpInterval);
    }
    JoinFinished();
    {
        MutexLock lock(mutex_);
        // Cleared only after every connection ended, so Start may follow.
        stopping_ = false;
    }
    if (pumpError)
        std::rethrow_exception(pumpError);
}

std::vector<std::int32_t> HttpServer::ThreadIds() const {
    MutexLock lock(mutex_);
    std::vector<std::int32_t> ids;
    ids.reserve(live_.size());
    for (const auto& [id, connection] : live_)
        ids.push_back(id);
    return ids;
}

std::size_t HttpServer::ConnectionCount() const {
    MutexLock lock(mutex_);
    // Includes connections being dropped whose threads have not ended yet.
    return live_.size();
}

} // namespace pellmar::http
