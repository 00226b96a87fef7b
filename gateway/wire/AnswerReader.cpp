/*
 * Measures each answer record of a verified packet so the records packed back to back can be told
 * apart. ReadAnswerRecord checks the range and the command, then ReadPayload walks that command's
 * layout through a RecordCursor, which refuses any read past the bytes left; SkipItems,
 * SkipKindItem and SkipPairItem cover the repeated item layouts. WalkAnswers chains the reads,
 * advancing by each record's size until the Length field's bytes are used up or a record fails.
 */
#include "gateway/wire/AnswerReader.h"

#include "gateway/wire/Packet.h"
#include "platform/Bytes.h"

namespace pellmar {

namespace {

constexpr std::uint64_t kFieldSize = 4;
constexpr std::uint64_t kBlockCountSize = 4;
// Opaque groups of the answer layouts.
constexpr std::uint64_t kFrameOpaque = 16;      // command 3, after CamNumber
constexpr std::uint64_t kArchiveOpaque = 36;    // command 9, after Id
constexpr std::uint64_t kArchiveKindOpaque = 8; // command 9, after FrameKind
constexpr std::uint64_t kStatusOpaque = 8;      // commands 11, 12
constexpr std::uint64_t kStateOpaque = 16;      // command 18
constexpr std::uint64_t kJournalOpaque = 28;    // command 22, after Id
constexpr std::uint64_t kTailOpaque = 28;       // commands 24 to 30, at each item's end
constexpr std::uint64_t kItem2Opaque = 24;      // commands 2, 4, 24, 25
constexpr std::uint64_t kItem7Opaque = 16;      // commands 7, 26, before the kind
constexpr std::uint64_t kItem7Kind2Opaque = 4;  // commands 7, 26, kind 2
constexpr std::uint64_t kItem10Opaque = 20;     // commands 10, 17, 19, 21, 27 to 30
constexpr int kExtraBlocks = 9;                 // commands 17, 28, per item

// Reads a record's fields in order while keeping count of the record bytes left. Every read
// checks against what is left first, so no size from the wire can carry it past the end.
class RecordCursor {
public:
    RecordCursor(std::string_view packet, std::size_t at, std::uint64_t left)
        : packet(packet), at(at), left(left) {}

    bool Skip(std::uint64_t n) {
        if (n > left)
            return false;
        at += static_cast<std::size_t>(n);
        left -= n;
        return true;
    }
    bool ReadU32(std::uint32_t& value) {
        if (left < kFieldSize)
            return false;
        // The range is known to hold the field, so the Skip below cannot fail.
        value = GetU32(packet, at);
        return Skip(kFieldSize);
    }
    bool SkipBlocks(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            std::uint32_t size = 0;
            if (!ReadU32(size) || !Skip(size))
                return false;
        }
        return true;
    }
    // A count of items, each at least `minItemSize` bytes long: too many for what is left is
    // malformed at once rather than after walking them.
    bool ReadCount(std::uint32_t& count, std::uint64_t minItemSize) {
        return ReadU32(count) && count <= kMaxItemCount &&
               static_cast<std::uint64_t>(count) * minItemSize <= left;
    }
    std::size_t Offset() const { return at; }
    std::uint64_t Left() const { return left; }

private:
    std::string_view packet;
    std::size_t at;
    std::uint64_t left;
};

// Per item of commands 7 and 26: 16 opaque bytes, a kind, 2 blocks, and kind-dependent extras.
bool SkipKindItem(RecordCursor& c) {
    std::uint32_t kind = 0;
    if (!c.Skip(kItem7Opaque) || !c.ReadU32(kind) || !c.SkipBlocks(2))
        return false;
    if (kind == 2)
        return c.Skip(kItem7Kind2Opaque) && c.SkipBlocks(3);
    if (kind == 4)
        return c.SkipBlocks(1);
    return true;
}

// Per item of command 23: a block and a kind T; T = 0: one block; otherwise a block and M
// pairs of blocks.
bool SkipPairItem(RecordCursor& c) {
    std::uint32_t kind = 0;
    if (!c.SkipBlocks(1) || !c.ReadU32(kind) || !c.SkipBlocks(1))
        return false;
    if (kind == 0)
        return true;
    std::uint32_t pairs = 0;
    if (!c.ReadCount(pairs, 2 * kBlockCountSize))
        return false;
    for (std::uint32_t i = 0; i < pairs; ++i)
        if (!c.SkipBlocks(2))
            return false;
    return true;
}

// Item layouts of the list answers.
template <class SkipItem>
bool SkipItems(RecordCursor& c, std::uint64_t minItemSize, SkipItem skipItem) {
    std::uint32_t count = 0;
    if (!c.ReadCount(count, minItemSize))
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!skipItem(c))
            return false;
    return true;
}

