/*
 * Checks how answer records are cut out of a sealed packet. RecordWriter builds each record and
 * SealedAnswer wraps the records in a packet. WalkAnswers reads the records one after another from
 * the first one and reports through a RecordStop why it stopped, while ReadAnswerRecord reads a
 * single record at a given offset and size. AcceptedSamples holds one record per accepted layout,
 * with the fields the reader should report, and the same list drives both the walk and the
 * one-byte-short checks. A malformed or unknown record ends the walk, and only the records before
 * it are kept.
 */
#include "gateway/wire/AnswerReader.h"
#include "gateway/wire/Packet.h"
#include "support/Records.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pellmar;
using pellmar::test::RecordWriter;
using pellmar::test::SealedAnswer;

namespace {

// The expected reading of one record; fields left at zero are what the reader must report for
// layouts without a key, a picture or a frame kind.
struct Sample {
    const char* name;
    Bytes record;
    std::uint32_t key = 0;
    // Counted from the record's first byte; the picture itself starts 4 bytes later, after
    // PictureSize.
    std::size_t pictureSizeOffset = 0;
    std::uint32_t pictureSize = 0;
    std::uint32_t frameKind = 0;
};

const std::string kPicture = "\xFF\xD8 not really a picture \xFF\xD9";

// One sample record of every accepted answer layout (command 0 aside: it takes the rest).
std::vector<Sample> AcceptedSamples() {
    // 28 opaque bytes that commands 24 to 30 append to the items of their shorter counterparts;
    // for example, 24 and 25 use item2 plus this tail.
    const Bytes tail = RecordWriter().Opaque(28);
    // Items of the list answers.
    const Bytes item1 = RecordWriter().Blocks(2);
    const Bytes item2 = RecordWriter().Opaque(24).Blocks(2);
    const Bytes item10 = RecordWriter().Opaque(20).Blocks(2);
    // Like item10 but with nine more blocks, the layout that commands 17 and 28 share.
    const Bytes item17 = RecordWriter().Opaque(20).Blocks(2 + 9);
    const Bytes kind1 = RecordWriter().Opaque(16).U32(1).Blocks(2);
    const Bytes kind2 = RecordWriter().Opaque(16).U32(2).Blocks(2).Opaque(4).Blocks(3);
    const Bytes kind4 = RecordWriter().Opaque(16).U32(4).Blocks(2).Blocks(1);
    // Command 23 items: a block, T, a block, and then, only when T is not zero, a pair count M
    // followed by M pairs of blocks.
    const Bytes single = RecordWriter().Blocks(1).U32(0).Blocks(1);                 // T = 0
    const Bytes pairs = RecordWriter().Blocks(1).U32(5).Blocks(1).U32(2).Blocks(4); // M = 2
    const Bytes noPairs = RecordWriter().Blocks(1).U32(1).Blocks(1).U32(0);         // M = 0

    std::vector<Sample> s;
    s.push_back({"1", RecordWriter(1).U32(2).Raw(item1).Raw(item1)});
    s.push_back({"1 without items", RecordWriter(1).U32(0)});
    for (std::uint16_t c : {2, 4})
        s.push_back({"2/4", RecordWriter(c).U32(2).Raw(item2).Raw(item2)});
    // Live frame: CamNumber, 16 opaque, a block, PictureSize, the picture, a block.
    s.push_back({"3",
                 RecordWriter(3)
                     .U32(5)
                     .Opaque(16)
                     .Block("abc")
                     .U32(kPicture.size())
                     .Raw(kPicture)
                     .Block("tail"),
                 5, 6 + 4 + 16 + 4 + 3, static_cast<std::uint32_t>(kPicture.size())});
    s.push_back({"7 kinds 1, 2, 4", RecordWriter(7).U32(3).Raw(kind1).Raw(kind2).Raw(kind4)});
    // Archive frame: Id, 36 opaque, FrameKind, 8 opaque, PictureSize, the picture.
    s.push_back(
        {"9", RecordWriter(9).U32(7).Opaque(36).U32(3).Opaque(8).U32(kPicture.size()).Raw(kPicture),
         7, 58, static_cast<std::uint32_t>(kPicture.size()), 3});
    // Offset 58 is the 6-byte record head, Id (4), 36 opaque bytes, FrameKind (4) and 8 opaque
    // bytes; kind 1 with a PictureSize of 0 ends the record right after that field.
    s.push_back({"9 kind 1 without picture",
                 RecordWriter(9).U32(8).Opaque(36).U32(1).Opaque(8).U32(0), 8, 58, 0, 1});
    for (std::uint16_t c : {10, 19, 21})
        s.push_back({"10/19/21", RecordWriter(c).U32(2).Raw(item10).Raw(item10)});
    s.push_back({"17 with 9 blocks more", RecordWriter(17).U32(2).Raw(item17).Raw(item17)});
    // Fixed-size records: 11 holds 8 opaque bytes, 12 adds two blocks after them, and 18 holds 16
    // opaque bytes.
    s.push_back({"11", RecordWriter(11).Opaque(8)});
    s.push_back({"12", RecordWriter(12).Opaque(8).Blocks(2)});
    s.push_back({"18", RecordWriter(18).Opaque(16)});
    // For commands 20 and 22, the leading U32 is what the reader reports as key.
    s.push_back({"20", RecordWriter(20).U32(2).Block("sound data"), 2});
    s.push_back({"22", RecordWriter(22).U32(9).Opaque(28).Block("journal"), 9});
    s.push_back(
        {"23 T = 0 and T != 0", RecordWriter(23).U32(3).Raw(single).Raw(pairs).Raw(noPairs)});
    for (std::uint16_t c : {24, 25})
        s.push_back({"24/25", RecordWriter(c).U32(2).Raw(item2 + tail).Raw(item2 + tail)});
    s.push_back(
        {"26", RecordWriter(26).U32(3).Raw(kind2 + tail).Raw(kind4 + tail).Raw(kind1 + tail)});
    for (std::uint16_t c : {27, 29, 30})
        s.push_back({"27/29/30", RecordWriter(c).U32(2).Raw(item10 + tail).Raw(item10 + tail)});
    s.push_back(
        {"28 with 9 blocks more", RecordWriter(28).U32(2).Raw(item17 + tail).Raw(item17 + tail)});
    return s;
}

// Offsets are absolute in the packet; every sample uses the writer's default requester, which must
// read back as 0x01020304.
void ExpectSample(const AnswerRecord& r, const Sample& s, std::size_t offset) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(r.offset, offset);
    EXPECT_EQ(r.size, s.record.size());
    EXPECT_EQ(r.command, GetU16(s.record, 0));
    EXPECT_EQ(r.requester, 0x01020304);
    EXPECT_EQ(r.key, s.key);
    EXPECT_EQ(r.pictureSizeOffset, s.pictureSizeOffset);
    EXPECT_EQ(r.pictureSize, s.pictureSize);
    EXPECT_EQ(r.frameKind, s.frameKind);
}

} // namespace

