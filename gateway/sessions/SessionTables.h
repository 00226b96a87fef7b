// The four session tables: live viewers (`CamUsers`), recorded-video sessions
// (`ArchiveUsers`), live listeners (`SoundUsers`) and journal readers (`ProtocolUsers`).
//
// A record is where a connection thread (which writes to its client) and the dispatcher on
// the main thread or a frame lane (which fill the record with multipart parts) meet. Each
// table has one lock; everyone holds it to scan the table or touch a record, never across a
// network write or a wait on a signal, and never together with another table's lock. Records
// are shared: a connection thread keeps its record, and with it the signal it waits on, alive
// even if the record is removed meanwhile; the removal sets the record's Pending flag, and the
// stream lets go of it at its next pass.
#pragma once
#include "gateway/sessions/HandOver.h"
#include "gateway/sessions/WallTile.h"
#include "platform/Bytes.h"
#include "platform/Sync.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellmar {

struct CamUser : HandOver {
    std::int32_t ThreadId = 0;
    std::uint32_t CamNumber = 0;
    bool Mobile = false;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    // Set for the records of a camera wall (WallTile.h); Mobile, Width and Height stay unused.
    std::optional<WallTile> Tile;
};

struct ArchiveUser : HandOver {
    std::int32_t Id = 0;
    std::int32_t ThreadId = 0;
    std::uint32_t CamNumber = 0;
    std::int32_t System = 0;
    bool Fast = false;
    bool Mobile = false;
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
};

struct SoundUser : HandOver {
    std::int32_t ThreadId = 0;
    std::uint32_t MicNumber = 0;
};

struct ProtocolUser : HandOver {
    std::uint32_t Id = 0;
    std::int32_t ThreadId = 0;
    std::int32_t System = 0;
};

// One table: records in the order they were added, and the table's lock. The `Locked`
// operations need the lock held (checked by clang's analysis); the others take it.
template <class Record> class SessionTable {
public:
    using Ptr = std::shared_ptr<Record>;

    explicit SessionTable(const char* lockName) : lock_(lockName) {}

    TimedLock& Lock() RETURN_CAPABILITY(lock_) { return lock_; }

    // Appends a record.
    Ptr Add(Ptr record) EXCLUDES(lock_) {
        LockGuard guard(lock_);
        records_.push_back(record);
        return record;
    }

    // Removes every record the predicate selects, keeping the order of the others. Returns how
    // many were removed and whether the table is empty afterwards.
    template <class Pred> std::pair<std::size_t, bool> RemoveIf(Pred pred) EXCLUDES(lock_) {
        LockGuard guard(lock_);
        std::vector<Ptr> kept;
        kept.reserve(records_.size());
        std::size_t removed = 0;
        for (auto& r : records_) {
            if (pred(*r)) {
                ++removed;
                r->Waiting = false;
                r->Pending = true; // its stream lets go of it at its next pass
            } else {
                kept.push_back(std::move(r));
            }
        }
        records_.swap(kept);
        return {removed, records_.empty()};
    }

    // The first record the predicate selects.
    template <class Pred> Ptr FindLocked(Pred pred) REQUIRES(lock_) {
        for (auto& r : records_)
            if (pred(*r))
                return r;
        return nullptr;
    }

    // Calls f(record) for every record in table order.
    template <class F> void ForEachLocked(F f) REQUIRES(lock_) {
        for (const auto& r : records_)
            f(*r);
    }

    // The last record, or null.
    Ptr LastLocked() REQUIRES(lock_) { return records_.empty() ? nullptr : records_.back(); }

    std::size_t SizeLocked() const REQUIRES(lock_) { return records_.size(); }

    // Whether this very record is still in the table.
    bool ContainsLocked(const Record* record) const REQUIRES(lock_) {
        for (const auto& r : records_)
            if (r.get() == record)
                return true;
        return false;
    }

    // Drops every record at once (start-up and shutdown; the stop button uses RemoveIf).
    void ClearLocked() REQUIRES(lock_) {
        for (const auto& r : records_)
            r->Pending = true;
        records_.clear();
    }

    // A copy of the records for listings.
    std::vector<Ptr> Snapshot() EXCLUDES(lock_) {
        LockGuard guard(lock_);
        return records_;
    }

private:
    TimedLock lock_;
    std::vector<Ptr> records_ GUARDED_BY(lock_);
};

class SessionTables {
public:
    SessionTable<CamUser> CamUsers{"CamUsersListLock"};
    SessionTable<ArchiveUser> ArchiveUsers{"ArchiveUsersListLock"};
    SessionTable<SoundUser> SoundUsers{"SoundUsersListLock"};
    SessionTable<ProtocolUser> ProtocolUsers{"ProtocolUsersListLock"};

    // Called (outside any lock) when RemoveArchiveUsers leaves the table empty: the owner
    // stops ArchiveUsersTimer on the main thread.
    std::function<void()> onArchiveUsersEmpty;

    std::shared_ptr<CamUser> AddCamUser(std::int32_t threadId, std::uint32_t camNumber);
    void RemoveCamUsers(std::int32_t threadId);
    std::shared_ptr<ArchiveUser> AddArchiveUser(std::int32_t id, std::int32_t threadId,
                                                std::uint32_t camNumber, std::int32_t system);
    void RemoveArchiveUsers(std::int32_t id);
    std::shared_ptr<SoundUser> AddSoundUser(std::int32_t threadId, std::uint32_t micNumber);
    void RemoveSoundUsers(std::int32_t threadId);
    std::shared_ptr<ProtocolUser> AddProtocolUser(std::uint32_t id, std::int32_t threadId,
                                                  std::int32_t system);
    void RemoveProtocolUsers(std::int32_t threadId);

    // The stop button: each table emptied from its last record, in the order CamUsers,
    // ArchiveUsers, ProtocolUsers, SoundUsers.
    void ClearAll();
};

} // namespace pellmar

namespace pellmar {

// The clean-up after every ended HTTP connection, on that connection's thread: new requests
// wait at the gate while the connection's live, sound and journal records are removed.
// Recorded-video sessions outlive their connection and are not touched.
void ServerDisconnect(SessionTables& tables, Gate& disconnectLock, std::int32_t threadId);

} // namespace pellmar
