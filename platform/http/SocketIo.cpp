/*
 * Every read and write first tries the non-blocking call and only on EAGAIN/EWOULDBLOCK waits in
 * WaitFor, so bytes already available never cost a poll. SocketReader keeps one growing string
 * with a read offset: Fill appends, Data shows what lies past the offset, and Consume advances it.
 * SocketWriter's two Send overloads share AwaitRoom, which turns a failed or empty send into
 * either a WriteError or a bounded wait for POLLOUT. Write deadlines run from the last progress,
 * not from the start of a send. DrainBeforeClose stands alone and works on a bare descriptor.
 */
#include "platform/http/SocketIo.h"

#include "platform/http/HttpErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace pellmar::http {
namespace {

// Bytes taken per recv. Fill reads into a stack array of this size, so the buffer grows by at most
// this much per call.
constexpr std::size_t kReadChunk = 64 * 1024;

// Rounds up by one millisecond so poll does not wake just before the deadline and spin. Caps the
// wait at one hour to fit in the int that poll takes; WaitFor simply waits again. A deadline
// already passed gives 0, a poll that returns at once.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 1000 * 60 * 60 ? 1000 * 60 * 60 : static_cast<int>(left) + 1;
}

// Waits for `events` until the deadline; false when the deadline passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    // Loops because poll returns early on EINTR, and on a timeout that ended before Clock::now()
    // reached the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        const int timeout = MillisecondsUntil(deadline);
        const int n = ::poll(&p, 1, timeout);
        if (n > 0)
            return true;
        // A poll failure other than EINTR reports ready, so the caller's next recv or send hits
        // the error and reports it through errno.
        if (n < 0 && errno != EINTR)
            return true; // let the following call report the error
        // Only a timeout confirmed against the clock ends the wait. A zero return reached while
        // time is still left loops again.
        if (n == 0 && Clock::now() >= deadline)
            return false;
    }
}

} // namespace

// Reads the existing flags first so that setting O_NONBLOCK keeps the other flags.
void MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error(std::string("cannot make the socket non-blocking: ") +
                                 std::strerror(errno));
}

// Returns after the first recv that yields bytes, even when fewer than a chunk arrived. Callers
// loop on Fill until Data() holds what they need.
bool SocketReader::Fill(Clock::time_point deadline) {
    // Drops consumed bytes only once they make up at least half the buffer, so the copy's cost
    // stays in proportion to what was read. Example: size 100 and start 60 compacts; start 40 does
    // not.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        // A real socket error is reported like the end of the stream (false). Only a timeout
        // throws.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!WaitFor(fd_, POLLIN, deadline))
            throw ConnectionEnded("the client sent nothing in time");
    }
}

// Clamps the count to the unread bytes, so consuming too much cannot move start_ past the end.
void SocketReader::Consume(std::size_t count) {
    start_ += count < Data().size() ? count : Data().size();
    // Once everything is consumed the buffer is emptied outright, which saves a later compaction
    // copy.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
}

bool SocketReader::InputPending() const {
    if (!Data().empty())
        return true;
    // FIONREAD reports bytes the kernel holds that recv has not yet fetched. A failing ioctl
    // counts as nothing pending.
    int waiting = 0;
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
}

// After a send that moved nothing: throws on a real error, else waits for room. `stalledSince`
// is when the socket last stopped taking bytes; a wait beyond the timeout from then throws.
void SocketWriter::AwaitRoom(ssize_t result, std::optional<Clock::time_point>& stalledSince) const {
    // An interrupted send returns at once without starting the stall clock; the caller's loop
    // simply retries.
    if (result < 0 && errno == EINTR)
        return;
    if (result < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        throw WriteError(std::string("write to the client failed: ") + std::strerror(errno));
    // The stall clock starts at the first send that moves nothing and is kept across retries. The
    // caller resets it after any progress, so a slow client that keeps taking some bytes is never
    // timed out.
    if (!stalledSince)
        stalledSince = Clock::now();
    if (!WaitFor(fd_, POLLOUT, *stalledSince + timeout_))
        throw WriteError("write to the client made no progress in time");
}

void SocketWriter::Send(std::string_view bytes) {
    // One buffer (an idle mark, a head) goes by plain send: no message to build and copy in.
    std::optional<Clock::time_point> stalledSince;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process. MSG_DONTWAIT keeps this one call non-blocking whatever the
        // descriptor's mode.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            stalledSince.reset();
        } else {
            AwaitRoom(n, stalledSince);
        }
    }
}

void SocketWriter::Send(std::span<const std::string_view> pieces) {
    if (pieces.size() == 1) {
        Send(pieces.front());
        return;
    }
    // The pieces not yet sent, as iovecs; the first may be partly sent.
    constexpr std::size_t kMaxPieces = 64;
    // Sends in batches of at most kMaxPieces iovecs, which fit in the fixed array on the stack.
    // Each batch is finished completely before the next one is built.
    while (!pieces.empty()) {
        const std::size_t count = std::min(pieces.size(), kMaxPieces);
        iovec io[kMaxPieces];
        for (std::size_t i = 0; i < count; ++i)
            io[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
        std::size_t first = 0;
        std::optional<Clock::time_point> stalledSince;
        while (first < count) {
            msghdr message{};
            message.msg_iov = io + first;
            message.msg_iovlen = count - first;
            // sendmsg may take only part of the batch, ending inside some piece.
            const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                AwaitRoom(n, stalledSince);
                continue;
            }
            std::size_t sent = static_cast<std::size_t>(n);
            // Skips the pieces that went out whole and trims the first partly sent one. Example:
            // pieces of 10, 20 and 30 bytes and n = 25 leave first = 1 with that piece advanced by
            // 15, so 5 bytes remain in it. Empty pieces are stepped over here as well.
            while (first < count && sent >= io[first].iov_len) {
                sent -= io[first].iov_len;
                ++first;
            }
            if (first < count) {
                io[first].iov_base = static_cast<char*>(io[first].iov_base) + sent;
                io[first].iov_len -= sent;
            }
            stalledSince.reset();
        }
        pieces = pieces.subspan(count);
    }
}

bool SocketWriter::PeerClosed() const {
    // Polls with zero timeout, so this only peeks. POLLRDHUP (Linux) reports that the peer shut
    // its write side even while unread data is still queued.
    pollfd p{fd_, POLLRDHUP, 0};
    // A poll error or no event counts as still connected.
    if (::poll(&p, 1, 0) <= 0)
        return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void DrainBeforeClose(int fd, std::chrono::milliseconds maxWait, std::size_t maxBytes) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + maxWait;
    char sink[16 * 1024];
    std::size_t drained = 0;
    // Checks the byte limit before each read, so up to one buffer more than maxBytes can be
    // discarded.
    while (drained < maxBytes) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            drained += static_cast<std::size_t>(n);
            continue;
        }
        // Stops at the client's end of stream or at a real error. EINTR falls through to a fresh
        // wait.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
        if (!WaitFor(fd, POLLIN, deadline))
            return;
    }
}

} // namespace pellmar::http
