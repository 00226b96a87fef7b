/*
 * Computes a reflected, table-driven CRC-32 for stream checksums. A 256-entry table is built at
 * compile time, and CRC32Update folds bytes into a register that the caller holds. StreamCRC32
 * checks that a byte range lies inside an in-memory stream, then feeds it through CRC32Update
 * piece by piece, starting from register 0.
 */
#include "gateway/wire/CRC32.h"

#include <algorithm>
#include <stdexcept>

namespace pellmar {

namespace {

// Each entry is the register after shifting index i right through eight bits, adding the
// polynomial whenever a 1 bit falls out; entry 0 stays 0.
constexpr std::array<std::uint32_t, 256> MakeCRC32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t entry = i;
        for (int bit = 0; bit < 8; ++bit)
            entry = (entry & 1) ? (entry >> 1) ^ kCRC32Poly : entry >> 1;
        table[i] = entry;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeCRC32Table();

} // namespace

const std::array<std::uint32_t, 256>& CRC32Table() {
    return kTable;
}

std::uint32_t CRC32Update(const void* block, std::size_t length, std::uint32_t reg) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < length; ++i)
        reg = kTable[(reg ^ bytes[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::uint32_t StreamCRC32(std::string_view stream, std::int64_t count, std::size_t chunkSize,
                          std::int64_t position) {
    if (chunkSize == 0)
        throw std::invalid_argument("StreamCRC32: piece size 0");
    const auto size = static_cast<std::uint64_t>(stream.size());
    if (count < 0)
        count = static_cast<std::int64_t>(size);
    // Compares count with the bytes left after position rather than adding the two, so a huge
    // count cannot wrap; size 100, position 90, count 20 throws.
    if (position < 0 || static_cast<std::uint64_t>(position) > size ||
        static_cast<std::uint64_t>(count) > size - static_cast<std::uint64_t>(position))
        throw std::out_of_range("StreamCRC32: range runs past the end of the stream");

    // The stream is already in memory, so each piece is read in place.
    std::uint32_t reg = 0;
    auto at = static_cast<std::size_t>(position);
    auto left = static_cast<std::uint64_t>(count);
    while (left != 0) {
        // 3000 bytes with chunkSize 1024 go as 1024, 1024, 952; a count of 0 skips the loop and
        // returns 0.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunkSize));
        reg = CRC32Update(stream.data() + at, n, reg);
        at += n;
        left -= n;
    }
    return reg;
}

} // namespace pellmar
