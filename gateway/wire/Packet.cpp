#include "gateway/wire/Packet.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace pellmar {

namespace {

constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80) ? ((reg << 1) ^ kCrc8Poly) & 0xFF : (reg << 1) & 0xFF;
        table[i] = static_cast<std::uint8_t>(reg);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kCrc8Table = MakeCrc8Table();

// The register is linear in what it takes in, so eight bytes can be folded in at once: byte i
// of eight (the register folded into the first) goes through the table 8 - i times. Kept
// as eight tables, those eight look-ups do not wait for each other.
constexpr std::array<std::array<std::uint8_t, 256>, 8> MakeSlicedTables() {
    std::array<std::array<std::uint8_t, 256>, 8> tables{};
    tables[0] = kCrc8Table; // once through the table
    for (std::size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            tables[k][i] = kCrc8Table[tables[k - 1][i]];
    return tables;
}

constexpr auto kSlicedTables = MakeSlicedTables();

constexpr std::string_view kMagicBytes{"\xA5\xA5\xA5\xA5", 4};

} // namespace

std::uint8_t CheckByteOf(std::string_view range) {
    const auto* p = reinterpret_cast<const unsigned char*>(range.data());
    std::size_t left = range.size();
    std::uint8_t reg = kCheckByteInit;
    const auto& t = kSlicedTables;
    for (; left >= 8; p += 8, left -= 8)
        reg = t[7][reg ^ p[0]] ^ t[6][p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    for (; left > 0; ++p, --left)
        reg = kCrc8Table[reg ^ *p];
    return reg;
}

Bytes BuildPacket(std::string_view records) {
    if (records.size() > kMaxPacketLength - kPacketHeadSize - kCheckByteSize)
        throw std::length_error("link packet larger than the largest packet collected");
    Bytes packet;
    packet.reserve(kPacketHeadSize + records.size() + kCheckByteSize);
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
    SetU32(built, kLengthOffset, static_cast<std::uint32_t>(built.size()));
}

bool VerifyPacket(std::string_view packet) {
    if (packet.size() < kMinPacketLength || GetU32(packet, kLengthOffset) != packet.size())
        return false;
    const std::string_view covered = packet.substr(kMagicOffset, packet.size() - kMagicOffset - 1);
    return CheckByteOf(covered) == static_cast<unsigned char>(packet.back());
}

std::optional<std::size_t> FindPacketStart(std::string_view buffer, std::size_t start) {
    if (start > buffer.size() || buffer.size() - start < kPacketHeadSize)
        return std::nullopt;
    const std::size_t marker = buffer.find(kMagicBytes, start + kMagicOffset);
    if (marker == std::string_view::npos)
        return std::nullopt;
    return marker - kMagicOffset;
}

bool IsCollectableLength(std::uint32_t length) {
    return length >= kMinPacketLength && length <= kMaxPacketLength;
}

} // namespace pellmar
