/*
 * Tests the session tables. Removing by key takes every matching record and keeps the rest in
 * insertion order. A removed record stays usable by whoever still holds it. The archive table
 * reports when it becomes empty. ClearAll and ServerDisconnect empty the tables they reach.
 * Viewers added and removed on many threads survive a dispatcher that walks the table under a
 * timed lock.
 */
#include "gateway/sessions/SessionTables.h"

#include "support/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellmar;

TEST(SessionTables, RemoveKeepsOrderAndTakesEveryMatch) {
    SessionTables t;
    t.AddCamUser(1, 5);
    t.AddCamUser(2, 5);
    t.AddCamUser(1, 6);
    t.AddCamUser(3, 7);
    // Both records with thread 1 go, cameras 5 and 6 alike, so the records for threads 2 and 3
    // remain in that order.
    t.RemoveCamUsers(1);
    auto rest = t.CamUsers.Snapshot();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0]->ThreadId, 2);
    EXPECT_EQ(rest[1]->ThreadId, 3);
    t.RemoveCamUsers(42); // no record: unchanged, lock free afterwards
    EXPECT_EQ(t.CamUsers.Snapshot().size(), 2u);
    EXPECT_TRUE(test::LockIsFree(t.CamUsers.Lock()));
}

TEST(SessionTables, RemovedRecordStaysValidForItsHolder) {
    SessionTables t;
    auto held = t.AddSoundUser(9, 2);
    held->Waiting = true;
    t.RemoveSoundUsers(9);
    // Removal clears Waiting, yet the shared pointer keeps the record alive, so the holder can
    // still reach its fields and signal.
    EXPECT_FALSE(held->Waiting);
    held->Signal->Set(); // the holder may still touch its own record and signal
    EXPECT_TRUE(held->Signal->IsSet());
    LockGuard g(t.SoundUsers.Lock());
    EXPECT_EQ(t.SoundUsers.FindLocked([](const SoundUser& r) { return r.ThreadId == 9; }), nullptr);
}

TEST(SessionTables, ArchiveTableReportsWhenItEmpties) {
    SessionTables t;
    int emptied = 0;
    t.onArchiveUsersEmpty = [&] { ++emptied; };
    t.AddArchiveUser(10, 1, 1, 0);
    t.AddArchiveUser(11, 2, 1, 0);
    t.RemoveArchiveUsers(10);
    EXPECT_EQ(emptied, 0);
    // An absent key fires nothing. Only the removal that leaves the table empty counts: removing
    // 10 leaves 11, and removing 11 leaves none, so the count becomes 1.
    t.RemoveArchiveUsers(99);
    EXPECT_EQ(emptied, 0);
    t.RemoveArchiveUsers(11);
    EXPECT_EQ(emptied, 1);
}

TEST(SessionTables, ClearAllEmptiesEveryTable) {
    SessionTables t;
    for (int i = 1; i <= 3; ++i) {
        t.AddCamUser(i, i);
        t.AddArchiveUser(100 + i, i, i, 0);
        t.AddSoundUser(i, i);
        t.AddProtocolUser(200 + i, i, 0);
    }
    // A duplicate key shows that ClearAll drops records whatever their key.
    t.AddCamUser(1, 9); // two records with one key
    t.ClearAll();
    EXPECT_TRUE(t.CamUsers.Snapshot().empty());
    EXPECT_TRUE(t.ArchiveUsers.Snapshot().empty());
    EXPECT_TRUE(t.SoundUsers.Snapshot().empty());
    EXPECT_TRUE(t.ProtocolUsers.Snapshot().empty());
}

TEST(SessionTables, ServerDisconnectLeavesArchiveSessionsAndReopensTheGate) {
    SessionTables t;
    Gate gate("DisconnectLock");
    t.AddCamUser(4, 1);
    t.AddSoundUser(4, 1);
    t.AddProtocolUser(77, 4, 0);
    t.AddArchiveUser(55, 4, 1, 0);
    t.AddCamUser(5, 1);
    // Thread 4's camera, sound and protocol records go and thread 5's camera stays, while archive
    // record 55 survives though its thread is 4.
    ServerDisconnect(t, gate, 4);
    EXPECT_TRUE(gate.IsOpen());
    EXPECT_EQ(t.CamUsers.Snapshot().size(), 1u);
    EXPECT_TRUE(t.SoundUsers.Snapshot().empty());
    EXPECT_TRUE(t.ProtocolUsers.Snapshot().empty());
    EXPECT_EQ(t.ArchiveUsers.Snapshot().size(), 1u);
}

// Viewers come and go on many threads while a "dispatcher" walks the table with bounded lock
// waits, as the main thread does; nothing may be lost, doubled or touched after removal.
TEST(SessionTables, ConcurrentAddRemoveAndLookup) {
    SessionTables t;
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread dispatcher([&] {
        while (!stop) {
            // The 5 ms bounded wait lets the loop recheck stop instead of blocking; when it fails,
            // no lock is owned.
            if (!t.CamUsers.Lock().try_lock_for(std::chrono::milliseconds(5)))
                continue;
            // adopt_lock takes over the lock already won, so it is released at the end of each
            // pass.
            LockGuard lock(t.CamUsers.Lock(), std::adopt_lock);
            t.CamUsers.ForEachLocked([&](CamUser& r) {
                if (r.CamNumber == 1) {
                    r.BacklogStream.assign(MakePart("part"));
                    r.BacklogCount = 1;
                    ++delivered;
                }
            });
        }
    });
    std::vector<std::thread> viewers;
    for (int th = 1; th <= 16; ++th) {
        viewers.emplace_back([&, th] {
            for (int i = 0; i < 300; ++i) {
                const std::int32_t id = th * 1000 + i;
                // i % 2 makes half the records camera 1, the ones the dispatcher writes into.
                t.AddCamUser(id, static_cast<std::uint32_t>(i % 2));
                {
                    LockGuard g(t.CamUsers.Lock());
                    auto mine =
                        t.CamUsers.FindLocked([&](const CamUser& r) { return r.ThreadId == id; });
                    ASSERT_NE(mine, nullptr);
                    mine->Waiting = true;
                }
                t.RemoveCamUsers(id);
            }
        });
    }
    for (auto& v : viewers)
        v.join();
    stop = true;
    dispatcher.join();
    // Each viewer removed its own record, so nothing may remain once all have joined.
    EXPECT_TRUE(t.CamUsers.Snapshot().empty());
}
