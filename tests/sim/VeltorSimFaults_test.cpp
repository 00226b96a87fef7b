// Each fault option of the simulator produces what it says, seen from a raw client.
#include "gateway/media/JpegCodec.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "sim/SimClientHelpers.h"
#include "support/TempDir.h"
#include "tools/veltor-sim/AnswerRecords.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

using namespace pellmar;
using namespace pellmar::test;
using namespace std::chrono_literals;

namespace {

// Port 0 is set and the tests connect to `sim.Port()`; small 64x48 frames keep the encoding work
// low, and `choose` switches on the fault under test.
template <class Choose> SimOptions WithFaults(Choose choose) {
    SimOptions o;
    o.port = 0;
    o.width = 64;
    o.height = 48;
    choose(o);
    return o;
}

// Sends `count` pings-like status requests one after another, each with its own requester,
// and collects the packets that arrive until all are answered or the wait runs out.
std::vector<ReceivedPacket> AskAndCollect(SimClient& client, int count, bool oneByOne) {
    std::vector<ReceivedPacket> packets;
    for (int i = 1; i <= count; ++i) {
        // Command 11 with requester `i`, so each answer can be matched to its request.
        client.Send(BuildRequest(11, i));
        // One by one, each answer is awaited for up to 5 s; a missing answer only leaves the list
        // short, which the callers' size checks catch.
        if (oneByOne)
            if (auto packet = client.Next(5s))
                packets.push_back(std::move(*packet));
    }
    // Otherwise all requests go out first, and whatever arrives within 1500 ms is collected.
    if (!oneByOne)
        for (auto& packet : client.Collect(1500ms))
            packets.push_back(std::move(packet));
    return packets;
}

} // namespace

TEST(VeltorSimFaults, GarbageGoesBetweenPacketsThatStillVerify) {
    VeltorSim sim(WithFaults([](SimOptions& o) { o.garbage = true; }));
    sim.Start();
    SimClient client(sim.Port());
    const auto packets = AskAndCollect(client, 10, true);
    ASSERT_EQ(packets.size(), 10u);
    for (const ReceivedPacket& packet : packets) {
        EXPECT_TRUE(packet.verified);
        // Between 1 and 8 garbage bytes must come in front of each packet.
        EXPECT_GE(packet.strayBefore, 1u);
        EXPECT_LE(packet.strayBefore, 8u);
    }
}

TEST(VeltorSimFaults, EveryNthPacketCarriesABadCheckByte) {
    VeltorSim sim(WithFaults([](SimOptions& o) { o.badCheckEvery = 3; }));
    sim.Start();
    SimClient client(sim.Port());
    const auto packets = AskAndCollect(client, 12, true);
    ASSERT_EQ(packets.size(), 12u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // With every 3rd packet bad, packets 3, 6, 9 and 12 (indexes 2, 5, 8, 11) fail
        // verification.
        EXPECT_EQ(packets[i].verified, (i + 1) % 3 != 0) << i;
        // Only the check byte is wrong: the rest is a whole answer.
        Bytes mended = packets[i].bytes;
        // Drops the last byte, sets Length to the shortened size and seals again; WalkAll then
        // throws unless every record reads through.
        mended.pop_back();
        SetU32(mended, kLengthOffset, static_cast<std::uint32_t>(mended.size()));
        SealPacket(mended);
        // Requester `i + 1` also shows that the answers came back in request order.
        EXPECT_EQ(WalkAll(mended).at(0).requester, static_cast<std::int32_t>(i + 1));
    }
}

TEST(VeltorSimFaults, SplitPacketsArriveInPiecesAndReassemble) {
    VeltorSim sim(WithFaults([](SimOptions& o) { o.split = true; }));
    sim.Start();
    SimClient client(sim.Port());
    const auto packets = AskAndCollect(client, 10, true);
    ASSERT_EQ(packets.size(), 10u);
    int pieced = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_TRUE(packets[i].verified);
        EXPECT_EQ(WalkAll(packets[i].bytes).at(0).requester, static_cast<std::int32_t>(i + 1));
        // Two or more reads means the packet's pieces arrived separately.
        if (packets[i].reads >= 2)
            ++pieced;
    }
    // The pieces are written with pauses in between; a reader waiting for them sees most
    // packets arrive over several reads.
    EXPECT_GE(pieced, 5);
}

