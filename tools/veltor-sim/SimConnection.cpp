/*
 * Runs one simulated server connection on its own thread. Run polls the socket and an eventfd,
 * feeds received bytes to a PacketAssembler, answers parsed requests through SimSession and writes
 * the answers with a PacketWriter. Other threads reach the connection only through Push, which
 * queues raw bytes and wakes the loop, and through Stop, which sets stop_, wakes the loop and
 * shuts the socket down. SimSession::NextDue sets the poll timeout, and Due is checked after every
 * wakeup for timed output. The connection closes both descriptors on destruction, and finished_ is
 * set when Run returns.
 */
#include "tools/veltor-sim/SimConnection.h"

#include "gateway/wire/Requests.h"
#include "tools/veltor-sim/AnswerRecords.h"
#include "tools/veltor-sim/PacketWriter.h"
#include "gateway/wire/PacketAssembler.h"
#include "tools/veltor-sim/SimSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>

namespace pellmar {
namespace {

constexpr std::size_t kReadSize = 65536;
constexpr int kIdlePollMs = 1000;

// No due time gives the full kIdlePollMs, and a due time already past gives 0, so the loop runs
// again at least once a second.
int PollTimeout(const std::optional<SimSession::Time>& next) {
    if (!next)
        return kIdlePollMs;
    const auto wait = *next - SimSession::Time::clock::now();
    if (wait <= wait.zero())
        return 0;
    // Round up so that the stream is due when poll returns.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<std::int64_t>(ms, kIdlePollMs));
}

} // namespace

SimConnection::SimConnection(int fd, int number, SimContext& context)
    : fd_(fd), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), number_(number), context_(context) {
    if (wake_ < 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
}

SimConnection::~SimConnection() {
    ::close(fd_);
    ::close(wake_);
}

void SimConnection::Wake() {
    const std::uint64_t one = 1;
    // The write raises the eventfd counter and makes poll report it; the result is ignored, since
    // a counter that is already raised wakes poll anyway.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
}

void SimConnection::Stop() {
    stop_ = true;
    Wake();
    ::shutdown(fd_, SHUT_RDWR); // unblocks a write the peer does not read
}

void SimConnection::Push(Bytes raw) {
    {
        std::lock_guard lock(pushedMutex_);
        // Bytes are only queued here and are written by the connection thread, so the socket has a
        // single writer.
        pushed_.push_back(std::move(raw));
    }
    Wake();
}

bool SimConnection::FlushPushed(PacketWriter& writer) {
    std::vector<Bytes> pushed;
    {
        std::lock_guard lock(pushedMutex_);
        // Swapping takes the whole queue at once and releases the lock before the slow socket
        // writes, so Push never waits on the network.
        pushed.swap(pushed_);
    }
    for (const Bytes& raw : pushed)
        if (!writer.SendRaw(raw))
            return false;
    return true;
}

void SimConnection::Run() {
    const SimOptions& o = context_.options;
    // Seeding from random_device makes the fault pattern differ from run to run.
    PacketWriter writer(fd_, WireFaults{o.garbage, o.badCheckEvery, o.split, o.unknownRecords},
                        std::random_device{}());
    PacketAssembler assembler;
    std::uint64_t dropped = 0;
    try {
        SimSession session(context_, number_);
        auto send = [&](PacketRecords packets) {
            for (Bytes& records : packets) {
                // A live frame carries the moment it leaves, taken as late as possible.
                StampLiveFrame(records, MonotonicNanoseconds());
                // One Send can write two packets (decoy and real), so the counter is compared
                // before and after, and packets written before a failure are still counted.
                const std::uint64_t before = writer.PacketsWritten();
                const bool ok = writer.Send(records);
                const std::uint64_t written = writer.PacketsWritten() - before;
                context_.stats.Update([&](SimCounters& c) { c.packetsSent += written; });
                if (!ok)
                    return false;
            }
            return true;
        };
        std::vector<char> buffer(kReadSize);
        bool open = true;
        while (open && !stop_) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, PollTimeout(session.NextDue()));
            // EINTR just goes round the loop again; any other poll error ends the connection.
            if (ready < 0 && errno != EINTR)
                break;
            if (stop_)
                break;
            if (ready > 0 && (fds[1].revents & POLLIN)) {
                std::uint64_t count = 0;
                // Reading resets the eventfd counter so the next poll blocks again; several wakes
                // are served by one flush.
                [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
                if (!FlushPushed(writer))
                    break;
            }
            // POLLHUP and POLLERR also lead to recv, which then returns 0 or an error and ends the
            // loop.
            if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
                // 0 means the peer closed; EINTR and EAGAIN only skip this read.
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                    break;
                if (got > 0) {
                    // Dropped packets are counted before anything that follows them is answered.
                    auto countDropped = [&] {
                        const std::uint64_t total =
                            assembler.DroppedPackets() + assembler.DroppedHeads();
                        if (total != dropped) {
                            const std::uint64_t more = total - dropped;
                            dropped = total;
                            context_.stats.Update(
                                [&](SimCounters& c) { c.badPacketsReceived += more; });
                        }
                    };
                    assembler.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                                   [&](std::string_view packet) {
                                       countDropped();
                                       // After a failed send, the rest of this read is still
                                       // assembled and counted but not answered.
                                       if (!open)
                                           return;
                                       const auto now = SimSession::Time::clock::now();
                                       // A packet that verifies but is not a request of the table
                                       // goes to HandleUnreadable and gets no answer here.
                                       if (const auto request = ParseRequest(packet))
                                           open = send(session.Handle(*request, now));
                                       else
                                           session.HandleUnreadable(packet, now);
                                   });
                    // Counted again after Feed, so drops that no whole packet in this read
                    // followed are counted too.
                    countDropped();
                }
            }
            // Due output is sent after every wakeup, whatever caused it, so a busy socket does not
            // hold back timed streams.
            if (open)
                open = send(session.Due(SimSession::Time::clock::now()));
        }
    } catch (const std::exception& e) {
        // An exception from the session or from parsing ends only this connection.
        std::cerr << "veltor-sim: connection " << number_ << " ended: " << e.what() << std::endl;
    }
    // Set on every way out of Run, exceptions included, so the owner can tell that the thread is
    // done.
    finished_ = true;
}

} // namespace pellmar
