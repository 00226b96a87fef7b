// The receive side of the link: turns the bytes of the Veltor connection, in whatever pieces
// the socket delivers them, into whole verified packets. The link connection feeds every read
// and hands each packet on (watchdog restart, dispatcher); it resets the assembler when the
// link goes down, so a packet cut by a lost link is never delivered.
//
// Rules:
//  - bytes in front of a packet start (a Length field followed by the marker) are skipped;
//  - a head whose Length cannot be collected (below 13, top bit set, above 64 MiB) is dropped
//    and the search resumes just after its marker;
//  - a complete packet that fails VerifyPacket is dropped and counted; the search resumes
//    right after its Length bytes;
//  - a tail that may still hold the beginning of a packet (an incomplete packet, or the last
//    few bytes when no start was found) is kept for the next read, so no packet is lost
//    because the socket split it.
// Only verified packets are delivered. Main thread only; one per link.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace pellmar {

class PacketAssembler {
public:
    using OnPacket = std::function<void(std::string_view packet)>;

    // Appends the bytes of one read and delivers every packet completed by them, in order.
    // The view passed to `onPacket` is valid only during the call, which must not call Feed
    // or Reset of the same assembler. Should `onPacket` throw, the packets after it stay
    // buffered and come with the next Feed.
    void Feed(std::string_view chunk, const OnPacket& onPacket);

    // Forgets everything buffered (the link went down).
    void Reset();

    // Bytes buffered for the next read (a packet being collected or a short tail).
    std::size_t Buffered() const { return buffer_.size() - start_; }

    // What was thrown away so far: complete packets that failed VerifyPacket, heads with a
    // Length that cannot be collected, and bytes outside any packet.
    std::uint64_t DroppedPackets() const { return droppedPackets_; }
    std::uint64_t DroppedHeads() const { return droppedHeads_; }
    std::uint64_t SkippedBytes() const { return skippedBytes_; }

private:
    void Skip(std::size_t count);

    Bytes buffer_;
    std::size_t start_ = 0; // bytes of buffer_ before this are consumed
    std::uint64_t droppedPackets_ = 0;
    std::uint64_t droppedHeads_ = 0;
    std::uint64_t skippedBytes_ = 0;
};

} // namespace pellmar
