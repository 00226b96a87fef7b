// The streaming loop on its own, with a client writer the test controls: parts that come
// while the client is busy, the backlog rules of each table as the loop sees them, a record
// that leaves the table, and the rule that no lock is held while the client is written to.
#include "gateway/sessions/HandOverRules.h"
#include "gateway/sessions/StreamingLoop.h"
#include "gateway/sessions/WallStream.h"
#include "support/Locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellmar::test {
namespace {

using namespace std::chrono_literals;

struct ClientGone {};

// A client that records every write, can be made to stall on its next part, and goes away
// on request. Each write also checks that the table lock is free.
class ScriptedClient {
public:
    explicit ScriptedClient(TimedLock& lock) : lock_(lock) {}

    ClientWrite Writer() {
        return [this](std::string_view bytes) { Write(bytes); };
    }
    void StallNextPart() {
        std::lock_guard g(mutex_);
        stallNext_ = true;
    }
    bool WaitStalled(std::chrono::milliseconds limit = 10s) {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, limit, [&] { return stalled_; });
    }
    void Resume() {
        std::lock_guard g(mutex_);
        stalled_ = false;
        changed_.notify_all();
    }
    void Leave() {
        std::lock_guard g(mutex_);
        gone_ = true;
        changed_.notify_all();
    }
    // Everything but the "1" marks, in order.
    std::string Parts() {
        std::lock_guard g(mutex_);
        return parts_;
    }
    bool WaitParts(std::string_view expected, std::chrono::milliseconds limit = 10s) {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, limit, [&] { return parts_ == expected; });
    }
    bool WaitMarks(int count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock g(mutex_);
        const int target = marks_ + count;
        return changed_.wait_for(g, limit, [&] { return marks_ >= target; });
    }
    bool LockWasFree() {
        std::lock_guard g(mutex_);
        return lockAlwaysFree_;
    }

private:
    void Write(std::string_view bytes) {
        // No lock may be held by the loop while it writes: another thread must get it.
        bool free = false;
        std::thread probe([&] { free = LockIsFree(lock_); });
        probe.join();
        std::unique_lock g(mutex_);
        lockAlwaysFree_ = lockAlwaysFree_ && free;
        if (gone_)
            throw ClientGone{};
        if (bytes == kIdleMark) {
            ++marks_;
        } else {
            if (stallNext_) {
                stallNext_ = false;
                stalled_ = true;
                changed_.notify_all();
                changed_.wait(g, [&] { return !stalled_ || gone_; });
            }
            parts_.append(bytes);
        }
        changed_.notify_all();
    }

    TimedLock& lock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stallNext_ = false, stalled_ = false, gone_ = false, lockAlwaysFree_ = true;
    int marks_ = 0;
    std::string parts_;
};

template <class Record> class LoopRun {
public:
    template <class Matches>
    LoopRun(SessionTable<Record>& table, Matches matches, HandOverTake take, ScriptedClient& client)
        : client_(client), thread_([&table, matches, take, &client] {
              try {
                  StreamingLoop(table, matches, take, client.Writer());
              } catch (const ClientGone&) {
              }
          }) {}
    ~LoopRun() {
        client_.Leave();
        thread_.join();
    }

private:
    ScriptedClient& client_;
    std::thread thread_;
};

