// Commands 12 and 18 over real sockets: who gets an entry, what reaches the stream, and the
// stream of "1" when there is no entry to serve.
#include "gateway/sessions/HandOverRules.h"
#include "gateway/web/numeric/ClientStreams.h"
#include "gateway/wire/AnswerFrames.h"
#include "numeric/StreamTestHelpers.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pellmar::test {
namespace {

class ClientStreamTest : public StreamFixture {
protected:
    // Returns only after the request has reached the link (one more sent request than before) and
    // the header's blank line has arrived, so a test can dispatch records without racing the
    // stream's setup.
    std::unique_ptr<StreamClient> Stream(std::string_view path,
                                         const std::vector<std::string>& lines) {
        const std::size_t before = link.Sent().size();
        auto client = std::make_unique<StreamClient>(Port(), GetRequest(path, lines));
        EXPECT_TRUE(link.WaitSent(before + 1));
        EXPECT_TRUE(client->WaitFor("\r\n\r\n"));
        return client;
    }
    // Lists each registry entry as "address user" in snapshot order, so one assertion can compare
    // the whole registry.
    std::vector<std::string> Users() {
        std::vector<std::string> users;
        for (const auto& e : connections.Snapshot())
            users.push_back(e->Address + " " + e->UserName);
        return users;
    }
};

// The AutoStateRequest line alone registers the client's address under the name AutoStateRequest,
// and the state request goes out with the handler's thread id as its requester.
TEST_F(ClientStreamTest, AutoStateRequestRegistersTheAddressAndReceivesNotices) {
    auto client = Stream("18", {"AutoStateRequest: 1"});
    EXPECT_EQ(Users(), std::vector<std::string>{"127.0.0.1 AutoStateRequest"});
    const SentRequest sent = link.Sent().at(0);
    EXPECT_EQ(sent.command, kStateStreamCommand);
    EXPECT_EQ(sent.requester, HandlerIds().at(0));

    // Each notice must arrive as its own multipart part in dispatch order; the second shows the
    // stream takes notices again after the first.
    const Bytes notice = StateRecord('s');
    Dispatch({notice});
    EXPECT_TRUE(client->WaitFor(MultipartPart(notice)));
    const Bytes next = StateRecord('t');
    Dispatch({next});
    EXPECT_TRUE(client->WaitFor(MultipartPart(next)));
}

// With no entry, the dispatched notice has nowhere to go: waiting for 30 body bytes shows the
// stream kept running, and every byte must be an idle '1' mark.
TEST_F(ClientStreamTest, ALoginLineRegistersNobody) {
    auto client = Stream("18", {"Login: bob"});
    EXPECT_TRUE(Users().empty());
    Dispatch({StateRecord('s')});
    ASSERT_TRUE(client->WaitBody(30));
    EXPECT_EQ(client->Body().find_first_not_of('1'), std::string::npos);
}

TEST_F(ClientStreamTest, TheAnswerStreamTakesTheThreadOfTheEntryAndItsAnswers) {
    // The entry is registered before the stream opens, so the stream takes it and its ThreadId
    // becomes the handler's id.
    connections.AddConnection("127.0.0.1", "bob");
    auto client = Stream("12", {"Number: 3"});
    const std::int32_t id = HandlerIds().at(0);
    const SentRequest sent = link.Sent().at(0);
    EXPECT_EQ(sent.command, kAnswerStreamCommand);
    EXPECT_EQ(sent.requester, id);
    EXPECT_EQ(sent.fields, std::vector<std::uint32_t>{3});
    ASSERT_EQ(connections.Snapshot().at(0)->ThreadId, id);

    const Bytes first = RecordWriter(12, id).Opaque(8).Block("one").Block("").Get();
    Dispatch({first});
    EXPECT_TRUE(client->WaitFor(MultipartPart(first)));
    // Waiting is read under the registry lock; the second answer is dispatched only once the entry
    // waits again.
    const auto answered = [&] {
        LockGuard g(connections.Lock());
        return connections.FirstLocked()->Answer.Waiting;
    };
    ASSERT_TRUE(Eventually(answered));
    const Bytes second = RecordWriter(12, id).Opaque(8).Block("two").Block("2").Get();
    Dispatch({second});
    EXPECT_TRUE(client->WaitFor(MultipartPart(second)));
}

TEST_F(ClientStreamTest, WithAnEmptyRegistryBothStreamsWriteOnlyIdleMarks) {
    auto answers = Stream("12", {});
    auto states = Stream("18", {});
    // The request without a Number line asks for 1.
    EXPECT_EQ(link.Sent().at(0).fields, std::vector<std::uint32_t>{1}); // Number defaults to 1
    ASSERT_TRUE(answers->WaitBody(30));
    ASSERT_TRUE(states->WaitBody(30));
    EXPECT_EQ(answers->Body().find_first_not_of('1'), std::string::npos);
    EXPECT_EQ(states->Body().find_first_not_of('1'), std::string::npos);
}

// bob's entry leaves and carol's is added after the stream opened; the stream must not take
// carol's entry, so only marks follow the dispatch.
TEST_F(ClientStreamTest, AStreamWhoseEntryLeavesTouchesNoOtherEntry) {
    connections.AddConnection("127.0.0.1", "bob");
    auto client = Stream("18", {});
    connections.RemoveConnection("127.0.0.1", "bob");
    connections.AddConnection("127.0.0.1", "carol");
    Dispatch({StateRecord('s')});
    // Only the bytes written after the dispatch are checked.
    const std::size_t seen = client->Body().size();
    ASSERT_TRUE(client->WaitBody(seen + 30));
    EXPECT_EQ(client->Body().substr(seen).find_first_not_of('1'), std::string::npos);
    // carol's notice waits in her own backlog, untaken.
    LockGuard g(connections.Lock());
    // The notice went to carol's backlog and nobody took it.
    EXPECT_EQ(connections.FirstLocked()->State.BacklogCount, 1);
}

// The dispatcher may hold the registry while the stream's wait runs out: a notice handed over
// then is older than one that goes to the backlog right after it, and must reach the client
// first. Several rounds, so that a loop that takes the backlog first is caught.
TEST_F(ClientStreamTest, ANoticeHandedOverAfterTheWaitRanOutIsWrittenBeforeANewerBacklog) {
    connections.AddConnection("127.0.0.1", "bob");
    auto client = Stream("18", {});
    const auto entry = connections.Snapshot().at(0);
    const auto armed = [&] {
        LockGuard g(connections.Lock());
        return entry->State.Waiting;
    };
    std::string expected;
    // Five rounds, 'a' to 'e', each starting only once the stream waits again.
    for (char round = 'a'; round < 'f'; ++round) {
        ASSERT_TRUE(Eventually(armed));
        const std::string older = std::string("<older-") + round + ">";
        const std::string newer = std::string("<newer-") + round + ">";
        {
            LockGuard g(connections.Lock());
            std::this_thread::sleep_for(30ms); // the stream's 5 ms wait runs out meanwhile
            // Both parts are handed over back to back while the registry lock keeps the stream
            // out.
            HandOverStatePart(*entry, MakePart(older));
            HandOverStatePart(*entry, MakePart(newer));
        }
        expected += older + newer;
        ASSERT_TRUE(client->WaitFor(older));
        ASSERT_TRUE(client->WaitFor(newer));
    }
    std::string notices = client->Body();
    // Idle '1' marks can fall between the notices; with them removed, the notices must read in the
    // order they were handed over.
    notices.erase(std::remove(notices.begin(), notices.end(), '1'), notices.end());
    EXPECT_EQ(notices, expected);
}

} // namespace
} // namespace pellmar::test
