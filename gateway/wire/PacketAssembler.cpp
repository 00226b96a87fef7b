#include "gateway/wire/PacketAssembler.h"

#include "gateway/wire/Packet.h"

namespace pellmar {

namespace {
// When a search finds no start, a packet may still begin in the last bytes: its Length and
// at most three bytes of its marker, which lies beyond the last candidate tested.
constexpr std::size_t kKeptTail = kMagicOffset + sizeof kPacketMagic - 1;
// Buffer room kept between reads; more is given back once the buffer is empty.
constexpr std::size_t kKeptCapacity = 1u << 20;
} // namespace

void PacketAssembler::Skip(std::size_t count) {
    start_ += count;
    skippedBytes_ += count;
}

void PacketAssembler::Feed(std::string_view chunk, const OnPacket& onPacket) {
    // Consumed bytes go first, so the buffer holds at most one packet and a short tail.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    // A large packet's room is not kept once it has gone.
    if (buffer_.empty() && buffer_.capacity() > kKeptCapacity)
        Bytes().swap(buffer_);
    buffer_.append(chunk);

    for (;;) {
        const std::string_view all(buffer_);
        const auto found = FindPacketStart(all, start_);
        if (!found) {
            // Fewer than 12 bytes were not searched at all and are kept whole.
            const std::size_t left = all.size() - start_;
            if (left >= kPacketHeadSize)
                Skip(left - kKeptTail);
            return;
        }
        Skip(*found - start_);
        const std::uint32_t length = GetU32(all, start_ + kLengthOffset);
        if (!IsCollectableLength(length)) {
            ++droppedHeads_;
            start_ += kMagicOffset + sizeof kPacketMagic; // just after its marker
            continue;
        }
        if (all.size() - start_ < length)
            return; // the rest comes with a later read
        const std::string_view packet = all.substr(start_, length);
        start_ += length;
        if (VerifyPacket(packet))
            onPacket(packet);
        else
            ++droppedPackets_;
    }
}

void PacketAssembler::Reset() {
    Bytes().swap(buffer_);
    start_ = 0;
}

} // namespace pellmar
