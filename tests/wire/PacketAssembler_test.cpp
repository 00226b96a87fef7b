#include "gateway/wire/PacketAssembler.h"

#include "gateway/wire/Packet.h"
#include "support/Records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace pellmar {
namespace {

using test::RecordWriter;
using test::SealedAnswer;

// A verified packet that can be told apart by `n` (a status record with n as requester and
// n bytes of filler in a list answer, so sizes differ too).
Bytes GoodPacket(std::uint32_t n) {
    Bytes filler(n % 300, static_cast<char>(0xA5)); // marker bytes inside a packet are data
    return SealedAnswer({RecordWriter(11, static_cast<std::int32_t>(n)).Opaque(8).Get(),
                         RecordWriter(1, 0).U32(1).Block(filler).Block("x").Get()});
}

// A head whose Length is `length`, with its marker, nothing more.
Bytes Head(std::uint32_t length) {
    Bytes head;
    PutU32(head, length);
    PutU32(head, kPacketMagic);
    return head;
}

class Collector {
public:
    PacketAssembler assembler;
    std::vector<Bytes> packets;

    void Feed(std::string_view chunk) {
        assembler.Feed(chunk, [this](std::string_view p) { packets.emplace_back(p); });
    }

    // As a socket read does: into the assembler's room, at most what fits. Returns how many
    // bytes were taken.
    std::size_t Read(std::string_view chunk) {
        const auto room = assembler.Room(1);
        const std::size_t n = std::min(chunk.size(), room.size());
        std::copy_n(chunk.data(), n, room.data());
        assembler.Commit(n, [this](std::string_view p) { packets.emplace_back(p); });
        return n;
    }
};

TEST(PacketAssembler, DeliversWholePacketsInOrderHoweverTheReadsCutThem) {
    const Bytes a = GoodPacket(1), b = GoodPacket(2);
    {
        Collector c; // two packets in one read
        c.Feed(a + b);
        EXPECT_EQ(c.packets, (std::vector<Bytes>{a, b}));
        EXPECT_EQ(c.assembler.Buffered(), 0u);
    }
    {
        Collector c; // one packet over three reads: delivered at the third
        c.Feed(std::string_view(a).substr(0, 5));
        c.Feed(std::string_view(a).substr(5, 20));
        EXPECT_TRUE(c.packets.empty());
        c.Feed(std::string_view(a).substr(25));
        EXPECT_EQ(c.packets, std::vector<Bytes>{a});
    }
    {
        Collector c; // a short tail after a packet is kept for the next read
        c.Feed(a + b.substr(0, 5));
        EXPECT_EQ(c.packets, std::vector<Bytes>{a});
        EXPECT_EQ(c.assembler.Buffered(), 5u);
        c.Feed(b.substr(5));
        EXPECT_EQ(c.packets, (std::vector<Bytes>{a, b}));
    }
    {
        Collector c; // the marker itself split between two reads
        c.Feed("zz" + b.substr(0, 6));
        c.Feed(b.substr(6));
        EXPECT_EQ(c.packets, std::vector<Bytes>{b});
    }
}

TEST(PacketAssembler, SkipsStrayBytesAndDropsPacketsThatFailTheCheck) {
    const Bytes a = GoodPacket(1), b = GoodPacket(2);
    Bytes bad = GoodPacket(3);
    bad.back() = static_cast<char>(bad.back() ^ 0x01);
    Bytes longer = GoodPacket(4);
    SetU32(longer, kLengthOffset,
           static_cast<std::uint32_t>(longer.size() - 1)); // Length off by one

    Collector c;
    c.Feed("\x01\x02\x03" + a + bad + b + longer + a);
    // `longer` is cut one byte short: its last byte becomes a stray byte before the next start.
    EXPECT_EQ(c.packets, (std::vector<Bytes>{a, b, a}));
    EXPECT_EQ(c.assembler.DroppedPackets(), 2u);
    EXPECT_EQ(c.assembler.SkippedBytes(), 4u);
}

TEST(PacketAssembler, PacketWithoutRecordsIsDelivered) {
    const Bytes empty = test::Hex({0x0D, 0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0xC3});
    Collector c;
    c.Feed(empty);
    EXPECT_EQ(c.packets, std::vector<Bytes>{empty});
}

TEST(PacketAssembler, HeadsThatCannotBeCollectedAreDroppedAfterTheirMarker) {
    const Bytes good = GoodPacket(7);
    const std::uint32_t lengths[] = {0, 12, 0x80000000u, 0xFFFFFFFFu, kMaxPacketLength + 1};
    for (std::uint32_t length : lengths) {
        Collector c;
        // The good packet starts right after the bad head's marker, where the bad head's
        // Reserved field would lie: the search must resume there, not after 12 bytes.
        c.Feed(Head(length) + good);
        EXPECT_EQ(c.packets, std::vector<Bytes>{good}) << "Length " << length;
        EXPECT_EQ(c.assembler.DroppedHeads(), 1u);
    }
    Collector largest; // 64 MiB itself is collected: it waits for the rest
    largest.Feed(Head(kMaxPacketLength) + Bytes(4, '\0'));
    EXPECT_EQ(largest.assembler.DroppedHeads(), 0u);
    EXPECT_EQ(largest.assembler.Buffered(), 12u);
}

TEST(PacketAssembler, ResetForgetsAPartlyCollectedPacket) {
    const Bytes a = GoodPacket(1), b = GoodPacket(2);
    Collector c;
    c.Feed(a.substr(0, a.size() - 1));
    c.assembler.Reset();
    c.Feed(a.substr(a.size() - 1) + b);
    EXPECT_EQ(c.packets, std::vector<Bytes>{b});
}

TEST(PacketAssembler, PacketsAfterOneWhoseHandlerThrewComeWithTheNextRead) {
    const Bytes a = GoodPacket(1), b = GoodPacket(2);
    PacketAssembler assembler;
    std::vector<Bytes> got;
    auto throwOnFirst = [&](std::string_view p) {
        got.emplace_back(p);
        if (got.size() == 1)
            throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(assembler.Feed(a + b, throwOnFirst), std::runtime_error);
    assembler.Feed({}, throwOnFirst);
    EXPECT_EQ(got, (std::vector<Bytes>{a, b}));
}

TEST(PacketAssembler, RandomSplitsOfAStreamWithGarbageDeliverEveryGoodPacketOnce) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> garbageByte(0, 0xA4); // never a marker byte
    std::uniform_int_distribution<int> choice(0, 9);
    Bytes stream;
    std::vector<Bytes> expected;
    for (std::uint32_t n = 0; n < 400; ++n) {
        switch (choice(random)) {
        case 0: // stray bytes
            for (int i = choice(random) + 1; i > 0; --i)
                stream += static_cast<char>(garbageByte(random));
            break;
        case 1: { // a packet with a wrong check byte
            Bytes bad = GoodPacket(100000 + n);
            bad.back() = static_cast<char>(bad.back() ^ 0x40);
            stream += bad;
            break;
        }
        case 2: // a head that cannot be collected
            stream += Head(choice(random) < 5 ? 0 : 0x80000000u | n);
            break;
        default:
            break;
        }
        expected.push_back(GoodPacket(n));
        stream += expected.back();
    }
    for (int round = 0; round < 20; ++round) {
        Collector c;
        std::size_t at = 0;
        std::uniform_int_distribution<std::size_t> piece(1, round < 10 ? 16 : 700);
        while (at < stream.size()) {
            const std::size_t n = std::min(piece(random), stream.size() - at);
            c.Feed(std::string_view(stream).substr(at, n));
            at += n;
        }
        ASSERT_EQ(c.packets, expected) << "round " << round;
    }
    for (int round = 0; round < 10; ++round) { // the same reads straight into the room
        Collector c;
        std::size_t at = 0;
        std::uniform_int_distribution<std::size_t> piece(1, round < 5 ? 16 : 700);
        while (at < stream.size())
            at += c.Read(std::string_view(stream).substr(at, piece(random)));
        ASSERT_EQ(c.packets, expected) << "round " << round;
    }
}

TEST(PacketAssembler, ALargePacketIsReceivedInPlaceOnceItsHeadHasArrived) {
    const Bytes small = GoodPacket(3);
    const Bytes large = SealedAnswer({RecordWriter(1, 0).U32(1).Block(Bytes(3'000'000, 'p')).Get()});
    const Bytes stream = small + large + small;
    Collector c;
    std::vector<const char*> seenAt;
    std::size_t at = 0;
    const char* largeStart = nullptr;
    while (at < stream.size()) {
        const auto room = c.assembler.Room(64);
        if (at > small.size() + kPacketHeadSize && at < small.size() + large.size()) {
            // The head of the large packet is held: the room takes all of its rest.
            ASSERT_GE(room.size(), small.size() + large.size() - at);
            if (!largeStart)
                largeStart = room.data() - (at - small.size());
            EXPECT_EQ(room.data(), largeStart + (at - small.size())) << "the packet was moved";
        }
        const std::size_t n = std::min<std::size_t>({room.size(), stream.size() - at, 40'000});
        std::copy_n(stream.data() + at, n, room.data());
        c.assembler.Commit(n, [&](std::string_view p) {
            c.packets.emplace_back(p);
            seenAt.push_back(p.data());
        });
        at += n;
    }
    ASSERT_EQ(c.packets, (std::vector<Bytes>{small, large, small}));
    EXPECT_EQ(seenAt[1], largeStart) << "delivered from where it was received";
}

} // namespace
} // namespace pellmar
