// The connection-thread side of every streaming response over a session table: the endless
// loop that waits for the parts the dispatcher hands over into the connection's record and
// writes them to the client, with a single "1" whenever a 5 ms wait passes with nothing to
// send. Live video (3), recorded video (9), live sound (20) and the event journal (22) run it
// on their table; the answer and state streams (12, 18) have their own loops over the client
// registry (ClientStreams).
//
// Rules of the loop: the table lock is taken in steps of at most 5 ms, tried again until it
// is had; it is held only to find the record and to move bytes into or out of it, never
// across a write to the client or a wait on the record's signal. The loop binds to the record
// it finds first; once that record is no longer in the table (the stop command cleared it,
// or a recorded-video session was stopped) it touches no record again and writes "1" every
// 5 ms. The loop ends only by the exception of a write to a client that has gone.
#pragma once
#include "gateway/sessions/SessionTables.h"
#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

namespace pellmar {

// The longest single wait of a streaming loop, for the lock and for the signal alike.
inline constexpr std::chrono::milliseconds kStreamWait{5};
// Written when a wait passes with nothing to send.
inline constexpr std::string_view kIdleMark = "1";

// Writes raw bytes to the client; throws when the client has gone (that ends the loop).
using ClientWrite = std::function<void(std::string_view bytes)>;

// What a handed-over signal delivers: ReadyStream alone, or (journal) ReadyStream followed by
// the backlog. The dispatcher moves a backlog into ReadyStream ahead of the part it hands
// over, so whatever is in the backlog at that moment came later than ReadyStream's parts:
// written behind them, the journal stays in the order the Veltor server sent it.
enum class HandOverTake { ReadyOnly, ReadyThenBacklog };

// Takes the lock in steps of at most kStreamWait until it is had.
inline std::unique_lock<TimedLock> LockInSteps(TimedLock& lock) {
    while (!lock.try_lock_for(kStreamWait)) {
    }
    return std::unique_lock<TimedLock>(lock, std::adopt_lock);
}

// The backlog test: live viewers and listeners count their parts, recorded-video sessions
// and journal readers test the stream itself.
template <class Record> bool HasBacklog(const Record& record) {
    if constexpr (std::is_same_v<Record, CamUser> || std::is_same_v<Record, SoundUser>)
        return record.BacklogCount > 0;
    else
        return !record.BacklogStream.empty();
}

// Writes "1" every kStreamWait for as long as the client stays: the loop of a connection
// whose record does not exist.
[[noreturn]] void IdleStream(const ClientWrite& write);

// The loop itself. `matches` selects the connection's record by its key (ThreadId, or Id for
// recorded video); the first match is taken once and served while it stays in the table.
template <class Record, class Matches>
[[noreturn]] void StreamingLoop(SessionTable<Record>& table, Matches matches, HandOverTake take,
                                const ClientWrite& write) {
    std::shared_ptr<Record> record;
    {
        auto guard = LockInSteps(table.Lock());
        record = table.FindLocked(matches);
    }
    if (!record)
        IdleStream(write);
    for (;;) {
        std::shared_ptr<ManualResetEvent> signal;
        {
            auto guard = LockInSteps(table.Lock());
            const auto& records = table.Records();
            if (std::find(records.begin(), records.end(), record) == records.end())
                break; // removed: from now on no record is touched
            record->Waiting = true;
            signal = record->Signal;
        }
        bool handedOver = signal->WaitFor(kStreamWait);
        Bytes body;
        {
            auto guard = LockInSteps(table.Lock());
            // A hand-over that came between the end of the wait and this lock counts as one:
            // its part is older than anything that reached the backlog after it, so it must
            // be written first.
            if (!handedOver && !record->ReadyStream.empty())
                handedOver = true;
            if (handedOver) {
                record->Waiting = false;
                body.swap(record->ReadyStream);
                if (take == HandOverTake::ReadyThenBacklog) {
                    body.append(record->BacklogStream);
                    record->BacklogStream.clear();
                    record->BacklogCount = 0;
                }
            } else if (HasBacklog(*record)) {
                body.swap(record->BacklogStream);
                record->BacklogCount = 0;
            }
        }
        if (handedOver) {
            if (!body.empty())
                write(body);
            auto guard = LockInSteps(table.Lock());
            record->Waiting = true;
            // A record shared by several connections (a recorded-video session) may have been
            // handed a new part meanwhile: its signal stays set for whoever waits next.
            if (record->ReadyStream.empty())
                record->Signal->Reset();
        } else {
            write(body.empty() ? kIdleMark : std::string_view(body));
        }
    }
    record.reset();
    IdleStream(write);
}

} // namespace pellmar