TEST(AnswerReader, EveryLayoutEndsWhereItsRecordEnds) {
    const auto samples = AcceptedSamples();
    // All records in one packet: a layout read one byte off would shift every later record.
    Bytes all;
    for (const auto& s : samples)
        all += s.record;
    // Command 0 takes everything up to the check byte, so the bytes after its command are never
    // parsed.
    const Bytes last = RecordWriter(0).Raw("\x01\x00 whatever follows");
    const Bytes packet = SealedAnswer({all, last});
    ASSERT_TRUE(VerifyPacket(packet));

    // Starts as Malformed so that the check below sees WalkAnswers overwrite it.
    RecordStop stop = RecordStop::Malformed;
    const auto records = WalkAnswers(packet, &stop);
    EXPECT_EQ(stop, RecordStop::None);
    ASSERT_EQ(records.size(), samples.size() + 1);
    // The first record follows the 12-byte packet head.
    std::size_t offset = 12;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ExpectSample(records[i], samples[i], offset);
        offset += samples[i].record.size();
    }
    EXPECT_EQ(records.back().command, 0);
    EXPECT_EQ(records.back().offset, offset);
    EXPECT_EQ(records.back().size, last.size()); // command 0 takes everything to the check byte
    EXPECT_EQ(offset + last.size(), packet.size() - 1);

    // The picture fields point at the picture itself.
    const AnswerRecord& frame = records[4];
    ASSERT_EQ(frame.command, 3);
    EXPECT_EQ(packet.substr(frame.offset + frame.pictureSizeOffset + 4, frame.pictureSize),
              kPicture);
}

TEST(AnswerReader, ARecordOneByteShortIsMalformed) {
    for (const auto& s : AcceptedSamples()) {
        SCOPED_TRACE(s.name);
        const Bytes packet = SealedAnswer({s.record});
        // Read alone at its exact size, the record is accepted; one byte less is Malformed, yet
        // the command is still reported.
        const RecordRead whole = ReadAnswerRecord(packet, 12, s.record.size());
        ASSERT_TRUE(whole.record);
        EXPECT_EQ(whole.stop, RecordStop::None);
        EXPECT_EQ(whole.record->size, s.record.size());
        const RecordRead cut = ReadAnswerRecord(packet, 12, s.record.size() - 1);
        EXPECT_FALSE(cut.record);
        EXPECT_EQ(cut.stop, RecordStop::Malformed);
        EXPECT_EQ(cut.command, GetU16(s.record, 0));
    }
}

