/*
 * Feeds sealed answer packets through the dispatcher over the fixture's registry and checks where
 * each record lands. Framed replies and answer-slot parts go to the first waiting entry whose
 * thread id matches the record's requester. State notices reach every entry and queue in a bounded
 * backlog while an entry is busy. A record that is malformed or not accepted ends the walk over
 * its packet. The echo lines and the release of the registry lock are checked as well.
 */
#include "DispatchFixture.h"

#include "gateway/sessions/HandOverRules.h"
#include "support/Locks.h"

namespace pellmar {
namespace {

using test::Parts;
using test::RecordWriter;

class DispatcherTest : public test::DispatchFixture {};

// A kind 1 record for the requester thread, carrying a count, one text block and a "cam" block.
Bytes ListAnswer(std::int32_t requester, std::string_view text) {
    return RecordWriter(1, requester).U32(1).Block(text).Block("cam");
}

// A kind 18 state notice with requester 0; with its count and 12 opaque bytes it comes to 22
// bytes, as asserted below.
Bytes StateNotice(std::uint32_t n) {
    return RecordWriter(18, 0).U32(n).Opaque(12);
}

TEST_F(DispatcherTest, FramedReplyGoesToTheFirstWaitingEntryOfTheRequester) {
    // Only the middle entry can take the reply: busy has thread 7 but is not waiting, and other is
    // waiting but has thread 8.
    auto busy = Entry(7, false);
    auto waiting = Entry(7, true);
    auto other = Entry(8, true);
    const Bytes record = ListAnswer(7, std::string(3000, 'q')); // several 1024-byte pieces
    Dispatch({record});

    EXPECT_TRUE(busy->Answer.ReadyStream.empty());
    EXPECT_FALSE(other->Answer.Signal->IsSet());
    ASSERT_TRUE(waiting->Answer.Signal->IsSet());
    EXPECT_FALSE(waiting->Answer.Waiting);
    const Bytes reply = waiting->Answer.ReadyStream.Joined();
    // The reply is the record behind an 8-byte head that holds the total length and then the
    // reference CRC-32 of the record alone.
    ASSERT_EQ(reply.size(), record.size() + 8);
    EXPECT_EQ(GetU32(reply, 0), record.size() + 8);
    EXPECT_EQ(GetU32(reply, 4), test::ReferenceCrc32(record));
    EXPECT_EQ(reply.substr(8), record);
}

TEST_F(DispatcherTest, AnswerForNobodyWaitingIsDroppedAndAReplyReplacesTheSlot) {
    auto entry = Entry(7, false);
    entry->Answer.ReadyStream.assign(MakePart("old"));
    Dispatch({ListAnswer(7, "a")});
    // No entry is waiting, so the answer is dropped and the old stream is left as it was.
    EXPECT_EQ(entry->Answer.ReadyStream, "old");
    EXPECT_FALSE(entry->Answer.Signal->IsSet());

    entry->Answer.Waiting = true;
    const Bytes status = RecordWriter(11, 7).Opaque(8);
    Dispatch({status});
    // A kind 11 status reply that arrives while the entry is waiting replaces the slot's contents.
    EXPECT_EQ(entry->Answer.ReadyStream.Joined().substr(8), status); // replaced, not appended
}

TEST_F(DispatcherTest, WalkStopsAtARecordThatIsNotAccepted) {
    echo.SetOn(true);
    auto first = Entry(7, true);
    auto third = Entry(8, true);
    const Bytes a = ListAnswer(7, "a");
    // The kind 6 record in the middle stops the walk: it is still echoed, but the third record
    // reaches nobody.
    Dispatch({a, RecordWriter(6, 8).U32(1).U32(2), ListAnswer(8, "b")});
    EXPECT_EQ(first->Answer.ReadyStream.Joined().substr(8), a);
    EXPECT_TRUE(third->Answer.ReadyStream.empty());
    EXPECT_FALSE(third->Answer.Signal->IsSet());
    EXPECT_EQ(EchoLines(), (std::vector<std::string>{"Получен ответ Вельтора: команда 1",
                                                     "Получен ответ Вельтора: команда 6"}));
}

TEST_F(DispatcherTest, MalformedRecordEndsTheWalkAfterEarlierRecords) {
    auto a = Entry(7, true);
    auto b = Entry(8, true);
    Bytes truncated = ListAnswer(8, "bbbb");
    truncated.resize(truncated.size() - 2); // its last block claims more than is left
    // The first record is handed over before the truncated one ends the walk.
    Dispatch({ListAnswer(7, "a"), truncated});
    EXPECT_TRUE(a->Answer.Signal->IsSet());
    EXPECT_FALSE(b->Answer.Signal->IsSet());
}

TEST_F(DispatcherTest, EchoNamesEveryRecordWhileTheDiagnosticsWindowIsOpen) {
    Dispatch({StateNotice(1)});
    EXPECT_TRUE(EchoLines().empty());
    echo.SetOn(true);
    Dispatch({StateNotice(2), RecordWriter(11, 0).Opaque(8)});
    // This hand-built packet adds no echo line.
    dispatcher.DispatchPacket(test::Hex({0x0D, 0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0, 0xC3}));
    EXPECT_EQ(EchoLines(), (std::vector<std::string>{"Получен ответ Вельтора: команда 18",
                                                     "Получен ответ Вельтора: команда 11"}));
}

TEST_F(DispatcherTest, AnswerSlotPartIsAMultipartPartForTheWaitingRequester) {
    auto entry = Entry(9, true);
    entry->Answer.ReadyStream.assign(MakePart("stale"));
    const Bytes record = RecordWriter(12, 9).Opaque(8).Block("12:00").Block("text");
    Dispatch({record});
    // The part is a multipart head carrying the record's length, followed by the record, and it
    // replaces the stale content.
    EXPECT_EQ(entry->Answer.ReadyStream,
              "--myboundary\r\nContent-Type: text/html\r\nContent-Length: " +
                  std::to_string(record.size()) + "\r\n\r\n" + record);
    EXPECT_TRUE(entry->Answer.Signal->IsSet());

    entry->Answer.Waiting = false; // busy: the next part is dropped
    Dispatch({RecordWriter(12, 9).Opaque(8).Block("13:00").Block("more")});
    // The stream still ends with the first record.
    EXPECT_EQ(
        entry->Answer.ReadyStream.Joined().substr(entry->Answer.ReadyStream.size() - record.size()),
        record);
}

TEST_F(DispatcherTest, StateNoticesReachEveryEntryAndWaitInABacklogOfFifty) {
    auto waiting = Entry(1, false);
    waiting->State.Waiting = true;
    auto busy = Entry(2, false);
    const Bytes first = StateNotice(0);
    ASSERT_EQ(first.size(), 22u);
    Dispatch({first});
    EXPECT_EQ(waiting->State.ReadyStream, Parts({first}));
    EXPECT_NE(waiting->State.ReadyStream.Joined().find("Content-Length: 22\r\n\r\n"),
              std::string::npos);
    EXPECT_TRUE(waiting->State.Signal->IsSet());
    EXPECT_EQ(busy->State.BacklogCount, 1);

    Bytes expectedBacklog = Parts({first});
    // The backlog already holds the first notice, so only notices below kStateBacklogLimit fit;
    // later ones are dropped while the count stays at the limit.
    for (std::uint32_t n = 1; n <= 51; ++n) {
        const Bytes notice = StateNotice(n);
        if (n < kStateBacklogLimit)
            expectedBacklog += Parts({notice});
        Dispatch({notice});
    }
    EXPECT_EQ(busy->State.BacklogCount, kStateBacklogLimit);
    EXPECT_EQ(busy->State.BacklogStream, expectedBacklog);

    // Waiting again: the next notice arrives behind the backlog in one hand-over, and the
    // stream is replaced rather than appended to.
    busy->State.ReadyStream.assign(MakePart("already written"));
    busy->State.Waiting = true;
    const Bytes next = StateNotice(99);
    Dispatch({next});
    EXPECT_EQ(busy->State.ReadyStream, expectedBacklog + Parts({next}));
    EXPECT_TRUE(busy->State.BacklogStream.empty());
    EXPECT_EQ(busy->State.BacklogCount, 0);
    EXPECT_FALSE(busy->State.Waiting);
    EXPECT_TRUE(busy->State.Signal->IsSet());
}

TEST_F(DispatcherTest, RegistryLockIsFreeAfterEveryDelivery) {
    Entry(7, true);
    Dispatch(
        {ListAnswer(7, "a"), RecordWriter(12, 7).Opaque(8).Block("").Block(""), StateNotice(1)});
    // A framed reply, an answer-slot part and a state notice in one packet must each leave the
    // registry lock released.
    EXPECT_TRUE(test::LockIsFree(connections.Lock()));
}

} // namespace
} // namespace pellmar
