#include "gateway/sessions/HandOverRules.h"

namespace pellmar {

namespace {

// The waiting side gets `ahead` (a backlog) and the part, and is woken.
void Deliver(HandOver& slot, std::string_view ahead, std::string_view part) {
    slot.ReadyStream.append(ahead);
    slot.ReadyStream.append(part);
    slot.Waiting = false;
    slot.Signal->Set();
}

void ClearBacklog(HandOver& slot) {
    slot.BacklogStream.clear();
    slot.BacklogCount = 0;
}

// Counted parts up to `limit`, newer ones dropped; a hand-over sends the backlog ahead.
void HandOverBounded(HandOver& slot, std::string_view part, std::int16_t limit) {
    if (slot.Waiting) {
        Deliver(slot, slot.BacklogStream, part);
        ClearBacklog(slot);
        return;
    }
    if (slot.BacklogCount >= limit)
        return;
    slot.BacklogStream.append(part);
    ++slot.BacklogCount;
}

// Every part in order: to the waiting side with the backlog ahead of it, or into a backlog
// bounded by parts and bytes whose oldest parts make room for the new one (the newest part
// is always kept).
template <class Record>
void HandOverOldestDropped(Record& user, std::string_view part, std::size_t maxParts,
                           std::size_t maxBytes) {
    if (user.BacklogStream.empty()) {
        user.BacklogParts.clear(); // taken by the HTTP side since the last part
        user.BacklogCount = 0;
    }
    if (user.Waiting) {
        Deliver(user, user.BacklogStream, part);
        ClearBacklog(user);
        user.BacklogParts.clear();
        return;
    }
    std::size_t drop = 0;
    std::size_t kept = user.BacklogStream.size();
    while (!user.BacklogParts.empty() &&
           (user.BacklogParts.size() + 1 > maxParts || kept + part.size() > maxBytes)) {
        drop += user.BacklogParts.front();
        kept -= user.BacklogParts.front();
        user.BacklogParts.pop_front();
    }
    if (drop > 0)
        user.BacklogStream.erase(0, drop);
    user.BacklogStream.append(part);
    user.BacklogParts.push_back(part.size());
    user.BacklogCount = static_cast<std::int16_t>(user.BacklogParts.size());
}

} // namespace

void HandOverLiveFrame(CamUser& user, std::string_view part) {
    ClearBacklog(user);
    if (user.Waiting) {
        Deliver(user, {}, part);
        return;
    }
    user.BacklogStream.assign(part);
    user.BacklogCount = 1;
}

void HandOverSound(SoundUser& user, std::string_view part) {
    HandOverBounded(user, part, kSoundBacklogLimit);
}

void HandOverArchiveFrame(ArchiveUser& user, std::string_view part) {
    HandOverOldestDropped(user, part, kArchiveBacklogMaxParts, kArchiveBacklogMaxBytes);
}

void HandOverJournalPart(ProtocolUser& user, std::string_view part) {
    HandOverOldestDropped(user, part, kJournalBacklogMaxParts, kJournalBacklogMaxBytes);
}

void HandOverStatePart(Connection& entry, std::string_view part) {
    if (entry.State.Waiting)
        entry.State.ReadyStream.clear(); // written by every stream that reads the slot
    HandOverBounded(entry.State, part, kStateBacklogLimit);
}

bool HandOverAnswer(Connection& entry, std::string_view content) {
    if (!entry.Answer.Waiting)
        return false;
    entry.Answer.ReadyStream.clear();
    Deliver(entry.Answer, {}, content);
    return true;
}

} // namespace pellmar
