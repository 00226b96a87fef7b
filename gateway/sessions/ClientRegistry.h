// The client registry `Connections`: who is logged in from which address.
//
// A successful login adds the pair (address, user name); the forwarded commands use an
// entry's answer slot and state slot to receive the Veltor server's answers, which the
// dispatcher fills on the main thread; the administrative commands are accepted only from an
// address logged in as "administrator". Entries are shared: a request that waits on an
// entry's signal keeps it alive, and finds the entry gone when it next looks under the lock.
#pragma once
#include "gateway/sessions/HandOver.h"
#include "platform/Sync.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellmar {

struct Connection {
    std::string Address;
    std::string UserName;
    std::int32_t ThreadId = 0;
    HandOver Answer; // command 12 and the forwarded commands; never a backlog
    HandOver State;  // command 18: state notices, with a counted backlog
};

class ClientRegistry {
public:
    using Ptr = std::shared_ptr<Connection>;
    // Writes one event log line (kind, UTF-8 text).
    using LogLine = std::function<void(unsigned kind, const std::string& text)>;

    explicit ClientRegistry(LogLine log) : log_(std::move(log)) {}

    // "ConnectionListLock": held for every scan and every change of an entry's fields. The
    // `Locked` operations need it held (checked by clang's analysis); the others take it.
    TimedLock& Lock() RETURN_CAPABILITY(lock_) { return lock_; }

    // Appends (address, user name) unless the pair is already there.
    void AddConnection(const std::string& address, const std::string& userName) EXCLUDES(lock_);
    // Removes every entry of the pair, one log line each.
    void RemoveConnection(const std::string& address, const std::string& userName) EXCLUDES(lock_);
    bool IsAdministratorAddress(const std::string& address) EXCLUDES(lock_);
    // The user names of the entries with this address, in the registry's order.
    std::vector<std::string> UserNamesAt(const std::string& address) EXCLUDES(lock_);
    // The user name of the last entry with this address; empty when none.
    std::string UserNameByAddress(const std::string& address) EXCLUDES(lock_);
    // The stop button: entries removed from the last one, each with its log line.
    void Clear() EXCLUDES(lock_);

    std::vector<Ptr> Snapshot() EXCLUDES(lock_);

    Ptr FindByAddressLocked(const std::string& address) REQUIRES(lock_);
    Ptr FindByThreadLocked(std::int32_t threadId) REQUIRES(lock_);
    // The first entry the predicate selects, in the order they were added.
    template <class Pred> Ptr FindLocked(Pred pred) REQUIRES(lock_) {
        for (const auto& e : entries_)
            if (pred(*e))
                return e;
        return nullptr;
    }
    template <class F> void ForEachLocked(F f) REQUIRES(lock_) {
        for (const auto& e : entries_)
            f(*e);
    }
    Ptr FirstLocked() REQUIRES(lock_) { return entries_.empty() ? nullptr : entries_.front(); }
    // Whether this very entry is still in the registry.
    bool ContainsLocked(const Connection* entry) const REQUIRES(lock_);
    // Drops every entry at once, without log lines (shutdown).
    void ClearLocked() REQUIRES(lock_) { entries_.clear(); }

private:
    LogLine log_;
    TimedLock lock_{"ConnectionListLock"};
    std::vector<Ptr> entries_ GUARDED_BY(lock_);
};

} // namespace pellmar
