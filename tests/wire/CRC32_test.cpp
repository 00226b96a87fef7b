/*
 * Checks StreamCRC32(data, length, piece, start), which computes a reflected CRC-32, with the
 * register starting at 0 and no final inversion, over length bytes from start, fed in pieces of
 * piece bytes. A length of -1 stands for the data's full size. Results are compared with fixed
 * values, with CRC32Update carried across two calls, and with a bit-at-a-time reference over
 * random data.
 */
#include "gateway/wire/CRC32.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

using namespace pellmar;

namespace {

// Bit-at-a-time CRC-32 with the register at 0 and no inversion, to check the table against.
std::uint32_t BitwiseCRC32(std::string_view data) {
    std::uint32_t reg = 0;
    for (unsigned char byte : data) {
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return reg;
}

std::string RandomBytes(std::size_t size) {
    // A fixed seed keeps the data the same on every run.
    std::mt19937 gen(1132);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen());
    return out;
}

} // namespace

TEST(CRC32, KnownValues) {
    struct Case {
        std::string_view data;
        std::uint32_t crc;
    } cases[] = {
        {"", 0},
        {std::string_view("\0", 1), 0},
        {"123456789", 0x2DFD2D88u},
        {"abc", 0xCA6598D0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamCRC32(c.data, -1, 1024, 0), c.crc) << "'" << c.data << "'";
        EXPECT_EQ(StreamCRC32(c.data, static_cast<std::int64_t>(c.data.size()), 1024, 0), c.crc);
    }
    EXPECT_EQ(StreamCRC32("123456789", 0, 1024, 3), 0u);
    EXPECT_EQ(CRC32Table()[1], 0x77073096u);
    EXPECT_EQ(CRC32Table()[255], 0x2D02EF8Du);
}

TEST(CRC32, PiecesDoNotChangeTheResult) {
    for (std::size_t piece : {1, 2, 1024})
        EXPECT_EQ(StreamCRC32("123456789", -1, piece, 0), 0x2DFD2D88u) << piece;

    // The register returned by one call is the starting value of the next.
    std::uint32_t reg = CRC32Update("123", 3, 0);
    reg = CRC32Update("456789", 6, reg);
    EXPECT_EQ(reg, 0x2DFD2D88u);

    const std::string data = RandomBytes(5000);
    const std::uint32_t expected = BitwiseCRC32(data);
    // A piece of 4999 leaves a one-byte last piece; 70000 is larger than the whole data.
    for (std::size_t piece : {1, 2, 7, 1024, 4999, 5000, 70000})
        EXPECT_EQ(StreamCRC32(data, -1, piece, 0), expected) << piece;
}

TEST(CRC32, RangeInsideTheStream) {
    const std::string data = "xx123456789yy";
    EXPECT_EQ(StreamCRC32(data, 9, 1024, 2), 0x2DFD2D88u);
    EXPECT_EQ(StreamCRC32(data, 9, 4, 2), 0x2DFD2D88u);
    EXPECT_EQ(StreamCRC32(data, 0, 1024, 13), 0u); // empty range at the very end

    // Start 2 plus 12 bytes needs 14 of the 13 bytes held; -1 from start 1 also needs 14;
    // INT64_MAX must be refused rather than wrap around.
    EXPECT_THROW(StreamCRC32(data, 12, 1024, 2), std::out_of_range);
    EXPECT_THROW(StreamCRC32(data, 1, 1024, 13), std::out_of_range);
    EXPECT_THROW(StreamCRC32(data, 0, 1024, 14), std::out_of_range);
    EXPECT_THROW(StreamCRC32(data, 1, 1024, -1), std::out_of_range);
    EXPECT_THROW(StreamCRC32(data, -1, 1024, 1), std::out_of_range); // whole size from 1
    EXPECT_THROW(StreamCRC32(data, INT64_MAX, 1024, 1), std::out_of_range);
    EXPECT_THROW(StreamCRC32(data, 1, 0, 0), std::invalid_argument);
}
