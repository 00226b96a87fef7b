// The frame of every packet on the Veltor link, in both directions: a 12-byte head, the
// records, and a trailing check byte (CRC-8 over everything after `Length`).
//   offset 0   Length    u32  size of the whole packet, this field and the check byte included
//   offset 4   Magic     u32  start marker 0xA5A5A5A5
//   offset 8   Reserved  u32  0 when sent, ignored on receipt
//   offset 12  records        requests: exactly one; answers: zero or more back to back
//   Length-1   CheckByte u8   CheckByteOf(bytes 4 .. Length-2)
// A record is `Command` (u16) and `Requester` (i32) followed by the command's payload.
// Requests are built with Length = their size and sealed by the link's send path only; the
// receive assembly finds starts, collects by Length and verifies.
#pragma once
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar {

constexpr std::uint32_t kPacketMagic = 0xA5A5A5A5u;
constexpr std::size_t kLengthOffset = 0;   // u32 Length
constexpr std::size_t kMagicOffset = 4;    // u32 Magic
constexpr std::size_t kReservedOffset = 8; // u32 Reserved
constexpr std::size_t kPacketHeadSize = 12;
constexpr std::size_t kCommandOffset = 12;   // u16 Command of the first record
constexpr std::size_t kRequesterOffset = 14; // i32 Requester of the first record
constexpr std::size_t kPayloadOffset = 18;   // first payload field of the first record
constexpr std::size_t kRecordHeadSize = 6;   // Command + Requester
constexpr std::size_t kCheckByteSize = 1;
constexpr std::uint32_t kMinPacketLength = 13;                // head and check byte, no record
constexpr std::uint32_t kMaxPacketLength = 64u * 1024 * 1024; // the largest packet collected
constexpr std::uint8_t kCheckByteInit = 0xC7;                 // CRC-8 register at the start
constexpr std::uint8_t kCrc8Poly = 0x1D; // x^8 + x^4 + x^3 + x^2 + 1, MSB first

// CRC-8 of the range: MSB first, register starting at kCheckByteInit, no final xor.
std::uint8_t CheckByteOf(std::string_view range);

// A built packet: the 12-byte head (Length = size, Magic, Reserved 0) followed by `records`.
// Throws std::length_error when the sealed packet would exceed kMaxPacketLength.
Bytes BuildPacket(std::string_view records);

// Appends the check byte over bytes 4 .. end and raises Length by one. The built Length must
// equal the size (and the size hold at least the head): std::invalid_argument otherwise.
void SealPacket(Bytes& built);

// A complete received packet is whole when Length equals the bytes held (at least
// kMinPacketLength) and its last byte is the check byte of bytes 4 .. size-2.
bool VerifyPacket(std::string_view packet);

// Offset of the next packet start (its Length field) at or after `start`: the first Magic
// at start+4 or later, answered even when the rest of that packet has not arrived yet.
// Nothing when fewer than 12 bytes follow `start` or no marker is there.
std::optional<std::size_t> FindPacketStart(std::string_view buffer, std::size_t start);

// Whether a packet head with this Length is collected at all: from kMinPacketLength to
// kMaxPacketLength (so never with the top bit set). Other heads are dropped and the search
// resumes just after their marker.
bool IsCollectableLength(std::uint32_t length);

} // namespace pellmar
