/*
 * Checks update bundles. BuildUpdateBundle lays out files as a 4-byte file count followed, per
 * file, by a counted name and counted contents. ChunkBundle cuts that into pieces of at most
 * 100000 bytes, sent as commands 13, 14 and 15. ParseUpdateBundle reverses the layout, throwing on
 * anything cut, overlong or named with something other than a bare file name; a round trip through
 * sealed chunk packets must give back the same files.
 */
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "gateway/wire/UpdateBundle.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace pellmar;

// Worked counts: 250000 bytes become 100000 + 100000 + 50000 as 13, 14, 15; a bundle that fits one
// chunk is a lone 13; 400001 bytes need three 14s between the first chunk and a 1-byte last.
TEST(UpdateBundle, ChunkingBySize) {
    struct Case {
        std::size_t size;
        std::vector<std::uint16_t> commands;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {4, {13}, {4}},
        {100000, {13}, {100000}},
        {100001, {13, 15}, {100000, 1}},
        {200000, {13, 15}, {100000, 100000}},
        {250000, {13, 14, 15}, {100000, 100000, 50000}},
        {400001, {13, 14, 14, 14, 15}, {100000, 100000, 100000, 100000, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes bundle(c.size, '\0');
        for (std::size_t i = 0; i < bundle.size(); ++i)
            bundle[i] = static_cast<char>(i * 7);
        const auto chunks = ChunkBundle(bundle);
        ASSERT_EQ(chunks.size(), c.commands.size());
        Bytes joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].command, c.commands[i]);
            // Only the first chunk carries the number of chunks; the others hold zero.
            EXPECT_EQ(chunks[i].chunkCount, i == 0 ? chunks.size() : 0u);
            EXPECT_EQ(chunks[i].bytes.size(), c.sizes[i]);
            joined += chunks[i].bytes;
        }
        EXPECT_EQ(joined, bundle);
    }
    EXPECT_THROW(ChunkBundle(""), std::invalid_argument);
}

TEST(UpdateBundle, RoundTripThroughChunkPackets) {
    const std::vector<BundleFile> files = {
        {"veltor.exe", Bytes(150000, '\x90')},
        {ToCp1251("отчёт.txt"), "строка"},
        {"empty.dat", ""},
    };
    const Bytes bundle = BuildUpdateBundle(files);
    // The Cyrillic name is 9 bytes once converted, while the contents stay UTF-8 at 12 bytes,
    // since only the name passes through ToCp1251; the empty file still takes 8 bytes for its two
    // counts.
    ASSERT_EQ(bundle.size(), 4 + (8 + 10 + 150000) + (8 + 9 + 12) + (8 + 9));
    EXPECT_EQ(GetU32(bundle, 0), 3u);
    EXPECT_EQ(GetU32(bundle, 4), 10u);
    EXPECT_EQ(bundle.substr(8, 10), "veltor.exe");
    EXPECT_EQ(GetU32(bundle, 18), 150000u);

    // What the link carries and the simulator puts together again.
    Bytes reassembled;
    for (const BundleChunk& chunk : ChunkBundle(bundle)) {
        Bytes packet = BuildChunkRequest(chunk.command, chunk.chunkCount, chunk.bytes);
        SealPacket(packet);
        const auto view = ParseRequest(packet);
        ASSERT_TRUE(view);
        // Command 13's payload starts with the chunk count and the size, 8 bytes, and the others
        // start with the size alone, 4 bytes; the rest joins back into the bundle.
        reassembled += view->payload.substr(view->command == 13 ? 8 : 4);
    }
    EXPECT_EQ(ParseUpdateBundle(reassembled), files);

    // No files give just a zero count, and four zero bytes parse to an empty list.
    EXPECT_EQ(BuildUpdateBundle({}), Bytes(4, '\0'));
    EXPECT_TRUE(ParseUpdateBundle(Bytes(4, '\0')).empty());
}

TEST(UpdateBundle, TheUploadExample) {
    // Two files of 150000 and 60000 bytes with names of 5 and 6 characters.
    const Bytes bundle =
        BuildUpdateBundle({{"a.bin", Bytes(150000, 'a')}, {"bb.bin", Bytes(60000, 'b')}});
    // 4 + (4 + 5 + 4 + 150000) + (4 + 6 + 4 + 60000) = 210031 bytes: two full chunks and a last
    // one of 10031.
    EXPECT_EQ(bundle.size(), 4u + (4 + 5 + 4 + 150000) + (4 + 6 + 4 + 60000));
    const auto chunks = ChunkBundle(bundle);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].command, 13);
    EXPECT_EQ(chunks[0].chunkCount, 3u);
    EXPECT_EQ(chunks[1].command, 14);
    EXPECT_EQ(chunks[2].command, 15);
    EXPECT_EQ(chunks[2].bytes.size(), bundle.size() - 200000);
}

TEST(UpdateBundle, MalformedBundlesAreErrors) {
    const Bytes bundle = BuildUpdateBundle({{"a.txt", "hello"}, {"b.txt", "x"}});
    // Every prefix, down to zero bytes, must throw, as must a single stray byte after the last
    // file.
    for (std::size_t cut = 0; cut < bundle.size(); ++cut)
        EXPECT_THROW(ParseUpdateBundle(bundle.substr(0, cut)), std::runtime_error) << cut;
    EXPECT_THROW(ParseUpdateBundle(bundle + "z"), std::runtime_error);

    // A count of 0xFFFFFFFF in each of the three count places must throw the same error as a cut
    // bundle.
    Bytes hugeCount = bundle;
    SetU32(hugeCount, 0, 0xFFFFFFFFu);
    EXPECT_THROW(ParseUpdateBundle(hugeCount), std::runtime_error);
    Bytes hugeName = bundle;
    SetU32(hugeName, 4, 0xFFFFFFFFu);
    EXPECT_THROW(ParseUpdateBundle(hugeName), std::runtime_error);
    Bytes hugeSize = bundle;
    // Offset 13 is the first file's contents size: 4 for the file count, 4 for the name length and
    // 5 for "a.txt".
    SetU32(hugeSize, 4 + 4 + 5, 0xFFFFFFFFu);
    EXPECT_THROW(ParseUpdateBundle(hugeSize), std::runtime_error);
}

TEST(UpdateBundle, OnlyBareFileNames) {
    // The bundle is built by hand around each refused name, because BuildUpdateBundle itself
    // throws invalid_argument for it, so that ParseUpdateBundle's own check is reached.
    for (const char* name : {"", ".", "..", "../x", "dir/x", "..\\Pellmar.exe", "C:x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsBareFileName(name));
        EXPECT_THROW(BuildUpdateBundle({{name, "x"}}), std::invalid_argument);
        Bytes bundle;
        PutU32(bundle, 1);
        PutU32(bundle, static_cast<std::uint32_t>(std::string_view(name).size()));
        bundle += name;
        PutU32(bundle, 1);
        bundle += "x";
        EXPECT_THROW(ParseUpdateBundle(bundle), std::runtime_error);
    }
    EXPECT_FALSE(IsBareFileName(std::string_view("a\0b", 3)));
    // Dots are refused only as the whole name "." or "..", so "..hidden" passes, as does a CP1251
    // name.
    EXPECT_TRUE(IsBareFileName("..hidden"));
    EXPECT_TRUE(IsBareFileName(ToCp1251("отчёт.txt")));
}
