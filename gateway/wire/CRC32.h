// Stream checksum: the CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320) with the
// register starting at 0 and no final inversion. The dispatcher puts it beside every data
// block it passes on to the applet (framed replies), and the authorization compares a
// client's password checksum with the checksum of the stored password.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pellmar {

// Reflected form of the IEEE 802.3 polynomial 0x04C11DB7.
constexpr std::uint32_t kCRC32Poly = 0xEDB88320u;

// The 256 entries of the table-driven update; built at compile time, never changed.
const std::array<std::uint32_t, 256>& CRC32Table();

// Runs `length` bytes of `block` through the register and returns the new register, so a
// long input can be processed piece by piece.
std::uint32_t CRC32Update(const void* block, std::size_t length, std::uint32_t reg);

// Checksum of `count` bytes of `stream` starting at `position`, read in pieces of at most
// `chunkSize` bytes (the result does not depend on the piece size; callers pass 1024).
// A negative `count` stands for the stream's whole size (callers pair it with position 0).
// Throws std::out_of_range when the range does not lie inside the stream and
// std::invalid_argument for a piece size of 0.
std::uint32_t StreamCRC32(std::string_view stream, std::int64_t count, std::size_t chunkSize,
                          std::int64_t position);

} // namespace pellmar
