/*
 * Checks the request packets the wire builders produce. Each is a 12-byte head (total size, the
 * packet marker, a zero word) followed by one record: a 2-byte command, a 4-byte requester and
 * 4-byte fields. Once sealed, ParseRequest must give back the same command, requester and payload.
 * Update chunks carry their own counts and bytes, and ParseRequest must turn down any packet that
 * is not exactly one well-formed, sealed request record.
 */
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace pellmar;

namespace {

// One builder call with the command, requester and payload fields its packet must hold; an empty
// field list means the packet is only the 18 bytes of packet head and record head.
struct BuilderCase {
    const char* name;
    Bytes built;
    std::uint16_t command;
    std::int32_t requester;
    std::vector<std::uint32_t> fields; // the payload's 4-byte fields from offset 18
};

} // namespace

TEST(Requests, EveryBuilderLaysOutItsFields) {
    // The archive request's eleven values come back as fourteen fields, with a zero after the
    // ninth and two zeros at the end, so the packet is 18 + 14 × 4 = 74 bytes; the journal's six
    // values get three trailing zeros, 18 + 9 × 4 = 54.
    const ArchiveRequest archive{101, 7, 2, 2024, 12, 31, 23, 59, 58, 4, 3};
    const JournalRequest journal{202, 2023, 1, 9, 17, 2};
    const BuilderCase cases[] = {
        {"forwarded 7", BuildRequest(7, 0x11223344), 7, 0x11223344, {}},
        {"state stream", BuildRequest(18, -5), 18, -5, {}},
        {"ping", BuildPing(), 11, 0, {}},
        {"live video", BuildLiveVideoRequest(42, 9), 3, 42, {9}},
        {"control 5", BuildControlRequest(5, 43, 1, 2, 3), 5, 43, {1, 2, 3}},
        {"control 8, negative rights",
         BuildControlRequest(8, 44, 6, 0, -1),
         8,
         44,
         {6, 0, 0xFFFFFFFFu}},
        {"archive",
         BuildArchiveRequest(45, archive),
         9,
         45,
         {101, 7, 2, 2024, 12, 31, 23, 59, 58, 0, 4, 3, 0, 0}},
        {"answer stream", BuildAnswerStreamRequest(46, 77), 12, 46, {77}},
        {"live sound", BuildLiveSoundRequest(47, 2), 20, 47, {2}},
        {"journal", BuildJournalRequest(48, journal), 22, 48, {202, 2023, 1, 9, 17, 2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& p = c.built;
        // Every packet is 18 bytes plus 4 per field: a live video request with its one field is 22
        // bytes, and the size word at offset 0 counts all of them.
        ASSERT_EQ(p.size(), 18 + 4 * c.fields.size());
        EXPECT_EQ(GetU32(p, 0), p.size());
        EXPECT_EQ(GetU32(p, 4), kPacketMagic);
        EXPECT_EQ(GetU32(p, 8), 0u);
        EXPECT_EQ(GetU16(p, 12), c.command);
        // The requester is stored as its 32-bit two's-complement pattern, so -5 reads back as -5
        // through the cast; a right of -1 likewise shows as the field 0xFFFFFFFF.
        EXPECT_EQ(static_cast<std::int32_t>(GetU32(p, 14)), c.requester);
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_EQ(GetU32(p, 18 + 4 * i), c.fields[i]) << "field " << i;

        // The check goes onto a copy, so the unsealed bytes stay for comparison; the parsed
        // payload must equal everything from offset 18.
        Bytes sealed = p;
        SealPacket(sealed);
        const auto view = ParseRequest(sealed);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->command, c.command);
        EXPECT_EQ(view->requester, c.requester);
        EXPECT_EQ(view->payload, std::string_view(p).substr(18));
    }
    EXPECT_EQ(BuildArchiveRequest(1, archive).size(), 74u);
    EXPECT_EQ(BuildJournalRequest(1, journal).size(), 54u);
    EXPECT_EQ(BuildControlRequest(6, 1, 0, 0, 0).size(), 30u);
}

// Command 13 opens an update with the chunk count at 18, the chunk size at 22 and the bytes from
// 26, and its requester is zero; commands 14 and 15 hold only the size at 18 and the bytes from
// 22.
TEST(Requests, UpdateChunks) {
    const Bytes first = BuildChunkRequest(13, 3, "hello");
    ASSERT_EQ(first.size(), 26u + 5);
    EXPECT_EQ(GetU16(first, 12), 13);
    EXPECT_EQ(GetU32(first, 14), 0u);
    EXPECT_EQ(GetU32(first, 18), 3u);
    EXPECT_EQ(GetU32(first, 22), 5u);
    EXPECT_EQ(first.substr(26), "hello");

    for (std::uint16_t command : {14, 15}) {
        const Bytes next = BuildChunkRequest(command, 99, "abc");
        ASSERT_EQ(next.size(), 22u + 3);
        EXPECT_EQ(GetU16(next, 12), command);
        EXPECT_EQ(GetU32(next, 18), 3u);
        EXPECT_EQ(next.substr(22), "abc");
        Bytes sealed = next;
        SealPacket(sealed);
        const auto view = ParseRequest(sealed);
        ASSERT_TRUE(view);
        // After parsing, the payload still begins with the 4-byte size, so the chunk bytes start 4
        // bytes in.
        EXPECT_EQ(view->payload.substr(4), "abc");
    }
    // An empty last chunk is allowed and is just its 22-byte head, while command 12 is not a chunk
    // command and is refused.
    EXPECT_EQ(BuildChunkRequest(15, 0, "").size(), 22u);
    EXPECT_THROW(BuildChunkRequest(12, 1, "x"), std::invalid_argument);
}

TEST(Requests, ParseRefusesWhatIsNotOneRequestRecord) {
    auto sealed = [](Bytes packet) {
        SealPacket(packet);
        return packet;
    };
    // Each broken packet is sealed after it is altered, unless the damage is to the seal itself,
    // so only the one named fault can make ParseRequest refuse it.
    Bytes badCheck = sealed(BuildPing());
    badCheck.back() ^= 0x55;
    Bytes badMagic = BuildPing();
    badMagic[5] = 0;
    // A ChunkSize of 5 ahead of four bytes, and one of 0xFFFFFFFF, must both be refused.
    Bytes chunkSizeTooBig = BuildChunkRequest(13, 1, "abcd");
    SetU32(chunkSizeTooBig, 22, 5);
    Bytes chunkSizeHuge = BuildChunkRequest(14, 0, "abcd");
    SetU32(chunkSizeHuge, 18, 0xFFFFFFFFu);
    // BuildPacket puts the 12-byte head in front of a record, so taking each ping from offset 12
    // and joining two gives one packet holding two records.
    const Bytes twoPings = BuildPacket(BuildPing().substr(12) + BuildPing().substr(12));

    struct Case {
        const char* name;
        Bytes packet;
    } cases[] = {
        {"bad check byte", badCheck},
        {"bad marker", sealed(badMagic)},
        {"no record", sealed(BuildPacket(""))},
        {"record head cut", sealed(BuildPacket(std::string_view("\x0B\x00\x00", 3)))},
        {"unknown command", sealed(BuildRequest(99, 1))},
        {"command 3 without its camera", sealed(BuildRequest(3, 1))},
        {"two records", sealed(twoPings)},
        {"ChunkSize beyond the bytes", sealed(chunkSizeTooBig)},
        {"ChunkSize of 4 GiB", sealed(chunkSizeHuge)},
        {"chunk fields cut", sealed(BuildRequest(13, 0))},
        {"unsealed", BuildPing()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ParseRequest(c.packet)) << c.name;
}