template <class Record>
bool WaitWaiting(SessionTable<Record>& table, const std::shared_ptr<Record>& r) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        {
            LockGuard g(table.Lock());
            if (r->Waiting)
                return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Delivers as the dispatcher does: under the table's lock, by the table's rule.
template <class Record, class Rule>
void Deliver(SessionTable<Record>& table, const std::shared_ptr<Record>& r, Rule rule,
             std::string_view part) {
    LockGuard g(table.Lock());
    rule(*r, MakePart(Bytes(part)));
}

TEST(StreamingLoop, JournalPartsThatComeWhileBusyFollowInOrder) {
    SessionTable<ProtocolUser> table("ProtocolUsersListLock");
    auto reader = std::make_shared<ProtocolUser>();
    reader->ThreadId = 3;
    reader->Id = 12;
    table.Add(reader);
    ScriptedClient client(table.Lock());
    LoopRun run(
        table, [](const ProtocolUser& r) { return r.ThreadId == 3; },
        HandOverTake::ReadyThenBacklog, client);

    ASSERT_TRUE(WaitWaiting(table, reader));
    client.StallNextPart();
    Deliver(table, reader, HandOverJournalPart, "<a>");
    ASSERT_TRUE(client.WaitStalled());
    // The client is busy with <a>: the next parts wait in the backlog.
    Deliver(table, reader, HandOverJournalPart, "<b>");
    Deliver(table, reader, HandOverJournalPart, "<c>");
    {
        LockGuard g(table.Lock());
        EXPECT_FALSE(reader->Waiting);
        EXPECT_EQ(reader->BacklogStream, "<b><c>");
    }
    client.Resume();
    ASSERT_TRUE(client.WaitParts("<a><b><c>"));
    ASSERT_TRUE(WaitWaiting(table, reader));
    Deliver(table, reader, HandOverJournalPart, "<d>");
    EXPECT_TRUE(client.WaitParts("<a><b><c><d>"));
    EXPECT_TRUE(client.LockWasFree());
}

// A part that comes after a hand-over, before the loop has taken it, lands in the backlog:
// it is newer than what was handed over and must be written behind it.
TEST(StreamingLoop, AJournalPartAfterAHandOverFollowsIt) {
    SessionTable<ProtocolUser> table("ProtocolUsersListLock");
    auto reader = std::make_shared<ProtocolUser>();
    reader->ThreadId = 3;
    table.Add(reader);
    {
        LockGuard g(table.Lock());
        reader->Waiting = true;
        HandOverJournalPart(*reader, MakePart("<a>"));
        HandOverJournalPart(*reader, MakePart("<b>"));
        ASSERT_EQ(reader->ReadyStream, "<a>");
        ASSERT_EQ(reader->BacklogStream, "<b>");
    }
    ScriptedClient client(table.Lock());
    LoopRun run(
        table, [](const ProtocolUser& r) { return r.ThreadId == 3; },
        HandOverTake::ReadyThenBacklog, client);
    EXPECT_TRUE(client.WaitParts("<a><b>"));
}

TEST(StreamingLoop, ABusyViewerGetsOnlyTheNewestPicture) {
    SessionTable<CamUser> table("CamUsersListLock");
    auto viewer = std::make_shared<CamUser>();
    viewer->ThreadId = 9;
    viewer->CamNumber = 1;
    table.Add(viewer);
    ScriptedClient client(table.Lock());
    LoopRun run(
        table, [](const CamUser& r) { return r.ThreadId == 9; }, HandOverTake::ReadyOnly, client);

    ASSERT_TRUE(WaitWaiting(table, viewer));
    client.StallNextPart();
    Deliver(table, viewer, HandOverLiveFrame, "<f1>");
    ASSERT_TRUE(client.WaitStalled());
    Deliver(table, viewer, HandOverLiveFrame, "<f2>");
    Deliver(table, viewer, HandOverLiveFrame, "<f3>");
    Deliver(table, viewer, HandOverLiveFrame, "<f4>");
    client.Resume();
    ASSERT_TRUE(client.WaitParts("<f1><f4>"));
    ASSERT_TRUE(client.WaitMarks(3));
    EXPECT_EQ(client.Parts(), "<f1><f4>");
    LockGuard g(table.Lock());
    EXPECT_EQ(viewer->BacklogCount, 0);
    EXPECT_TRUE(viewer->BacklogStream.empty());
}

// The dispatcher may hold the table while the loop's wait runs out (a slow rescale): a part
// handed over then, with its signal set after the wait ended, is older than a part that goes
// to the backlog right after it, and must reach the client first.
TEST(StreamingLoop, AHandOverAfterTheWaitRanOutIsWrittenBeforeANewerBacklog) {
    SessionTable<CamUser> table("CamUsersListLock");
    auto viewer = std::make_shared<CamUser>();
    viewer->ThreadId = 9;
    viewer->CamNumber = 1;
    table.Add(viewer);
    ScriptedClient client(table.Lock());
    LoopRun run(
        table, [](const CamUser& r) { return r.ThreadId == 9; }, HandOverTake::ReadyOnly, client);

    ASSERT_TRUE(WaitWaiting(table, viewer));
    {
        LockGuard g(table.Lock());
        std::this_thread::sleep_for(60ms); // the loop's 5 ms wait runs out meanwhile
        HandOverLiveFrame(*viewer, MakePart("<f1>"));
        HandOverLiveFrame(*viewer, MakePart("<f2>"));
    }
    ASSERT_TRUE(client.WaitParts("<f1><f2>")) << client.Parts();
}

TEST(StreamingLoop, ABusyListenerGetsEveryWaitingPartOldestFirst) {
    SessionTable<SoundUser> table("SoundUsersListLock");
    auto listener = std::make_shared<SoundUser>();
    listener->ThreadId = 4;
    table.Add(listener);
    ScriptedClient client(table.Lock());
    LoopRun run(
        table, [](const SoundUser& r) { return r.ThreadId == 4; }, HandOverTake::ReadyOnly, client);

    ASSERT_TRUE(WaitWaiting(table, listener));
    client.StallNextPart();
    Deliver(table, listener, HandOverSound, "<s1>");
    ASSERT_TRUE(client.WaitStalled());
    Deliver(table, listener, HandOverSound, "<s2>");
    Deliver(table, listener, HandOverSound, "<s3>");
    client.Resume();
    EXPECT_TRUE(client.WaitParts("<s1><s2><s3>"));
    LockGuard g(table.Lock());
    EXPECT_EQ(listener->BacklogCount, 0);
}

TEST(StreamingLoop, ARemovedSessionIsNeverReplacedByAnotherRecord) {
    SessionTables tables;
    tables.AddArchiveUser(7, 1, 1, 0);
    const auto session = tables.ArchiveUsers.Snapshot().at(0);
    ScriptedClient client(tables.ArchiveUsers.Lock());
    LoopRun run(
        tables.ArchiveUsers, [](const ArchiveUser& r) { return r.Id == 7; },
        HandOverTake::ReadyOnly, client);
    ASSERT_TRUE(WaitWaiting(tables.ArchiveUsers, session));

    tables.RemoveArchiveUsers(7);
    const auto successor = tables.AddArchiveUser(7, 2, 1, 0);
    {
        LockGuard g(tables.ArchiveUsers.Lock());
        successor->Waiting = true;
        HandOverArchiveFrame(*successor, MakePart("<other connection's frame>"));
    }
    ASSERT_TRUE(client.WaitMarks(20));
    EXPECT_EQ(client.Parts(), "");
    LockGuard g(tables.ArchiveUsers.Lock());
    EXPECT_EQ(successor->ReadyStream, "<other connection's frame>");
    EXPECT_FALSE(successor->Waiting);
}

// Many idle viewers would take the table's lock in turn every 5 ms; a pass with nothing
// handed over and nothing pending writes its mark without it.
TEST(StreamingLoop, AnIdleViewerWritesItsMarksWithoutTheTableLock) {
    SessionTables tables;
    const auto viewer = tables.AddCamUser(9, 1);
    ScriptedClient client(tables.CamUsers.Lock());
    LoopRun run(
        tables.CamUsers, [](const CamUser& r) { return r.ThreadId == 9; }, HandOverTake::ReadyOnly,
        client);
    ASSERT_TRUE(WaitWaiting(tables.CamUsers, viewer));
    {
        LockGuard g(tables.CamUsers.Lock());
        EXPECT_TRUE(client.WaitMarks(3)); // waits forever for the lock if a pass takes it
    }
    // A part that a busy viewer could not take goes to the backlog and is looked for.
    client.StallNextPart();
    {
        LockGuard g(tables.CamUsers.Lock());
        HandOverLiveFrame(*viewer, MakePart("<f1>"));
    }
    ASSERT_TRUE(client.WaitStalled());
    {
        LockGuard g(tables.CamUsers.Lock());
        HandOverLiveFrame(*viewer, MakePart("<f2>"));
    }
    client.Resume();
    EXPECT_TRUE(client.WaitParts("<f1><f2>")) << client.Parts();

    // A removed record is let go at the next pass, though nothing is handed over.
    tables.RemoveCamUsers(9);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (viewer.use_count() > 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(viewer.use_count(), 1);
    EXPECT_TRUE(client.WaitMarks(3));
}

// Idle waits end on whole milliseconds, 4.5 to 5.5 ms after they start and 5 ms on average,
// wherever within a millisecond they start.
TEST(StreamingLoop, AWaitEndsOnTheNearestMillisecondFiveMillisecondsOn) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point base{std::chrono::hours(1000)};
    std::chrono::nanoseconds total{0};
    constexpr int kStarts = 1000;
    for (int i = 0; i < kStarts; ++i) {
        const Clock::time_point now =
            base + std::chrono::microseconds(i * 3) + std::chrono::nanoseconds(i % 7);
        const Clock::time_point end = StreamWaitEnd(now);
        const auto wait = end - now;
        ASSERT_EQ(end.time_since_epoch() % 1ms, Clock::duration::zero()) << i;
        ASSERT_GE(wait, 4500us) << i;
        ASSERT_LE(wait, 5500us) << i;
        total += wait;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    EXPECT_NEAR(Ms(total).count() / kStarts, 5.0, 0.01);
}

TEST(StreamingLoop, WithoutARecordOnlyIdleMarksAreWritten) {
    SessionTable<CamUser> table("CamUsersListLock");
    auto stranger = std::make_shared<CamUser>();
    stranger->ThreadId = 2;
    table.Add(stranger);
    ScriptedClient client(table.Lock());
    LoopRun run(
        table, [](const CamUser& r) { return r.ThreadId == 1; }, HandOverTake::ReadyOnly, client);
    ASSERT_TRUE(client.WaitMarks(10));
    LockGuard g(table.Lock());
    EXPECT_FALSE(stranger->Waiting);
}

TEST(StreamingLoop, TheLoopEndsWhenTheClientGoesAndReleasesTheLock) {
    SessionTable<CamUser> table("CamUsersListLock");
    auto viewer = std::make_shared<CamUser>();
    viewer->ThreadId = 1;
    table.Add(viewer);
    ScriptedClient client(table.Lock());
    {
        LoopRun run(
            table, [](const CamUser& r) { return r.ThreadId == 1; }, HandOverTake::ReadyOnly,
            client);
        ASSERT_TRUE(client.WaitMarks(5));
    } // the client leaves; the loop's thread must end
    EXPECT_TRUE(LockIsFree(table.Lock()));
    EXPECT_TRUE(client.LockWasFree());
}

// A camera wall's tiles: records of one connection, in the order of its cameras, that share
// one signal; and its loop on a thread of its own.
class WallRun {
public:
    WallRun(SessionTable<CamUser>& table, std::vector<std::uint32_t> cameras,
            ScriptedClient& client, std::chrono::milliseconds quiet = kWallQuiet)
        : client_(client) {
        const auto signal = std::make_shared<ManualResetEvent>();
        for (const std::uint32_t camera : cameras) {
            auto tile = std::make_shared<CamUser>();
            tile->ThreadId = 9;
            tile->CamNumber = camera;
            tile->Tile = WallTile{};
            tile->Signal = signal;
            table.Add(tile);
            tiles.push_back(tile);
        }
        thread_ = std::thread([&table, tiles = tiles, &client, quiet] {
            try {
                WallStreamingLoop(table, tiles, client.Writer(), quiet);
            } catch (const ClientGone&) {
            }
        });
    }
    ~WallRun() {
        client_.Leave();
        thread_.join();
    }

    std::vector<std::shared_ptr<CamUser>> tiles;

private:
    ScriptedClient& client_;
    std::thread thread_;
};

// While the client is busy, each tile keeps its newest picture; the next pass writes every
// ready tile in the wall's order, and nothing is written twice.
TEST(WallStream, WritesTheReadyTilesInOrderAndReplacesAnUntakenPicture) {
    SessionTable<CamUser> table("CamUsersListLock");
    ScriptedClient client(table.Lock());
    WallRun wall(table, {4, 2, 7}, client, 100ms);
    client.StallNextPart();
    Deliver(table, wall.tiles[0], HandOverTilePicture, "<4a>");
    ASSERT_TRUE(client.WaitStalled());
    Deliver(table, wall.tiles[2], HandOverTilePicture, "<7a>");
    Deliver(table, wall.tiles[1], HandOverTilePicture, "<2a>");
    Deliver(table, wall.tiles[1], HandOverTilePicture, "<2b>"); // replaces <2a>
    {
        LockGuard g(table.Lock());
        EXPECT_EQ(wall.tiles[1]->ReadyStream, "<2b>");
    }
    client.Resume();
    ASSERT_TRUE(client.WaitParts("<4a><2b><7a>"));
    Deliver(table, wall.tiles[2], HandOverTilePicture, "<7b>");
    EXPECT_TRUE(client.WaitParts("<4a><2b><7a><7b>"));
    EXPECT_TRUE(client.LockWasFree());
}

// The "1" comes only after a quiet spell: never faster than one per spell, and a picture
// starts the spell again.
TEST(WallStream, WritesAMarkOnlyAfterAQuietSpell) {
    SessionTable<CamUser> table("CamUsersListLock");
    ScriptedClient client(table.Lock());
    constexpr auto kQuiet = 60ms;
    const auto start = std::chrono::steady_clock::now();
    WallRun wall(table, {1}, client, kQuiet);
    ASSERT_TRUE(client.WaitMarks(3));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * kQuiet);
    const auto picture = std::chrono::steady_clock::now();
    Deliver(table, wall.tiles[0], HandOverTilePicture, "<1a>");
    ASSERT_TRUE(client.WaitParts("<1a>"));
    ASSERT_TRUE(client.WaitMarks(1));
    EXPECT_GE(std::chrono::steady_clock::now() - picture, kQuiet);
}

// Once the wall's records have left the table (the stop command), the loop touches them no
// more and writes only its marks.
TEST(WallStream, LetsGoOfItsTilesWhenTheyLeaveTheTable) {
    SessionTable<CamUser> table("CamUsersListLock");
    ScriptedClient client(table.Lock());
    WallRun wall(table, {1, 2}, client, 30ms);
    Deliver(table, wall.tiles[0], HandOverTilePicture, "<1a>");
    ASSERT_TRUE(client.WaitParts("<1a>"));
    table.RemoveIf([](const CamUser& r) { return r.ThreadId == 9; });
    ASSERT_TRUE(client.WaitMarks(2));
    Deliver(table, wall.tiles[1], HandOverTilePicture, "<2a>"); // as a late dispatcher would
    ASSERT_TRUE(client.WaitMarks(2));
    EXPECT_EQ(client.Parts(), "<1a>");
    LockGuard g(table.Lock());
    EXPECT_EQ(wall.tiles[1]->ReadyStream, "<2a>");
}

} // namespace
} // namespace pellmar::test
