/*
 * Counts failed logins per key, which is the address or an IPv6 client's /64, in a mutex-guarded
 * map holding recent failure times and a block deadline. Failed drops failures older than kWindow,
 * appends the new one and starts a block when the count reaches kMaxFailures. Blocked compares the
 * deadline with now. When the map is full and a new key arrives, quiet entries are dropped first.
 */
#include "gateway/web/LoginThrottle.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace pellmar {
namespace {

constexpr std::size_t kMaxRemembered = 16384; // counted addresses; quiet ones are forgotten
constexpr std::size_t kNetworkBytes = 8;      // an IPv6 /64

} // namespace

std::string LoginThrottle::KeyOf(const std::string& address) {
    in6_addr v6{};
    if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    // Keeps the first 8 bytes: "2001:db8:1:2:aa:bb:cc:dd" becomes "2001:db8:1:2::", and then the
    // key "2001:db8:1:2::/64".
    std::memset(v6.s6_addr + kNetworkBytes, 0, sizeof v6.s6_addr - kNetworkBytes);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

bool LoginThrottle::Blocked(const std::string& address, Clock::time_point now) {
    MutexLock lock(mutex_);
    const auto found = entries_.find(KeyOf(address));
    return found != entries_.end() && now < found->second.blockedUntil;
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
    MutexLock lock(mutex_);
    const std::string key = KeyOf(address);
    // Only a new key can trigger the pruning; a key already present is counted without it.
    if (entries_.size() >= kMaxRemembered && entries_.find(key) == entries_.end())
        ForgetQuietLocked(now);
    Entry& entry = entries_[key];
    while (!entry.failures.empty() && now - entry.failures.front() >= kWindow)
        entry.failures.pop_front();
    entry.failures.push_back(now);
    // The tenth failure within 60 s blocks until now + 60 s. Clearing the list means ten fresh
    // failures are needed again after the block.
    if (entry.failures.size() >= kMaxFailures) {
        entry.blockedUntil = now + kBlock;
        entry.failures.clear();
    }
}

void LoginThrottle::ForgetQuietLocked(Clock::time_point now) {
    std::erase_if(entries_, [&](const auto& e) {
        const Entry& entry = e.second;
        // Quiet means not blocked now and with no failure within the last kWindow.
        return now >= entry.blockedUntil &&
               (entry.failures.empty() || now - entry.failures.back() >= kWindow);
    });
    // Still full: many addresses are guessing at once; the one quiet longest goes.
    if (entries_.size() >= kMaxRemembered) {
        // The earliest blockedUntil stands for the entry quiet longest; entries never blocked hold
        // the clock's epoch and therefore go first.
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.blockedUntil < oldest->second.blockedUntil)
                oldest = it;
        entries_.erase(oldest);
    }
}

} // namespace pellmar
