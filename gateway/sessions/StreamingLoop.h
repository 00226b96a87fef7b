// The connection-thread side of every streaming response: the endless loop that waits for
// the parts the dispatcher hands over into the connection's slot (HandOver.h) and writes
// them to the client, with a single "1" whenever a 5 ms wait passes with nothing to
// send. Live video (3), recorded video (9), live sound (20) and the event journal (22) run it
// on their table's records; the answer and state streams (12, 18) run it on the client
// registry entry's slots (ClientStreams), with the variants of StreamRules.
//
// Rules of the loop: the table lock is taken in steps of at most 5 ms, tried again until it
// is had; it is held only to find the record and to move bytes into or out of it, never
// across a write to the client or a wait on the record's signal. The loop binds to the record
// it finds first; once that record is no longer in the table (the stop command cleared it,
// or a recorded-video session was stopped) it touches no record again and writes "1" every
// 5 ms. A pass whose wait ran out takes the lock only when the slot's Pending flag says there
// is something to look at (HandOver.h). The loop ends only by the exception of a write to a
// client that has gone.
#pragma once
#include "gateway/sessions/SessionTables.h"
#include "platform/Sync.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>

namespace pellmar {

// The longest single wait of a streaming loop, for the lock and for the signal alike.
inline constexpr std::chrono::milliseconds kStreamWait{5};
// Written when a wait passes with nothing to send.
inline constexpr std::string_view kIdleMark = "1";

// The end of a wait that starts at `now`: kStreamWait later, moved to the nearest whole
// millisecond of the steady clock. Every idle viewer's wait then ends on the same millisecond
// ticks, and the kernel wakes each tick's viewers with one timer interrupt instead of one
// each; a wait lasts 4.5 to 5.5 ms, 5 ms on average, so the "1"s keep their rate.
std::chrono::steady_clock::time_point StreamWaitEnd(std::chrono::steady_clock::time_point now);

// Writes to the client; throws when the client has gone (that ends the loop). Built from a
// writer of bytes, and optionally a gathering writer that sends several pieces in one call
// (without it the pieces of a part stream are written one by one).
class ClientWrite {
public:
    using Pieces = std::span<const std::string_view>;
    using WriteBytes = std::function<void(std::string_view bytes)>;
    using WritePieces = std::function<void(Pieces pieces)>;

    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ClientWrite> &&
             std::is_invocable_v<F&, std::string_view>) ClientWrite(F write)
        : write_(std::move(write)) {}
    ClientWrite(WriteBytes write, WritePieces gather)
        : write_(std::move(write)), gather_(std::move(gather)) {}

    void operator()(std::string_view bytes) const { write_(bytes); }
    void operator()(const PartStream& parts) const;

private:
    WriteBytes write_;
    WritePieces gather_;
};

// What a handed-over signal delivers: ReadyStream alone, or (journal) ReadyStream followed by
// the backlog. The dispatcher moves a backlog into ReadyStream ahead of the part it hands
// over, so whatever is in the backlog at that moment came later than ReadyStream's parts:
// written behind them, the journal stays in the order the Veltor server sent it.
enum class HandOverTake { ReadyOnly, ReadyThenBacklog };

// How a stream treats its slot, the variants of the one loop below.
struct StreamRules {
    HandOverTake take = HandOverTake::ReadyOnly;
    // The slot has a backlog when BacklogCount says so (live viewers, listeners, state
    // notices); otherwise when BacklogStream holds bytes (recorded video, journal).
    bool countedBacklog = false;
    // A registry entry's slot (answers, state notices) may serve several streams of one
    // address at once: a take copies ReadyStream and leaves it for the others (the dispatcher
    // replaces it at each hand-over), the slot is armed again only after a write, and a
    // hand-over is known by its signal. A table record's slot is emptied by the take and
    // armed at every pass.
    bool sharedSlot = false;
    // Called under the lock before a hand-over is taken; false when the slot must not be
    // read any more (its owner has gone). `present` and this run inside the loop's lock scope.
    std::function<bool()> beforeTake;
};

// Writes "1" every kStreamWait for as long as the client stays: the loop of a connection
// whose record does not exist.
[[noreturn]] void IdleStream(const ClientWrite& write);

