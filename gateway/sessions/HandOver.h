// The hand-over slot: where the dispatcher (on the main thread, or a live frame's lane) leaves
// a part for the connection thread that streams it to its client. Every session table record
// is one; a client registry entry has two (its answer slot and its state slot). The
// dispatcher fills a slot by the rules of HandOverRules, a stream empties it in HandOverStream
// (StreamingLoop.h); both only while holding the lock of the table or registry the slot
// belongs to. The streams hold shared parts
// (PartStream.h): handing a part over never copies its bytes.
#pragma once
#include "gateway/sessions/PartStream.h"
#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace pellmar {

struct HandOver {
    PartStream ReadyStream;
    PartStream BacklogStream;
    std::int16_t BacklogCount = 0; // parts in BacklogStream, where the owner counts them
    bool Waiting = false;
    // Set, with the lock held, when the stream has something to look at that no signal
    // announces: a part put into the backlog, or the record leaving its table. A stream's
    // pass that was not signalled reads it without the lock and, while it is clear, only
    // writes its idle mark; the pass that takes the lock and finds the slot settled clears it.
    std::atomic<bool> Pending = false;
    std::shared_ptr<ManualResetEvent> Signal = std::make_shared<ManualResetEvent>();
};

} // namespace pellmar
