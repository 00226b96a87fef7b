// The sent moment and frame number that the simulator puts into the opaque bytes of every live
// frame: written into the record as built, read back from a whole record or its beginning, and
// stamped by a running simulator when the frame is written to the connection.
#include "gateway/wire/Requests.h"
#include "sim/SimClientHelpers.h"
#include "tools/veltor-sim/AnswerRecords.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <gtest/gtest.h>

#include <map>

using namespace pellmar;
using namespace pellmar::test;
using namespace std::chrono_literals;

TEST(LiveFrameStamp, SetsOnlyTheSentMomentOfLiveFramesAndReadsItBack) {
    const Bytes built = LiveFrameRecord(5, 2, 7, 1000, "picture bytes", "t");
    ASSERT_TRUE(ReadLiveFrameStamp(built));
    EXPECT_EQ(ReadLiveFrameStamp(built)->sentNanoseconds, 0u);
    EXPECT_EQ(ReadLiveFrameStamp(built)->frameNumber, 7u);

    Bytes stamped = built;
    const std::uint64_t moment = 0x0102030405060708u;
    ASSERT_TRUE(StampLiveFrame(stamped, moment));
    const auto read = ReadLiveFrameStamp(stamped);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sentNanoseconds, moment);
    EXPECT_EQ(read->frameNumber, 7u);
    // Only the eight bytes of the moment changed: camera, frame number and picture stay.
    EXPECT_EQ(stamped.substr(0, kLiveFrameSentOffset), built.substr(0, kLiveFrameSentOffset));
    EXPECT_EQ(stamped.substr(kLiveFrameSentOffset + 8), built.substr(kLiveFrameSentOffset + 8));
    EXPECT_EQ(GetU32(stamped, 6), 2u); // CamNumber

    // The beginning of a record that holds the fields is enough to read them.
    const auto head = ReadLiveFrameStamp(std::string_view(stamped).substr(0, kLiveFrameStampEnd));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->sentNanoseconds, moment);

    struct Case {
        const char* name;
        Bytes record;
    } others[] = {
        {"sound", SoundRecord(5, 2, Bytes(64, '\x11'))},
        {"status", StatusAnswer(5, 60)},
        {"live frame cut short", built.substr(0, kLiveFrameStampEnd - 1)},
        {"empty", Bytes()},
    };
    for (Case& c : others) {
        SCOPED_TRACE(c.name);
        const Bytes before = c.record;
        EXPECT_FALSE(StampLiveFrame(c.record, moment));
        EXPECT_EQ(c.record, before);
        EXPECT_FALSE(ReadLiveFrameStamp(c.record));
    }
}

TEST(LiveFrameStamp, RunningSimulatorStampsEachFrameWhenWritingIt) {
    SimOptions o;
    o.port = 0;
    o.cameras = 2;
    o.fps = 20;
    o.width = 160;
    o.height = 120;
    VeltorSim sim(o);
    sim.Start();
    SimClient client(sim.Port());
    const std::uint64_t before = MonotonicNanoseconds();
    client.Send(BuildLiveVideoRequest(9, 1));
    client.Send(BuildLiveVideoRequest(9, 2));

    std::map<std::uint32_t, std::uint32_t> lastFrame; // by camera
    std::uint64_t lastSent = before;
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (frames < 20 && std::chrono::steady_clock::now() < deadline) {
        const auto packet = client.NextWith(3, 2s);
        ASSERT_TRUE(packet);
        const std::uint64_t received = MonotonicNanoseconds();
        for (const AnswerRecord& record : WalkAll(packet->bytes)) {
            const auto stamp = ReadLiveFrameStamp(
                std::string_view(packet->bytes).substr(record.offset, record.size));
            ASSERT_TRUE(stamp);
            // Written after the request and before it arrived here, in the order sent.
            EXPECT_GE(stamp->sentNanoseconds, lastSent);
            EXPECT_LE(stamp->sentNanoseconds, received);
            lastSent = stamp->sentNanoseconds;
            // Each camera counts its frames from 1 without gaps.
            EXPECT_EQ(stamp->frameNumber, lastFrame[record.key] + 1) << "camera " << record.key;
            lastFrame[record.key] = stamp->frameNumber;
            ++frames;
        }
    }
    EXPECT_GE(frames, 20);
    EXPECT_EQ(lastFrame.size(), 2u);
}
