#include "gateway/sessions/HandOverRules.h"

namespace pellmar {

namespace {

// The waiting side gets `ahead` (a backlog) and the part, and is woken.
void Deliver(HandOver& slot, const PartStream& ahead, const SharedPart& part) {
    slot.ReadyStream.append(ahead);
    slot.ReadyStream.append(part);
    slot.Waiting = false;
    slot.Signal->Set();
}

// A part went into the backlog while the HTTP side was busy: its next pass must look.
void Backlogged(HandOver& slot) {
    slot.Pending = true;
}

void ClearBacklog(HandOver& slot) {
    slot.BacklogStream.clear();
    slot.BacklogCount = 0;
}

// Counted parts up to `limit`, newer ones dropped; a hand-over sends the backlog ahead.
void HandOverBounded(HandOver& slot, const SharedPart& part, std::int16_t limit) {
    if (slot.Waiting) {
        Deliver(slot, slot.BacklogStream, part);
        ClearBacklog(slot);
        return;
    }
    if (slot.BacklogCount >= limit)
        return;
    slot.BacklogStream.append(part);
    ++slot.BacklogCount;
    Backlogged(slot);
}

// Every part in order: to the waiting side with the backlog ahead of it, or into a backlog
// bounded by parts and bytes whose oldest parts make room for the new one (the newest part
// is always kept).
void HandOverOldestDropped(HandOver& slot, const SharedPart& part, std::size_t maxParts,
                           std::size_t maxBytes) {
    if (slot.Waiting) {
        Deliver(slot, slot.BacklogStream, part);
        ClearBacklog(slot);
        return;
    }
    auto& backlog = slot.BacklogStream;
    std::size_t drop = 0;
    std::size_t keptParts = backlog.PartCount();
    std::size_t keptBytes = backlog.size();
    const auto& held = backlog.Parts();
    while (keptParts > 0 && (keptParts + 1 > maxParts || keptBytes + part->size() > maxBytes)) {
        keptBytes -= held[drop]->size();
        --keptParts;
        ++drop;
    }
    backlog.DropFront(drop);
    backlog.append(part);
    slot.BacklogCount = static_cast<std::int16_t>(backlog.PartCount()); // bounded far below 2^15
    Backlogged(slot);
}

} // namespace

void HandOverLiveFrame(CamUser& user, const SharedPart& part) {
    ClearBacklog(user);
    if (user.Waiting) {
        Deliver(user, {}, part);
        return;
    }
    user.BacklogStream.assign(part);
    user.BacklogCount = 1;
    Backlogged(user);
}

void HandOverTilePicture(CamUser& tile, const SharedPart& part) {
    tile.ReadyStream.assign(part); // an untaken older picture is replaced, never queued
    tile.Signal->Set();
}

void HandOverSound(SoundUser& user, const SharedPart& part) {
    HandOverBounded(user, part, kSoundBacklogLimit);
}

void HandOverArchiveFrame(ArchiveUser& user, const SharedPart& part) {
    HandOverOldestDropped(user, part, kArchiveBacklogMaxParts, kArchiveBacklogMaxBytes);
}

void HandOverJournalPart(ProtocolUser& user, const SharedPart& part) {
    HandOverOldestDropped(user, part, kJournalBacklogMaxParts, kJournalBacklogMaxBytes);
}

void HandOverStatePart(Connection& entry, const SharedPart& part) {
    if (entry.State.Waiting)
        entry.State.ReadyStream.clear(); // written by every stream that reads the slot
    HandOverBounded(entry.State, part, kStateBacklogLimit);
}

bool HandOverAnswer(Connection& entry, const SharedPart& content) {
    if (!entry.Answer.Waiting)
        return false;
    entry.Answer.ReadyStream.clear();
    Deliver(entry.Answer, {}, content);
    return true;
}

} // namespace pellmar
