// The polling tick of TagTimer: one request per viewer, then one per listener.
#include "gateway/state/Polling.h"
#include "numeric/StreamTestHelpers.h"

namespace pellmar::test {
namespace {

TEST(PollMediaRequests, CamerasThenMicrophonesInTableOrder) {
    SessionTables tables;
    RecordingLink link;
    EXPECT_FALSE(PollMediaRequests(tables, link));
    EXPECT_TRUE(link.Sent().empty());

    tables.AddSoundUser(7, 4);
    tables.AddCamUser(6, 3);
    tables.AddCamUser(5, 2);
    EXPECT_TRUE(PollMediaRequests(tables, link));
    const auto sent = link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].command, kLiveVideoCommand);
    EXPECT_EQ(sent[0].requester, 6);
    EXPECT_EQ(sent[0].fields, std::vector<std::uint32_t>{3});
    EXPECT_EQ(sent[1].requester, 5);
    EXPECT_EQ(sent[1].fields, std::vector<std::uint32_t>{2});
    EXPECT_EQ(sent[2].command, kLiveSoundCommand);
    EXPECT_EQ(sent[2].requester, 7);
    EXPECT_EQ(sent[2].fields, std::vector<std::uint32_t>{4});

    link.Clear();
    tables.RemoveCamUsers(6);
    tables.RemoveCamUsers(5);
    EXPECT_TRUE(PollMediaRequests(tables, link)); // a listener alone keeps the timer going
    EXPECT_EQ(link.Sent().size(), 1u);
}

} // namespace
} // namespace pellmar::test
