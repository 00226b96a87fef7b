// The Veltor server drops the link while live video, recorded video and sound stream: the
// sessions stay, the link comes back by itself, and the polling and keep-alive requests make
// every stream go on without the viewers doing anything.
#include "gateway_inproc/MediaTestHelpers.h"

namespace pellmar::test {
namespace {

class LinkLossTest : public MediaGatewayTest {};

TEST_F(LinkLossTest, StreamsGoOnOnceTheLinkIsBack) {
    StartGateway();
    auto live = Open("3", {"Number: 1"});
    auto recorded = Open("9", {"Number: 2"});
    auto sound = Open("20", {"Number: 2"});
    const auto partsOf = [](const StreamClient& client) { return StreamOf(client).parts.size(); };
    ASSERT_TRUE(EventuallyWithEvents(
        [&] { return partsOf(*live) >= 3 && partsOf(*recorded) >= 3 && partsOf(*sound) >= 3; }));

    Sim().DropConnections();
    ASSERT_TRUE(EventuallyWithEvents([&] { return !State().Link()->IsUp(); }));
    const std::size_t liveBefore = partsOf(*live);
    const std::size_t recordedBefore = partsOf(*recorded);
    const std::size_t soundBefore = partsOf(*sound);
    EXPECT_EQ(CamUserCount(), 1u);
    EXPECT_EQ(SoundUserCount(), 1u);
    EXPECT_EQ(State().Tables().ArchiveUsers.Snapshot().size(), 1u);

    ASSERT_TRUE(EventuallyWithEvents([&] { return State().Link()->IsUp(); })) << "no reconnect";
    EXPECT_TRUE(EventuallyWithEvents([&] { return partsOf(*live) >= liveBefore + 5; }))
        << "live video did not go on";
    EXPECT_TRUE(EventuallyWithEvents([&] { return partsOf(*recorded) >= recordedBefore + 5; }))
        << "recorded video did not go on";
    EXPECT_TRUE(EventuallyWithEvents([&] { return partsOf(*sound) >= soundBefore + 5; }))
        << "sound did not go on";
    for (const auto* client : {live.get(), recorded.get(), sound.get()})
        EXPECT_EQ(StreamOf(*client).error, "");
}

} // namespace
} // namespace pellmar::test
