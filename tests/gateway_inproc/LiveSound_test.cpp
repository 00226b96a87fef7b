// Live sound end to end: of two listeners of one microphone only the first receives sound,
// the second takes over when the first leaves, and the polling timer stops with the last.
#include "gateway_inproc/MediaTestHelpers.h"

namespace pellmar::test {
namespace {

class LiveSoundTest : public MediaGatewayTest {
protected:
    // A whole sound record of microphone 1: MicNumber and a counted block of samples.
    static void ExpectSound(const std::vector<Bytes>& parts) {
        for (const auto& part : parts) {
            ASSERT_GE(part.size(), kRecordKeyOffset + 8);
            EXPECT_EQ(GetU16(part, kRecordCommandOffset), 20);
            EXPECT_EQ(GetU32(part, kRecordKeyOffset), 1u);
            EXPECT_EQ(GetU32(part, kRecordKeyOffset + 4), part.size() - kRecordKeyOffset - 8);
        }
    }
};

TEST_F(LiveSoundTest, OnlyTheFirstListenerOfAMicrophoneHearsIt) {
    StartGateway();

    auto first = Open("20", {"Number: 1"});
    ASSERT_TRUE(EventuallyWithEvents([&] { return SoundUserCount() == 1; }));
    auto second = Open("20", {}); // without Number: microphone 1
    ASSERT_TRUE(EventuallyWithEvents([&] { return SoundUserCount() == 2 && second->HeadComplete(); }));
    EXPECT_EQ(second->Answer().status, 200);

    const std::size_t heardBefore = StreamOf(*first).parts.size();
    ASSERT_TRUE(
        EventuallyWithEvents([&] { return StreamOf(*first).parts.size() >= heardBefore + 5; }))
        << "the first listener hears nothing";
    const StreamBody heard = StreamOf(*first);
    EXPECT_EQ(heard.error, "");
    ExpectSound(heard.parts);
    const StreamBody silent = StreamOf(*second);
    EXPECT_EQ(silent.error, "");
    EXPECT_TRUE(silent.parts.empty()) << "the second listener received sound";
    EXPECT_GT(silent.idleMarks, 0u);

    // The first listener leaves: its record goes, the second one now hears the microphone.
    first->Close();
    ASSERT_TRUE(EventuallyWithEvents([&] { return SoundUserCount() == 1; }));
    EXPECT_TRUE(State().TagTimer().isActive());
    ASSERT_TRUE(EventuallyWithEvents([&] { return StreamOf(*second).parts.size() >= 3; }))
        << "the remaining listener hears nothing";
    ExpectSound(StreamOf(*second).parts);

    second->Close();
    EXPECT_TRUE(EventuallyWithEvents([&] { return SoundUserCount() == 0; }));
    EXPECT_TRUE(EventuallyWithEvents([&] { return !State().TagTimer().isActive(); }))
        << "TagTimer still runs without listeners";
}

} // namespace
} // namespace pellmar::test
