/*
 * Checks the packet layer: the check byte, an MSB-first CRC-8 with polynomial 0x1D and a register
 * starting at 0xC7, computed by the Sliced and Folded loops and by CheckByteOf, which picks
 * between them. It also checks building, sealing and verifying packets against exact byte vectors,
 * FindPacketStart, and which Length values are collected. A packet starts with a 4-byte
 * little-endian Length counting the whole packet, then a 4-byte marker and 4 more bytes, then the
 * records, and ends with the check byte that SealPacket appends.
 */
#include "gateway/wire/AnswerReader.h"
#include "gateway/wire/CheckByteDetail.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "support/Records.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pellmar;
using pellmar::checkbyte_detail::CheckByteLoop;
using pellmar::test::Hex;

namespace {

// MSB-first CRC-8 a bit at a time, to check the table-driven check byte against.
std::uint8_t BitwiseCheckByte(std::string_view data) {
    // Starting at 0xC7 gives the empty input its check byte of 0xC7.
    unsigned reg = 0xC7;
    for (unsigned char byte : data) {
        reg ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80) ? ((reg << 1) ^ 0x1D) & 0xFF : (reg << 1) & 0xFF;
    }
    return static_cast<std::uint8_t>(reg);
}

} // namespace

TEST(CheckByte, KnownValuesAndEveryByte) {
    EXPECT_EQ(CheckByteOf(""), 0xC7);
    EXPECT_EQ(CheckByteOf("abc"), 0x41);
    // Covers every single byte and every pair of a byte followed by its complement to 255.
    for (int i = 0; i < 256; ++i) {
        const std::string one(1, static_cast<char>(i));
        const std::string two = one + static_cast<char>(255 - i);
        ASSERT_EQ(CheckByteOf(one), BitwiseCheckByte(one)) << i;
        ASSERT_EQ(CheckByteOf(two), BitwiseCheckByte(two)) << i;
    }
}

// Each loop, and the choice CheckByteOf makes between them, against the bit-at-a-time
// definition: every length around the loops' steps (8, 16 and 64 bytes, the folding's
// threshold), every alignment of a 16-byte load, and a picture-sized range.
class CheckByteLoops : public ::testing::TestWithParam<CheckByteLoop> {
protected:
    // A loop the processor cannot run is skipped rather than failed.
    void SetUp() override {
        if (!checkbyte_detail::LoopRuns(GetParam()))
            GTEST_SKIP() << "this processor does not run that loop";
    }
};

TEST_P(CheckByteLoops, AgreeWithABitAtATimeAtEveryLengthAndAlignment) {
    std::mt19937 random(20261217);
    std::string data(360 * 1024, '\0');
    for (auto& c : data)
        c = static_cast<char>(random());
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 300; ++length)
        lengths.push_back(length);
    // Lengths beyond 300 straddle 512 and 4096 bytes.
    for (std::size_t length : {511, 512, 513, 1000, 4096, 4096 + 63, 4096 + 65})
        lengths.push_back(length);
    // Sixteen start offsets cover every alignment of a 16-byte load for each length.
    for (std::size_t offset = 0; offset < 16; ++offset)
        for (std::size_t length : lengths) {
            const std::string_view range = std::string_view(data).substr(offset, length);
            const std::uint8_t expected = BitwiseCheckByte(range);
            ASSERT_EQ(checkbyte_detail::CheckByteWith(GetParam(), range), expected)
                << offset << "+" << length;
            ASSERT_EQ(CheckByteOf(range), expected) << offset << "+" << length;
        }
    // A picture-sized range, and runs of equal bytes that leave the folded blocks all zero or
    // all ones.
    std::string runs = std::string(1000, '\0') + std::string(1000, '\xFF') + data.substr(0, 100);
    // The first range starts at offset 3 and is 348 KiB plus 5 bytes long.
    for (const std::string_view range :
         {std::string_view(data).substr(3, 348 * 1024 + 5), std::string_view(runs)}) {
        const std::uint8_t expected = BitwiseCheckByte(range);
        EXPECT_EQ(checkbyte_detail::CheckByteWith(GetParam(), range), expected) << range.size();
        EXPECT_EQ(CheckByteOf(range), expected) << range.size();
    }
}

// Names the two instances Sliced and Folded in the test output.
INSTANTIATE_TEST_SUITE_P(Loops, CheckByteLoops,
                         ::testing::Values(CheckByteLoop::Sliced, CheckByteLoop::Folded),
                         [](const ::testing::TestParamInfo<CheckByteLoop>& info) {
                             return info.param == CheckByteLoop::Sliced ? "Sliced" : "Folded";
                         });

