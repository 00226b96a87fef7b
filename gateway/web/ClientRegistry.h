// The client registry `Connections`: who is logged in from which address.
//
// A successful login adds the pair (address, user name); the forwarded commands use an
// entry's answer slot and state slot to receive the Veltor server's answers, which the
// dispatcher fills on the main thread; the administrative commands are accepted only from an
// address logged in as "administrator". Entries are shared: a request that waits on an
// entry's signal keeps it alive, and finds the entry gone when it next looks under the lock.
#pragma once
#include "platform/Bytes.h"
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
    Bytes AnswerStream;
    Bytes StateStream;
    Bytes StateBacklogStream;
    std::int16_t StateBacklogCount = 0;
    bool AnswerWaiting = false;
    bool StateWaiting = false;
    std::shared_ptr<ManualResetEvent> AnswerSignal = std::make_shared<ManualResetEvent>();
    std::shared_ptr<ManualResetEvent> StateSignal = std::make_shared<ManualResetEvent>();
};

class ClientRegistry {
public:
    using Ptr = std::shared_ptr<Connection>;
    // Writes one event log line (kind, UTF-8 text).
    using LogLine = std::function<void(unsigned kind, const std::string& text)>;

    explicit ClientRegistry(LogLine log) : log_(std::move(log)) {}

    // "ConnectionListLock": held for every scan and every change of an entry's fields.
    TimedLock& Lock() { return lock_; }
    // The entries in the order they were added; only while holding Lock().
    std::vector<Ptr>& EntriesLocked() { return entries_; }

    // Appends (address, user name) unless the pair is already there.
    void AddConnection(const std::string& address, const std::string& userName);
    // Removes every entry of the pair, one log line each.
    void RemoveConnection(const std::string& address, const std::string& userName);
    bool IsAdministratorAddress(const std::string& address);
    // The user names of the entries with this address, in the registry's order.
    std::vector<std::string> UserNamesAt(const std::string& address);
    // The user name of the last entry with this address; empty when none.
    std::string UserNameByAddress(const std::string& address);
    // The stop button: entries removed from the last one, each with its log line.
    void Clear();

    std::vector<Ptr> Snapshot();

    // Lookups made while holding Lock().
    Ptr FindByAddressLocked(const std::string& address);
    Ptr FindByThreadLocked(std::int32_t threadId);

private:
    LogLine log_;
    TimedLock lock_{"ConnectionListLock"};
    std::vector<Ptr> entries_;
};

} // namespace pellmar
