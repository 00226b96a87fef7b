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
#include <memory>
#include <span>
#include <string_view>

namespace pellmar {

class PacketAssembler {
public:
    using OnPacket = std::function<void(std::string_view packet)>;

    PacketAssembler();
    ~PacketAssembler();
    PacketAssembler(const PacketAssembler&) = delete;
    PacketAssembler& operator=(const PacketAssembler&) = delete;

    // Appends the bytes of one read and delivers every packet completed by them, in order.
    // The view passed to `onPacket` is valid only during the call, which must not call Feed,
    // Room, Commit or Reset of the same assembler. Should `onPacket` throw, the packets after
    // it stay buffered and come with the next Feed or Commit.
    void Feed(std::string_view chunk, const OnPacket& onPacket);

    // Reading straight into the assembler: Room gives writable space for at least `atLeast`
    // bytes, and for the whole of a packet whose head has arrived (sized from its Length, so
    // its bytes are received in place and never moved again); Commit takes the `count` bytes
    // written there and delivers as Feed does.
    std::span<char> Room(std::size_t atLeast);
    void Commit(std::size_t count, const OnPacket& onPacket);

    // Forgets everything buffered (the link went down).
    void Reset();

    // Bytes buffered for the next read (a packet being collected or a short tail).
    std::size_t Buffered() const { return size_ - start_; }

    // What was thrown away so far: complete packets that failed VerifyPacket, heads with a
    // Length that cannot be collected, and bytes outside any packet.
    std::uint64_t DroppedPackets() const { return droppedPackets_; }
    std::uint64_t DroppedHeads() const { return droppedHeads_; }
    std::uint64_t SkippedBytes() const { return skippedBytes_; }

private:
    void Skip(std::size_t count);
    void Deliver(const OnPacket& onPacket);
    // The Length of the packet that starts at start_, once its head is there and collectable.
    std::size_t PendingLength() const;

    std::unique_ptr<char[]> buffer_; // not zero-filled: only size_ bytes are ever read
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t start_ = 0; // bytes of buffer_ before this are consumed
    std::uint64_t droppedPackets_ = 0;
    std::uint64_t droppedHeads_ = 0;
    std::uint64_t skippedBytes_ = 0;
};

} // namespace pellmar
