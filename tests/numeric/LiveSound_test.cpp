// Command 20 over real sockets: the microphone number, and only the first listener of a
// microphone receiving its sound.
#include "gateway/wire/AnswerFrames.h"
#include "numeric/StreamTestHelpers.h"

#include <memory>

namespace pellmar::test {
namespace {

// Command 20 tests, with the same real sockets and fixture as the other streaming commands.
class LiveSoundTest : public StreamFixture {
protected:
    // Waits until one more request reaches the link and the header's closing blank line reaches
    // the client, so the listener's record is in place when this returns.
    std::unique_ptr<StreamClient> Listener(const std::vector<std::string>& lines) {
        const std::size_t before = link.Sent().size();
        auto client = std::make_unique<StreamClient>(Port(), GetRequest("20", lines));
        EXPECT_TRUE(link.WaitSent(before + 1));
        EXPECT_TRUE(client->WaitFor("\r\n\r\n"));
        return client;
    }
};

// Two listeners ask for microphone 2; after both are waiting, one sound record is dispatched.
TEST_F(LiveSoundTest, OnlyTheFirstListenerOfAMicrophoneReceivesItsSound) {
    auto first = Listener({"Number: 2"});
    auto second = Listener({"Number: 2"});
    for (auto id : HandlerIds())
        ASSERT_TRUE(
            WaitWaiting(tables.SoundUsers, [id](const SoundUser& r) { return r.ThreadId == id; }));
    const Bytes sound = SoundRecord(2, "sound block");
    Dispatch({sound});
    EXPECT_TRUE(first->WaitFor(MultipartPart(sound)));
    // Twenty more body bytes are awaited for the second listener; they must be idle marks "1"
    // only, which shows that the sound went to the first listener alone.
    ASSERT_TRUE(second->WaitBody(second->Body().size() + 20));
    EXPECT_EQ(second->Body().find_first_not_of('1'), std::string::npos);

    // Exactly two requests were sent, one per listener, and each listener started the polling
    // timer once.
    const auto sent = link.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, kLiveSoundCommand);
    EXPECT_EQ(sent[0].requester, HandlerIds().at(0));
    EXPECT_EQ(sent[0].fields, std::vector<std::uint32_t>{2});
    EXPECT_EQ(main.Count("StartPollingTimer"), 2);
}

// Unlike the camera number, the microphone number is not trimmed: "3 " with a trailing blank does
// not read and falls back to microphone 1, just as a missing line does.
TEST_F(LiveSoundTest, NumberIsNotTrimmedAndDefaultsToMicrophoneOne) {
    auto plain = Listener({});
    auto blankAfter = Listener({"Number: 3 "});
    auto fine = Listener({"Number: 3"});
    const auto sent = link.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].fields[0], 1u);
    EXPECT_EQ(sent[1].fields[0], 1u);
    EXPECT_EQ(sent[2].fields[0], 3u);
}

// Closing the socket must, in time, take the record out of SoundUsers; Eventually polls because
// removal happens on a server thread.
TEST_F(LiveSoundTest, TheListenerIsRemovedWhenItsClientGoes) {
    auto client = Listener({"Number: 2"});
    ASSERT_EQ(tables.SoundUsers.Snapshot().size(), 1u);
    client->Close();
    EXPECT_TRUE(Eventually([&] { return tables.SoundUsers.Snapshot().empty(); }));
}

} // namespace
} // namespace pellmar::test