// The loop itself, over a slot `lock` guards. `present` (called under the lock) says whether
// the slot's owner is still where the dispatcher finds it; once it is not, the slot is
// released and the loop writes only idle marks. With no slot at all it does that at once.
template <class Present>
[[noreturn]] void HandOverStream(TimedLock& lock, std::shared_ptr<HandOver> slot, Present present,
                                 const StreamRules& rules, const ClientWrite& write) {
    if (!slot)
        IdleStream(write);
    PartStream body; // kept across passes, so its room is reused
    std::shared_ptr<ManualResetEvent> signal;
    // Arms the next wait, with the lock held; false once the slot's owner has gone (from then
    // on the slot is not touched). Every pass arms the next one under a lock it takes anyway,
    // so an idle pass takes the lock once.
    const auto arm = [&] {
        if (!present())
            return false;
        if (!rules.sharedSlot)
            slot->Waiting = true;
        signal = slot->Signal;
        return true;
    };
    bool armed;
    {
        LockGuard guard(lock, kStreamWait);
        armed = arm();
    }
    while (armed) {
        bool handedOver = signal->WaitUntil(StreamWaitEnd(std::chrono::steady_clock::now()));
        // A table record's armed slot changes only by a hand-over (signalled) or with Pending
        // set: otherwise the pass has nothing to take and leaves the table's lock alone, which
        // many idle viewers would otherwise take in turn every 5 ms.
        if (!handedOver && !rules.sharedSlot && !slot->Pending) {
            write(kIdleMark);
            continue;
        }
        body.clear();
        {
            LockGuard guard(lock, kStreamWait);
            // A hand-over that came between the end of the wait and this lock counts as one:
            // its part is older than anything that reached the backlog after it, so it must
            // be written first.
            if (!handedOver)
                handedOver = rules.sharedSlot ? signal->IsSet() : !slot->ReadyStream.empty();
            if (handedOver && rules.beforeTake && !rules.beforeTake())
                break;
            if (handedOver) {
                slot->Waiting = false;
                if (rules.sharedSlot)
                    body = slot->ReadyStream;
                else
                    body.swap(slot->ReadyStream);
                if (rules.take == HandOverTake::ReadyThenBacklog) {
                    body.append(slot->BacklogStream);
                    slot->BacklogStream.clear();
                    slot->BacklogCount = 0;
                }
            } else {
                if (rules.countedBacklog ? slot->BacklogCount > 0 : !slot->BacklogStream.empty()) {
                    body.swap(slot->BacklogStream);
                    slot->BacklogCount = 0;
                }
                armed = arm();
                slot->Pending = false; // the backlog is taken and the record was looked for
            }
        }
        if (handedOver) {
            if (!body.empty())
                write(body);
            LockGuard guard(lock, kStreamWait);
            slot->Waiting = true; // a shared slot too is armed again only after a write
            // A record shared by several connections (a recorded-video session) may have been
            // handed a new part meanwhile: its signal stays set for whoever waits next.
            if (rules.sharedSlot || slot->ReadyStream.empty())
                signal->Reset();
            armed = arm();
        } else if (body.empty()) {
            write(kIdleMark);
        } else {
            write(body);
        }
    }
    slot.reset();
    IdleStream(write);
}

// A table's stream. `matches` selects the connection's record by its key (ThreadId, or Id
// for recorded video); the first match is taken once and served while it stays in the table.
template <class Record, class Matches>
[[noreturn]] void StreamingLoop(SessionTable<Record>& table, Matches matches, HandOverTake take,
                                const ClientWrite& write) {
    std::shared_ptr<Record> record;
    {
        LockGuard guard(table.Lock(), kStreamWait);
        record = table.FindLocked(matches);
    }
    const Record* bound = record.get();
    StreamRules rules;
    rules.take = take;
    rules.countedBacklog = std::is_same_v<Record, CamUser> || std::is_same_v<Record, SoundUser>;
    // Called by HandOverStream with the table's lock held.
    const auto present = [&table, bound] {
        table.Lock().AssertHeld();
        return table.ContainsLocked(bound);
    };
    HandOverStream(table.Lock(), std::move(record), present, rules, write);
}

} // namespace pellmar