TEST(Packet, ExactVectors) {
    // The watchdog ping: 18 bytes built, 19 sealed, ending in FA.
    Bytes ping = BuildPing();
    EXPECT_EQ(ping, Hex({0x12, 0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0}));
    // Sealing appends the check byte and raises Length from 18 (0x12) to 19 (0x13); the other
    // bytes stay as built.
    SealPacket(ping);
    EXPECT_EQ(ping,
              Hex({0x13, 0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0xFA}));
    EXPECT_TRUE(VerifyPacket(ping));

    // An answer without records: 13 bytes ending in C3.
    const Bytes empty = Hex({0x0D, 0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0xC3});
    // BuildPacket with an empty body gives the 12-byte head alone; sealing makes it 13 bytes.
    Bytes built = BuildPacket("");
    SealPacket(built);
    EXPECT_EQ(built, empty);
    EXPECT_TRUE(VerifyPacket(empty));
    // Starts as Malformed so that the test sees WalkAnswers set it to None for a packet with no
    // records.
    RecordStop stop = RecordStop::Malformed;
    EXPECT_TRUE(WalkAnswers(empty, &stop).empty());
    EXPECT_EQ(stop, RecordStop::None);

    // Command 3, requester 0x1234, camera 1: 22 bytes built, 23 sealed, ending in 0x87.
    Bytes live = BuildLiveVideoRequest(0x1234, 1);
    // After the head, the record holds command 3, requester 0x1234 and camera 1 as little-endian
    // fields.
    EXPECT_EQ(live, Hex({0x16, 0,    0, 0,    0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0,
                         0,    0x03, 0, 0x34, 0x12, 0,    0,    0x01, 0, 0, 0}));
    SealPacket(live);
    ASSERT_EQ(live.size(), 23u);
    EXPECT_EQ(static_cast<unsigned char>(live.back()), 0x87);
    EXPECT_EQ(GetU32(live, 0), 23u);
}

TEST(Packet, SealRefusesAMismatchedLength) {
    Bytes ping = BuildPing();
    // Length 17 does not match the 18 bytes held, and a 4-byte buffer whose Length does say 4
    // still throws.
    SetU32(ping, 0, 17);
    EXPECT_THROW(SealPacket(ping), std::invalid_argument);
    Bytes tiny = Hex({4, 0, 0, 0});
    EXPECT_THROW(SealPacket(tiny), std::invalid_argument);
}

TEST(Packet, VerifyNeedsExactLengthAndCheckByte) {
    Bytes good = BuildPing();
    SealPacket(good);
    ASSERT_TRUE(VerifyPacket(good));

    Bytes longer = good;
    // Length 20 and Length 18 against the 19 bytes held both fail, even though the check byte is
    // right.
    SetU32(longer, 0, 20); // one more than held, check byte still right
    EXPECT_FALSE(VerifyPacket(longer));
    Bytes shorter = good;
    SetU32(shorter, 0, 18);
    EXPECT_FALSE(VerifyPacket(shorter));
    Bytes badCheck = good;
    badCheck.back() ^= 1;
    EXPECT_FALSE(VerifyPacket(badCheck));
    Bytes flipped = good;
    flipped[13] ^= 0x40; // a record byte
    EXPECT_FALSE(VerifyPacket(flipped));
    // A packet cut before its check byte fails, as does an empty buffer.
    EXPECT_FALSE(VerifyPacket(std::string_view(good).substr(0, 18)));
    EXPECT_FALSE(VerifyPacket(""));
    // Length is not covered by the check byte: only its equality with the size counts.
    EXPECT_FALSE(VerifyPacket(Hex({5, 0, 0, 0, 0xC7})));
}

// FindPacketStart returns the offset of the Length field, four bytes before a marker and never
// before start, and it needs at least 12 bytes from start; the head it finds need not be complete,
// as the case with the marker in the last 4 bytes shows.
TEST(Packet, FindPacketStart) {
    Bytes ping = BuildPing();
    SealPacket(ping);
    const Bytes stray = "xyz" + ping;
    const Bytes marker = Hex({0xA5, 0xA5, 0xA5, 0xA5});
    struct Case {
        const char* name;
        Bytes buffer;
        std::size_t start;
        std::optional<std::size_t> found;
    } cases[] = {
        {"11 bytes holding the marker", ping.substr(0, 11), 0, std::nullopt},
        {"12 bytes of a packet head", ping.substr(0, 12), 0, 0},
        {"3 stray bytes before a packet", stray, 0, 3},
        {"start past the stray bytes", stray, 3, 3},
        {"start inside the packet", stray, 4, std::nullopt},
        {"marker in the last 4 bytes", Bytes(12, 'g') + marker, 0, 8},
        {"marker too early for a Length", marker + Bytes(12, 'g'), 0, std::nullopt},
        {"no marker", Bytes(40, 'g'), 0, std::nullopt},
        {"start beyond the buffer", ping, 100, std::nullopt},
        {"fewer than 12 bytes after start", ping, 8, std::nullopt},
        {"second packet after the first", ping + ping, ping.size(), ping.size()},
        {"longer run of marker bytes", Bytes(2, 'g') + Bytes(8, '\xA5') + Bytes(4, 'g'), 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindPacketStart(c.buffer, c.start), c.found) << c.name;
}

// 13 is the smallest packet, a 12-byte head plus the check byte; 64 MiB is the largest length
// collected, and values with the top bit set are refused.
TEST(Packet, CollectableLengths) {
    struct Case {
        std::uint32_t length;
        bool collected;
    } cases[] = {
        {0, false},           {12, false},          {13, true},        {19, true},
        {0x80000013u, false}, {0xFFFFFFFFu, false}, {64u << 20, true}, {(64u << 20) + 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCollectableLength(c.length), c.collected) << c.length;
}