TEST(VeltorSimFaults, UnknownRecordsComeInPacketsOfTheirOwn) {
    VeltorSim sim(WithFaults([](SimOptions& o) { o.unknownRecords = true; }));
    sim.Start();
    SimClient client(sim.Port());
    // All 20 requests are sent before collecting, so the answers come back packed together with
    // the decoys.
    const auto packets = AskAndCollect(client, 20, false);
    int decoys = 0;
    std::multiset<std::int32_t> answered;
    for (const ReceivedPacket& packet : packets) {
        ASSERT_TRUE(packet.verified);
        RecordStop stop = RecordStop::None;
        const auto records = WalkAnswers(packet.bytes, &stop);
        if (stop == RecordStop::UnknownCommand) {
            // The unknown record leads; the good records behind it are never reached.
            EXPECT_TRUE(records.empty());
            // A decoy packet's first command is 6.
            EXPECT_EQ(GetU16(packet.bytes, kCommandOffset), 6);
            ++decoys;
            continue;
        }
        ASSERT_EQ(stop, RecordStop::None);
        for (const AnswerRecord& record : records)
            answered.insert(record.requester);
    }
    // 20 requests give 2 decoys, one in front of every 10th packet.
    EXPECT_EQ(decoys, 2); // in front of every 10th packet
    // Every answer still arrives once, in a packet of its own.
    EXPECT_EQ(answered.size(), 20u);
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(answered.count(i), 1u) << i;
}

TEST(VeltorSimFaults, SilentServerAcceptsAndNeverAnswers) {
    VeltorSim sim(WithFaults([](SimOptions& o) { o.silent = true; }));
    sim.Start();
    SimClient client(sim.Port());
    client.Send(BuildPing());
    client.Send(BuildRequest(1, 5));
    client.Send(BuildLiveVideoRequest(5, 1));
    client.Send(BuildRequest(kStateStreamCommand, 5));
    EXPECT_EQ(client.Collect(3s).size(), 0u);
    // Zero bytes means not even garbage or a partial packet was sent.
    EXPECT_EQ(client.BytesReceived(), 0u);
    // It still hears every request.
    EXPECT_EQ(sim.RequestCount(11), 1u);
    // The live video request counts under command 3.
    EXPECT_EQ(sim.RequestCount(3), 1u);

    // Silence can be switched off while running, and the same connection is then answered.
    sim.SetSilent(false);
    client.Send(BuildPing());
    EXPECT_TRUE(client.NextWith(11, 5s));
}

namespace {

template <class Done> bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms; at the deadline the condition is tested once more, so a condition met at
    // the last moment still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(VeltorSimFaults, DropsEveryConnectionOnItsScheduleAndServesTheNextOnes) {
    VeltorSim sim(WithFaults([](SimOptions& o) { o.dropEvery = 300ms; }));
    sim.Start();
    SimClient first(sim.Port());
    // The first client's connection must open and then be closed by the scheduled drop, without
    // any request.
    ASSERT_TRUE(WaitFor([&] { return sim.Counters().openConnections == 1; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return sim.Counters().openConnections == 0; }, 10s));
    EXPECT_GE(sim.Counters().drops, 1u);

    // A gateway that reconnects is served until the next drop.
    SimClient second(sim.Port());
    second.Send(BuildPing());
    EXPECT_TRUE(second.NextWith(11, 5s));
    const std::uint64_t drops = sim.Counters().drops;
    ASSERT_TRUE(WaitFor([&] { return sim.Counters().drops > drops; }, 10s));
    EXPECT_TRUE(WaitFor([&] { return sim.Counters().openConnections == 0; }, 10s));
    // Exactly two connections were seen, the dropped one and the reconnect.
    EXPECT_EQ(sim.Counters().connections, 2u);
}