// A good command 11 record comes first, so each case also checks that records read before the
// fault are kept.
TEST(AnswerReader, MalformedRecordsEndTheWalk) {
    const Bytes good = RecordWriter(11).Opaque(8);
    struct Case {
        const char* name;
        Bytes bad;
    } cases[] = {
        {"item count 2^31", RecordWriter(1).U32(0x80000000u).Blocks(2)},
        {"item count 2^32-1", RecordWriter(1).U32(0xFFFFFFFFu)},
        {"more items than bytes", RecordWriter(1).U32(0x7FFFFFFFu).Blocks(2)},
        {"block past the end", RecordWriter(1).U32(1).Block("ab").U32(100).Raw("xyz")},
        {"block count of 4 GiB", RecordWriter(12).Opaque(8).U32(0xFFFFFFFFu)},
        {"block count cut", RecordWriter(12).Opaque(8).Raw("\x01\x00")},
        {"fixed group past the end", RecordWriter(18).Opaque(15)},
        {"opaque item group past the end", RecordWriter(24).U32(1).Opaque(24).Blocks(2).Opaque(27)},
        {"picture past the end", RecordWriter(3).U32(1).Opaque(16).Block("").U32(1000).Raw("ab")},
        {"picture of 4 GiB", RecordWriter(3).U32(1).Opaque(16).Block("").U32(0xFFFFFFFFu)},
        {"archive picture past the end",
         RecordWriter(9).U32(1).Opaque(36).U32(2).Opaque(8).U32(50).Raw("ab")},
        {"archive kind 1 bytes past the end",
         RecordWriter(9).U32(1).Opaque(36).U32(1).Opaque(8).U32(3).Raw("ab")},
        {"pair count 2^31",
         RecordWriter(23).U32(1).Blocks(1).U32(1).Blocks(1).U32(0x80000000u).Blocks(2)},
        {"more pairs than bytes", RecordWriter(23).U32(1).Blocks(1).U32(1).Blocks(1).U32(5)},
        {"kind 2 extras missing", RecordWriter(7).U32(1).Opaque(16).U32(2).Blocks(2)},
        {"record head cut", Bytes("\x01\x00\x00", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordStop stop = RecordStop::None;
        const auto records = WalkAnswers(SealedAnswer({good, c.bad}), &stop);
        EXPECT_EQ(stop, RecordStop::Malformed);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].command, 11);
    }
}

TEST(AnswerReader, UnknownCommandStopsTheWalk) {
    const Bytes list = RecordWriter(1).U32(1).Blocks(2);
    // Command 6 is not accepted, so the walk stops at it and never reaches the second list record.
    const Bytes six = RecordWriter(6).Opaque(8);
    RecordStop stop = RecordStop::None;
    const auto records = WalkAnswers(SealedAnswer({list, six, list}), &stop);
    EXPECT_EQ(stop, RecordStop::UnknownCommand);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, 1);

    const Bytes packet = SealedAnswer({six});
    const RecordRead read = ReadAnswerRecord(packet, 12, six.size());
    EXPECT_EQ(read.stop, RecordStop::UnknownCommand);
    EXPECT_EQ(read.command, 6);

    // Every 16-bit command is checked; the accepted set is 0 to 4, 7, 9 to 12 and 17 to 30.
    for (unsigned command = 0; command <= 0xFFFF; ++command) {
        const bool accepted = command <= 4 || command == 7 || (command >= 9 && command <= 12) ||
                              (command >= 17 && command <= 30);
        ASSERT_EQ(IsAcceptedAnswer(static_cast<std::uint16_t>(command)), accepted) << command;
    }
}

TEST(AnswerReader, RangesOutsideThePacket) {
    const Bytes record = RecordWriter(11).Opaque(8);
    const Bytes packet = SealedAnswer({record});
    // A size that runs onto or past the check byte, a start past the packet and a size of zero are
    // all Malformed.
    EXPECT_EQ(ReadAnswerRecord(packet, 12, packet.size()).stop, RecordStop::Malformed);
    EXPECT_EQ(ReadAnswerRecord(packet, packet.size() + 1, 0).stop, RecordStop::Malformed);
    EXPECT_EQ(ReadAnswerRecord(packet, 12, 0).stop, RecordStop::Malformed);

    RecordStop stop = RecordStop::None;
    Bytes claimsMore = packet;
    // A Length larger than the bytes held yields no records and Malformed; a buffer shorter than
    // the head yields no records with stop None.
    SetU32(claimsMore, 0, static_cast<std::uint32_t>(packet.size() + 10));
    EXPECT_TRUE(WalkAnswers(claimsMore, &stop).empty());
    EXPECT_EQ(stop, RecordStop::Malformed);
    EXPECT_TRUE(WalkAnswers(packet.substr(0, 5), &stop).empty());
    EXPECT_EQ(stop, RecordStop::None);
}
