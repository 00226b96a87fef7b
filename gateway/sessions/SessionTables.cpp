/*
 * Builds records for the four session tables, sets their keys and adds them, and removes them by
 * key through RemoveIf, which marks each removed record Pending so its stream lets go of it.
 * ClearAll empties each table by reading the last record's key under the lock and then removing
 * every record with that key. This sends the stop button through the same removal paths as a
 * single disconnect, including the empty-table callback for ArchiveUsers.
 */
#include "gateway/sessions/SessionTables.h"

namespace pellmar {

std::shared_ptr<CamUser> SessionTables::AddCamUser(std::int32_t threadId, std::uint32_t camNumber) {
    auto r = std::make_shared<CamUser>();
    r->ThreadId = threadId;
    r->CamNumber = camNumber;
    return CamUsers.Add(r);
}

void SessionTables::RemoveCamUsers(std::int32_t threadId) {
    CamUsers.RemoveIf([&](const CamUser& r) { return r.ThreadId == threadId; });
}

std::shared_ptr<ArchiveUser> SessionTables::AddArchiveUser(std::int32_t id, std::int32_t threadId,
                                                           std::uint32_t camNumber,
                                                           std::int32_t system) {
    auto r = std::make_shared<ArchiveUser>();
    r->Id = id;
    r->ThreadId = threadId;
    r->CamNumber = camNumber;
    r->System = system;
    return ArchiveUsers.Add(r);
}

void SessionTables::RemoveArchiveUsers(std::int32_t id) {
    auto [removed, empty] = ArchiveUsers.RemoveIf([&](const ArchiveUser& r) { return r.Id == id; });
    // The callback fires only when this call removed something and left the table empty; a call
    // that matches nothing, or leaves records behind, does not fire it. It runs after RemoveIf has
    // released the lock.
    if (removed && empty && onArchiveUsersEmpty)
        onArchiveUsersEmpty();
}

std::shared_ptr<SoundUser> SessionTables::AddSoundUser(std::int32_t threadId,
                                                       std::uint32_t micNumber) {
    auto r = std::make_shared<SoundUser>();
    r->ThreadId = threadId;
    r->MicNumber = micNumber;
    return SoundUsers.Add(r);
}

void SessionTables::RemoveSoundUsers(std::int32_t threadId) {
    SoundUsers.RemoveIf([&](const SoundUser& r) { return r.ThreadId == threadId; });
}

std::shared_ptr<ProtocolUser>
SessionTables::AddProtocolUser(std::uint32_t id, std::int32_t threadId, std::int32_t system) {
    auto r = std::make_shared<ProtocolUser>();
    r->Id = id;
    r->ThreadId = threadId;
    r->System = system;
    return ProtocolUsers.Add(r);
}

void SessionTables::RemoveProtocolUsers(std::int32_t threadId) {
    ProtocolUsers.RemoveIf([&](const ProtocolUser& r) { return r.ThreadId == threadId; });
}

namespace {
// Takes the key of the table's last record under the lock, or nothing when it is empty.
template <class Record, class Key>
bool LastKey(SessionTable<Record>& table, Key key, decltype(key(std::declval<Record&>()))& out) {
    // The lock is released before the caller removes, because the Remove methods take it again
    // through RemoveIf; each round reads a key and removes in two separate lock scopes.
    LockGuard guard(table.Lock());
    const auto last = table.LastLocked();
    if (!last)
        return false;
    out = key(*last);
    return true;
}
} // namespace

void SessionTables::ClearAll() {
    std::int32_t k = 0;
    // Each round removes every record sharing the last record's key, so a table with keys 4, 7, 4
    // empties in two rounds: first 4, then 7.
    while (LastKey(
        CamUsers, [](CamUser& r) { return r.ThreadId; }, k))
        RemoveCamUsers(k);
    while (LastKey(
        ArchiveUsers, [](ArchiveUser& r) { return r.Id; }, k))
        RemoveArchiveUsers(k);
    while (LastKey(
        ProtocolUsers, [](ProtocolUser& r) { return r.ThreadId; }, k))
        RemoveProtocolUsers(k);
    while (LastKey(
        SoundUsers, [](SoundUser& r) { return r.ThreadId; }, k))
        RemoveSoundUsers(k);
}

} // namespace pellmar

namespace pellmar {

void ServerDisconnect(SessionTables& tables, Gate& disconnectLock, std::int32_t threadId) {
    disconnectLock.Close();
    tables.RemoveCamUsers(threadId);
    tables.RemoveSoundUsers(threadId);
    tables.RemoveProtocolUsers(threadId);
    disconnectLock.Open();
}

} // namespace pellmar