TEST(VeltorSimFaults, ScheduledSilencePausesTheStreamsAndKeepsTheConnection) {
    VeltorSim sim(WithFaults([](SimOptions& o) {
        o.silenceEvery = 1000ms;
        o.silenceFor = 800ms;
    }));
    sim.Start();
    SimClient client(sim.Port());
    // Live video as the gateway asks for it: again and again, also while nobody answers.
    std::atomic<bool> asking{true};
    // Requests keep arriving during the silence, so stopping frames must come from the silence
    // itself, not from a lack of requests.
    std::thread asker([&] {
        while (asking) {
            client.Send(BuildLiveVideoRequest(1, 1));
            std::this_thread::sleep_for(100ms);
        }
    });
    const auto received = [&] { return sim.Counters().liveFrames; };
    ASSERT_TRUE(WaitFor([&] { return received() > 0; }, 10s));
    ASSERT_TRUE(WaitFor([&] { return sim.Silent(); }, 10s));
    // The first silence starts at about 1 s, and this check expects it to be the only one so far.
    EXPECT_EQ(sim.Counters().silences, 1u);
    std::this_thread::sleep_for(100ms); // a frame already on its way may still go out
    const std::uint64_t atSilence = received();
    std::uint64_t whileSilent = atSilence;
    // Tracks the frame count for as long as the silence lasts; it must stay at its value from just
    // after the silence began.
    for (std::uint64_t now = received(); sim.Silent(); now = received()) {
        whileSilent = now;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(whileSilent, atSilence) << "frames were sent while silent";
    // After the silence the stream comes back on the same connection.
    EXPECT_TRUE(WaitFor([&] { return received() > atSilence + 5; }, 10s));
    asking = false;
    asker.join();
    // One connection, still open and never dropped, shows that the silence kept the connection.
    EXPECT_EQ(sim.Counters().connections, 1u);
    EXPECT_EQ(sim.Counters().openConnections, 1u);
    EXPECT_EQ(sim.Counters().drops, 0u);
}

TEST(VeltorSimFaults, GivenPictureIsEveryLiveFrameAndMustBeAJpeg) {
    TempDir dir;
    Bitmap bitmap;
    bitmap.Resize(40, 30);
    // Filling with `i * 7` (wrapping at 256) gives a picture that is not uniform.
    for (std::size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes jpeg = JpegCodec().Encode(bitmap, 90);
    const auto file = dir.WriteFile("camera.jpg", jpeg);

    VeltorSim sim(WithFaults([&](SimOptions& o) { o.picture = file.string(); }));
    sim.Start();
    SimClient client(sim.Port());
    for (std::uint32_t camera : {1u, 2u})
        client.Send(BuildLiveVideoRequest(5, camera));
    int frames = 0;
    for (const auto& packet : client.Collect(1000ms))
        for (const AnswerRecord& record : WalkAll(packet.bytes))
            if (record.command == kSimLiveFrame) {
                ++frames;
                // The picture bytes follow the 4-byte size field, and they must equal the given
                // file byte for byte.
                EXPECT_EQ(packet.bytes.substr(record.offset + record.pictureSizeOffset + 4,
                                              record.pictureSize),
                          jpeg);
            }
    // Two cameras over 1 s must give at least 4 frames, all carrying the given picture.
    EXPECT_GE(frames, 4);

    // A file that is not a JPEG, and one cut in half, must both be refused.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"text.jpg", "not a picture"}, {"cut.jpg", jpeg.substr(0, jpeg.size() / 2)}}) {
        const std::string path = dir.WriteFile(name, bytes).string();
        VeltorSim refused(WithFaults([&](SimOptions& o) { o.picture = path; }));
        // The picture is checked by `Start`, not when the simulator is constructed.
        EXPECT_THROW(refused.Start(), UsageError) << name;
    }
    VeltorSim missing(
        WithFaults([&](SimOptions& o) { o.picture = (dir.Path() / "none.jpg").string(); }));
    // A picture path that does not exist is refused the same way.
    EXPECT_THROW(missing.Start(), UsageError);
}
