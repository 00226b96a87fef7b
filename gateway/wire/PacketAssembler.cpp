#include "gateway/wire/PacketAssembler.h"

#include "gateway/wire/Packet.h"

#include <algorithm>
#include <cstring>

namespace pellmar {

namespace {
// When a search finds no start, a packet may still begin in the last bytes: its Length and
// at most three bytes of its marker, which lies beyond the last candidate tested.
constexpr std::size_t kKeptTail = kMagicOffset + sizeof kPacketMagic - 1;
// Buffer room kept between packets; a larger buffer is given back once it is empty.
constexpr std::size_t kKeptCapacity = 1u << 20;
} // namespace

PacketAssembler::PacketAssembler() = default;
PacketAssembler::~PacketAssembler() = default;

void PacketAssembler::Skip(std::size_t count) {
    start_ += count;
    skippedBytes_ += count;
}

std::size_t PacketAssembler::PendingLength() const {
    const std::string_view held(buffer_.get() + start_, size_ - start_);
    if (held.size() < kPacketHeadSize ||
        GetU32(held, kMagicOffset) != kPacketMagic)
        return 0;
    const std::uint32_t length = GetU32(held, kLengthOffset);
    return IsCollectableLength(length) ? length : 0;
}

std::span<char> PacketAssembler::Room(std::size_t atLeast) {
    if (start_ == size_) {
        start_ = size_ = 0;
        // A large packet's room is not kept once it has gone.
        if (capacity_ > kKeptCapacity) {
            buffer_.reset();
            capacity_ = 0;
        }
    }
    // Room counted from the start of the held bytes: the packet being collected fits whole,
    // with `atLeast` beyond it for the start of the next one.
    const std::size_t held = size_ - start_;
    const std::size_t pending = PendingLength();
    const std::size_t needed = (pending > held ? pending : held) + atLeast;
    if (start_ + needed > capacity_) {
        if (needed <= capacity_) {
            std::memmove(buffer_.get(), buffer_.get() + start_, held); // once per packet at most
        } else {
            const std::size_t grown = std::max(needed, std::min(2 * capacity_, std::size_t{kMaxPacketLength}));
            auto larger = std::make_unique_for_overwrite<char[]>(grown);
            if (held > 0)
                std::memcpy(larger.get(), buffer_.get() + start_, held);
            buffer_ = std::move(larger);
            capacity_ = grown;
        }
        start_ = 0;
        size_ = held;
    }
    return {buffer_.get() + size_, capacity_ - size_};
}

void PacketAssembler::Commit(std::size_t count, const OnPacket& onPacket) {
    size_ += std::min(count, capacity_ - size_);
    Deliver(onPacket);
}

void PacketAssembler::Feed(std::string_view chunk, const OnPacket& onPacket) {
    const auto room = Room(chunk.size());
    if (!chunk.empty())
        std::memcpy(room.data(), chunk.data(), chunk.size());
    Commit(chunk.size(), onPacket);
}

void PacketAssembler::Deliver(const OnPacket& onPacket) {
    for (;;) {
        const std::string_view all(buffer_.get(), size_);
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
    buffer_.reset();
    capacity_ = size_ = start_ = 0;
}

} // namespace pellmar