// Reads the payload of an accepted command; fills the interpreted fields of `record`.
bool ReadPayload(RecordCursor& c, AnswerRecord& record) {
    // Offsets stored in the record are relative to its Command field, the form RewriteFrameRecord
    // expects.
    const std::size_t start = record.offset;
    switch (record.command) {
    case 0:
        // Command 0 has no layout of its own and takes every record byte left in the packet.
        return c.Skip(c.Left());
    case 1:
        return SkipItems(c, 2 * kBlockCountSize, [](RecordCursor& i) { return i.SkipBlocks(2); });
    case 2:
    case 4:
        return SkipItems(c, kItem2Opaque + 2 * kBlockCountSize,
                         [](RecordCursor& i) { return i.Skip(kItem2Opaque) && i.SkipBlocks(2); });
    case 3:
        if (!c.ReadU32(record.key) || !c.Skip(kFrameOpaque) || !c.SkipBlocks(1))
            return false;
        // The field lies at kRecordHeadSize + 4 + 16 + 4 + the first block's byte count.
        record.pictureSizeOffset = c.Offset() - start;
        return c.ReadU32(record.pictureSize) && c.Skip(record.pictureSize) && c.SkipBlocks(1);
    case 7:
        return SkipItems(c, kItem7Opaque + kFieldSize + 2 * kBlockCountSize, SkipKindItem);
    case 9:
        if (!c.ReadU32(record.key) || !c.Skip(kArchiveOpaque) || !c.ReadU32(record.frameKind) ||
            !c.Skip(kArchiveKindOpaque))
            return false;
        // A fixed place here: kRecordHeadSize + 4 + 36 + 4 + 8 = kRecordHeadSize + 52.
        record.pictureSizeOffset = c.Offset() - start;
        return c.ReadU32(record.pictureSize) && c.Skip(record.pictureSize);
    case 10:
    case 17:
    case 19:
    case 21: {
        // Command 17 items carry 11 blocks, so an item needs at least 20 + 44 = 64 bytes; the
        // others need 28.
        const int blocks = record.command == 17 ? 2 + kExtraBlocks : 2;
        return SkipItems(c, kItem10Opaque + blocks * kBlockCountSize, [blocks](RecordCursor& i) {
            return i.Skip(kItem10Opaque) && i.SkipBlocks(blocks);
        });
    }
    case 11:
        return c.Skip(kStatusOpaque);
    case 12:
        return c.Skip(kStatusOpaque) && c.SkipBlocks(2);
    case 18:
        return c.Skip(kStateOpaque);
    case 20:
        return c.ReadU32(record.key) && c.SkipBlocks(1);
    case 22:
        return c.ReadU32(record.key) && c.Skip(kJournalOpaque) && c.SkipBlocks(1);
    case 23:
        return SkipItems(c, 3 * kFieldSize, SkipPairItem);
    case 24:
    case 25:
        return SkipItems(c, kItem2Opaque + 2 * kBlockCountSize + kTailOpaque, [](RecordCursor& i) {
            return i.Skip(kItem2Opaque) && i.SkipBlocks(2) && i.Skip(kTailOpaque);
        });
    case 26:
        return SkipItems(c, kItem7Opaque + kFieldSize + 2 * kBlockCountSize + kTailOpaque,
                         [](RecordCursor& i) { return SkipKindItem(i) && i.Skip(kTailOpaque); });
    case 27:
    case 28:
    case 29:
    case 30: {
        // Command 28 items need at least 20 + 44 + 28 = 92 bytes, the other three 20 + 8 + 28 =
        // 56.
        const int blocks = record.command == 28 ? 2 + kExtraBlocks : 2;
        return SkipItems(
            c, kItem10Opaque + blocks * kBlockCountSize + kTailOpaque, [blocks](RecordCursor& i) {
                return i.Skip(kItem10Opaque) && i.SkipBlocks(blocks) && i.Skip(kTailOpaque);
            });
    }
    default:
        return false;
    }
}

} // namespace

bool IsAcceptedAnswer(std::uint16_t command) {
    switch (command) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
        return true;
    default:
        // 5, 6, 8 and 13 to 16 are refused.
        return command >= 17 && command <= 30;
    }
}

RecordRead ReadAnswerRecord(std::string_view packet, std::size_t offset, std::size_t bytesLeft) {
    // The second test subtracts only after the first has shown offset is within the packet. A head
    // that does not fit leaves command empty.
    if (offset > packet.size() || bytesLeft > packet.size() - offset || bytesLeft < kRecordHeadSize)
        return {std::nullopt, RecordStop::Malformed};
    AnswerRecord record{};
    record.offset = offset;
    record.command = GetU16(packet, offset);
    record.requester = static_cast<std::int32_t>(GetU32(packet, offset + 2));
    if (!IsAcceptedAnswer(record.command))
        return {std::nullopt, RecordStop::UnknownCommand, record.command};

    RecordCursor cursor(packet, offset + kRecordHeadSize, bytesLeft - kRecordHeadSize);
    if (!ReadPayload(cursor, record))
        return {std::nullopt, RecordStop::Malformed, record.command};
    // The cursor never passes bytesLeft, so size is at most bytesLeft and at least the head size.
    record.size = cursor.Offset() - offset;
    return {record, RecordStop::None, record.command};
}

std::vector<AnswerRecord> WalkAnswers(std::string_view verifiedPacket, RecordStop* stop) {
    std::vector<AnswerRecord> records;
    RecordStop why = RecordStop::None;
    const std::uint32_t length =
        verifiedPacket.size() >= kMinPacketLength ? GetU32(verifiedPacket, kLengthOffset) : 0;
    if (length > verifiedPacket.size())
        why = RecordStop::Malformed;
    else if (length >= kMinPacketLength) {
        std::size_t offset = kPacketHeadSize;
        // A Length of exactly kMinPacketLength gives no record bytes, so the loop does not run.
        std::size_t left = length - kMinPacketLength;
        // Each record read consumes at least its head and no more than left, so the loop advances
        // on every pass and left never wraps.
        while (left != 0) {
            RecordRead read = ReadAnswerRecord(verifiedPacket, offset, left);
            if (!read.record) {
                // Records already read stay in the result; only the stop reason tells the caller
                // the walk ended early.
                why = read.stop;
                break;
            }
            records.push_back(*read.record);
            offset += read.record->size;
            left -= read.record->size;
        }
    }
    if (stop)
        *stop = why;
    return records;
}

} // namespace pellmar
