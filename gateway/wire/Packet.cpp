/*
 * Builds, seals, checks and locates link packets. BuildPacket writes the head with Length equal to
 * the unsealed size. SealPacket appends the check byte over the bytes from Magic onward and raises
 * Length by one, and VerifyPacket repeats that check on received bytes. FindPacketStart and
 * IsCollectableLength let the receive side find and bound packets in a byte stream.
 */
#include "gateway/wire/Packet.h"

#include <limits>
#include <stdexcept>

namespace pellmar {

namespace {

constexpr std::string_view kMagicBytes{"\xA5\xA5\xA5\xA5", 4};

} // namespace

Bytes BuildPacket(std::string_view records) {
    // Head and check byte are subtracted so that the sealed packet stays within kMaxPacketLength.
    if (records.size() > kMaxPacketLength - kPacketHeadSize - kCheckByteSize)
        throw std::length_error("link packet larger than the largest packet collected");
    Bytes packet;
    packet.reserve(kPacketHeadSize + records.size() + kCheckByteSize);
    // This Length leaves out the check byte; SealPacket compares it with the size before
    // appending.
    PutU32(packet, static_cast<std::uint32_t>(kPacketHeadSize + records.size()));
    PutU32(packet, kPacketMagic);
    PutU32(packet, 0);
    packet.append(records);
    return packet;
}

void SealPacket(Bytes& built) {
    if (built.size() < kPacketHeadSize)
        throw std::invalid_argument("SealPacket: shorter than a packet head");
    if (built.size() >= std::numeric_limits<std::uint32_t>::max() ||
        GetU32(built, kLengthOffset) != built.size())
        throw std::invalid_argument("SealPacket: Length differs from the built size");
    const std::uint8_t check = CheckByteOf(std::string_view(built).substr(kMagicOffset));
    built += static_cast<char>(check);
    // A 20-byte built packet seals to 21 bytes with Length 21; the check byte does not cover
    // Length, so Length can change after it is computed.
    SetU32(built, kLengthOffset, static_cast<std::uint32_t>(built.size()));
}

bool VerifyPacket(std::string_view packet) {
    if (packet.size() < kMinPacketLength || GetU32(packet, kLengthOffset) != packet.size())
        return false;
    // From Magic up to the byte before the check byte, the same bytes SealPacket hashed.
    const std::string_view covered = packet.substr(kMagicOffset, packet.size() - kMagicOffset - 1);
    return CheckByteOf(covered) == static_cast<unsigned char>(packet.back());
}

std::optional<std::size_t> FindPacketStart(std::string_view buffer, std::size_t start) {
    if (start > buffer.size() || buffer.size() - start < kPacketHeadSize)
        return std::nullopt;
    // The search begins at start+4, so subtracting 4 never lands before start.
    const std::size_t marker = buffer.find(kMagicBytes, start + kMagicOffset);
    if (marker == std::string_view::npos)
        return std::nullopt;
    return marker - kMagicOffset;
}

bool IsCollectableLength(std::uint32_t length) {
    return length >= kMinPacketLength && length <= kMaxPacketLength;
}

} // namespace pellmar
