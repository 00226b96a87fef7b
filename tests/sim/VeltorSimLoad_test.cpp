// Two cameras at 25 frames per second for ten seconds, polled like the gateway polls.
#include "gateway/media/JpegCodec.h"
#include "gateway/wire/Requests.h"
#include "sim/SimClientHelpers.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <gtest/gtest.h>

using namespace pellmar;
using namespace pellmar::test;
using namespace std::chrono_literals;

// Two cameras at 25 fps for 10 s make 2 × 25 × 10 = 500 frames. The test accepts 450 in all and
// 225 per camera, which leaves 10% slack for a slow machine.
TEST(VeltorSimLoad, TwoCamerasAt25FpsDeliverAbout500DecodablePicturesIn10Seconds) {
    SimOptions o;
    o.port = 0;
    o.cameras = 2;
    o.fps = 25;
    VeltorSim sim(o);
    sim.Start();
    SimClient client(sim.Port());
    std::vector<ReceivedPacket> packets;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        // Each round asks both cameras again and then collects for 500 ms, so ten seconds gives
        // about twenty rounds of requests.
        client.Send(BuildLiveVideoRequest(1, 1));
        client.Send(BuildLiveVideoRequest(2, 2));
        for (auto& packet : client.Collect(500ms))
            packets.push_back(std::move(packet));
    }
    const auto frames = RecordsOf(packets, 3);
    EXPECT_GE(frames.size(), 450u);
    JpegCodec codec;
    std::size_t decoded = 0, perCamera[3] = {};
    for (const auto& [packet, record] : frames) {
        Bitmap picture;
        // The picture bytes start four bytes past pictureSizeOffset, skipping the size field
        // itself, and run for pictureSize bytes.
        if (codec.Decode(
                std::string_view(packet->bytes)
                    .substr(record.offset + record.pictureSizeOffset + 4, record.pictureSize),
                picture) &&
            picture.width == 640 && picture.height == 480)
            ++decoded;
        // perCamera has slots 0 to 2 only, so a key above 2 is not counted, and slot 0 is never
        // checked.
        if (record.key <= 2)
            ++perCamera[record.key];
    }
    EXPECT_EQ(decoded, frames.size());
    EXPECT_GE(perCamera[1], 225u);
    EXPECT_GE(perCamera[2], 225u);
}
