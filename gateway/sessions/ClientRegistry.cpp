/*
 * Keeps the shared list of Connection entries under `lock_`. Every public method takes the lock
 * and scans the list linearly, while the `Locked` lookups rely on the caller already holding it.
 * RemoveConnection gathers its log lines under the lock and writes them only after releasing it.
 * Clear removes entries through RemoveConnection one pair at a time, starting from the back.
 */
#include "gateway/sessions/ClientRegistry.h"

#include <mutex>

namespace pellmar {

void ClientRegistry::AddConnection(const std::string& address, const std::string& userName) {
    LockGuard guard(lock_);
    // A repeated login with the same pair adds nothing.
    for (const auto& e : entries_)
        if (e->Address == address && e->UserName == userName)
            return;
    auto entry = std::make_shared<Connection>();
    entry->Address = address;
    entry->UserName = userName;
    entries_.push_back(std::move(entry));
}

void ClientRegistry::RemoveConnection(const std::string& address, const std::string& userName) {
    std::vector<std::string> lines;
    {
        LockGuard guard(lock_);
        // Building a new vector keeps the survivors in their original order. A removed entry lives
        // on only through the shared pointers that other holders still keep.
        std::vector<Ptr> kept;
        kept.reserve(entries_.size());
        for (auto& e : entries_) {
            if (e->Address == address && e->UserName == userName) {
                lines.push_back("Пользователь с адресом " + e->Address + ", вошедший под именем " +
                                e->UserName + ", завершил сеанс и вышел из системы.");
                // The slots are cleared while the lock is held, so a request that still holds this
                // entry sees that neither slot is waiting any more.
                e->Answer.Waiting = false;
                e->State.Waiting = false;
            } else {
                kept.push_back(std::move(e));
            }
        }
        entries_.swap(kept);
    }
    // The log is written outside the registry's lock: the writer takes a lock of its own.
    if (log_)
        for (const auto& line : lines)
            log_(0, line);
}

bool ClientRegistry::IsAdministratorAddress(const std::string& address) {
    LockGuard guard(lock_);
    for (const auto& e : entries_)
        if (e->Address == address && e->UserName == "administrator")
            return true;
    return false;
}

std::vector<std::string> ClientRegistry::UserNamesAt(const std::string& address) {
    LockGuard guard(lock_);
    std::vector<std::string> names;
    for (const auto& e : entries_)
        if (e->Address == address)
            names.push_back(e->UserName);
    return names;
}

std::string ClientRegistry::UserNameByAddress(const std::string& address) {
    LockGuard guard(lock_);
    std::string name;
    // The last match wins: with entries "a" then "b" at one address, the result is "b".
    for (const auto& e : entries_)
        if (e->Address == address)
            name = e->UserName;
    return name;
}

void ClientRegistry::Clear() {
    // Only the pair is copied under the lock. RemoveConnection takes the lock itself, so it must
    // be called after the guard ends. The loop stops once the list is empty, even if other threads
    // add or remove entries between passes.
    for (;;) {
        std::string address, user;
        {
            LockGuard guard(lock_);
            if (entries_.empty())
                return;
            address = entries_.back()->Address;
            user = entries_.back()->UserName;
        }
        RemoveConnection(address, user);
    }
}

std::vector<ClientRegistry::Ptr> ClientRegistry::Snapshot() {
    LockGuard guard(lock_);
    // Copies the pointers, not the entries, so callers read fields that may still change under the
    // lock.
    return entries_;
}

ClientRegistry::Ptr ClientRegistry::FindByAddressLocked(const std::string& address) {
    for (auto& e : entries_)
        if (e->Address == address)
            return e;
    return nullptr;
}

ClientRegistry::Ptr ClientRegistry::FindByThreadLocked(std::int32_t threadId) {
    for (auto& e : entries_)
        if (e->ThreadId == threadId)
            return e;
    return nullptr;
}

bool ClientRegistry::ContainsLocked(const Connection* entry) const {
    // Compares by identity, so a later entry with the same address and user name does not count as
    // this one.
    for (const auto& e : entries_)
        if (e.get() == entry)
            return true;
    return false;
}

} // namespace pellmar
