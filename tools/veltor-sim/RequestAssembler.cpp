#include "tools/veltor-sim/RequestAssembler.h"

#include "gateway/link/Packet.h"

namespace pellmar {
namespace {

// When FindPacketStart has searched a buffer in vain, a packet whose marker has only partly
// arrived can still start within this many bytes of the end (Length and 3 marker bytes).
constexpr std::size_t kPartialStartKeep = 7;

} // namespace

void RequestAssembler::Append(std::string_view bytes) {
    // Consumed bytes are dropped before the buffer grows, so it never holds more than
    // one partial packet and the new bytes.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

void RequestAssembler::Skip(std::size_t count) {
    start_ += count;
    skippedBytes_ += count;
}

std::optional<Bytes> RequestAssembler::Next() {
    for (;;) {
        const std::string_view rest = std::string_view(buffer_).substr(start_);
        const auto found = FindPacketStart(rest, 0);
        if (!found) {
            // Keep what could be the beginning of a packet whose marker is cut off.
            if (rest.size() >= kPacketHeadSize)
                Skip(rest.size() - kPartialStartKeep);
            return std::nullopt;
        }
        Skip(*found);
        const std::string_view packet = rest.substr(*found);
        const std::uint32_t length = GetU32(packet, kLengthOffset);
        if (!IsCollectableLength(length)) {
            Skip(kMagicOffset + 4); // resume just after this head's marker
            ++droppedPackets_;
            continue;
        }
        if (packet.size() < length)
            return std::nullopt;
        start_ += length;
        if (VerifyPacket(packet.substr(0, length)))
            return Bytes(packet.substr(0, length));
        ++droppedPackets_;
    }
}

} // namespace pellmar
