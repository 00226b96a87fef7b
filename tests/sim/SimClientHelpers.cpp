/*
 * A loopback test client that writes sealed requests to the simulator and cuts the incoming byte
 * stream into answer packets. Bytes gather in `buffer_`, and `TakePacket` cuts one packet off its
 * front once a start is found and its whole Length has arrived. `Next` alternates `TakePacket`
 * with `ReadSome` until its deadline, and `Collect` and `NextWith` call `Next` under deadlines of
 * their own. `stray_` and `reads_` count toward the packet being collected and reset when it is
 * taken, while `bytesReceived_` only grows. The free functions walk the records of packets already
 * received.
 */
#include "sim/SimClientHelpers.h"

#include "gateway/wire/Packet.h"
#include "platform/Cp1251.h"
#include "support/HttpClient.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace pellmar::test {

// The socket is connected while the object is built, and the destructor closes `fd_`; because
// copying is deleted, the descriptor is closed once.
SimClient::SimClient(std::uint16_t port) : fd_(ConnectLocal(port)) {}

SimClient::~SimClient() {
    ::close(fd_);
}

// `built` arrives by value, so sealing changes this copy and not the caller's request.
void SimClient::Send(Bytes built) {
    SealPacket(built);
    SendRaw(built);
}

void SimClient::SendRaw(std::string_view bytes) {
    // A failed write throws, so the test stops at the send instead of waiting later for an answer
    // that cannot come.
    if (!SendAll(fd_, bytes))
        throw std::runtime_error("the simulator stopped taking requests");
}

bool SimClient::ReadSome(std::chrono::milliseconds timeout) {
    // The size before the read lets only the new bytes be added to `bytesReceived_`.
    const std::size_t before = buffer_.size();
    // A negative wait left over from a deadline is clamped to zero, so the read polls once instead
    // of getting a negative timeout.
    if (!test::ReadSome(fd_, buffer_, std::max(timeout, std::chrono::milliseconds(0))))
        return false;
    bytesReceived_ += buffer_.size() - before;
    ++reads_;
    return true;
}

// Each return either hands out one complete packet or leaves a partial one in `buffer_` for later
// reads.
std::optional<ReceivedPacket> SimClient::TakePacket() {
    const auto start = FindPacketStart(buffer_, 0);
    if (!start)
        return std::nullopt;
    // Bytes in front of the start are not part of any packet; they are counted in `stray_` and
    // dropped.
    if (*start > 0) {
        stray_ += *start;
        buffer_.erase(0, *start);
    }
    const std::uint32_t length = GetU32(buffer_, kLengthOffset);
    // A head whose Length cannot be collected loses 8 bytes, counted as stray, and the search
    // starts again behind them; each pass removes bytes, so the recursion ends.
    if (!IsCollectableLength(length)) {
        stray_ += 8;
        buffer_.erase(0, 8);
        return TakePacket();
    }
    // The packet is not yet whole, and its start stays in front of `buffer_` for the next call.
    if (buffer_.size() < length)
        return std::nullopt;
    ReceivedPacket packet;
    packet.bytes = buffer_.substr(0, length);
    // A packet that fails verification is still returned, so callers can inspect bad packets as
    // well as good ones.
    packet.verified = VerifyPacket(packet.bytes);
    packet.strayBefore = stray_;
    packet.reads = reads_;
    buffer_.erase(0, length);
    stray_ = 0;
    // Bytes left over already belong to the next packet: they came with the last read.
    reads_ = buffer_.empty() ? 0 : 1;
    return packet;
}

std::optional<ReceivedPacket> SimClient::Next(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Packets already in the buffer are handed out before any read, so one read that brought
        // several packets serves several calls.
        if (auto packet = TakePacket())
            return packet;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // On timeout or a failed read, a partial packet stays buffered, and a later call can still
        // complete it.
        if (left.count() <= 0 || !ReadSome(left))
            return std::nullopt;
    }
}

// Collection always lasts the whole window: an empty `Next` does not end the loop, and only the
// deadline does.
std::vector<ReceivedPacket> SimClient::Collect(std::chrono::milliseconds window) {
    const auto deadline = std::chrono::steady_clock::now() + window;
    std::vector<ReceivedPacket> packets;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return packets;
        if (auto packet = Next(left))
            packets.push_back(std::move(*packet));
    }
}

// Packets that fail verification or lack the command are consumed and lost to later calls.
std::optional<ReceivedPacket> SimClient::NextWith(std::uint16_t command,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto packet = Next(left);
        if (!packet)
            return std::nullopt;
        if (!packet->verified)
            continue;
        for (const AnswerRecord& record : WalkAnswers(packet->bytes))
            if (record.command == command)
                return packet;
    }
}

// `stop` starts at Malformed, so only a walk that reports None passes; any other stop throws.
std::vector<AnswerRecord> WalkAll(const Bytes& packet) {
    RecordStop stop = RecordStop::Malformed;
    std::vector<AnswerRecord> records = WalkAnswers(packet, &stop);
    if (stop != RecordStop::None)
        throw std::runtime_error("answer walk stopped early");
    return records;
}

// The pointers refer into `packets` and stay valid only while that vector is alive and unchanged.
std::vector<std::pair<const ReceivedPacket*, AnswerRecord>>
RecordsOf(const std::vector<ReceivedPacket>& packets, std::uint16_t command) {
    std::vector<std::pair<const ReceivedPacket*, AnswerRecord>> found;
    for (const ReceivedPacket& packet : packets) {
        if (!packet.verified)
            continue;
        for (const AnswerRecord& record : WalkAnswers(packet.bytes))
            if (record.command == command)
                found.emplace_back(&packet, record);
    }
    return found;
}

// The UTF-8 text is converted to cp1251 first, so it matches text as it is encoded inside the
// packets.
bool HoldsText(std::string_view bytes, std::string_view utf8) {
    return bytes.find(ToCp1251(utf8)) != std::string_view::npos;
}

} // namespace pellmar::test
