// Slows password guessing: after kMaxFailures failed logins from one address within kWindow,
// every further login from it (the right password included) is refused for kBlock, and the
// event log gets one line per address and minute about it instead of one per attempt. Failed
// logins are passwords the account files refused: the applet's and the web client's
// ("AuthorizationRequest" with a readable `Pass`) and the start page's Basic credentials. A
// success does not wipe the count, so one known account cannot be used to keep guessing at
// another.
//
// An IPv6 client is counted by its /64 network: one subscriber holds a whole /64 and could
// otherwise take a fresh address for every ten guesses. Any thread.
#pragma once
#include "gateway/web/AddressLogLimit.h"
#include "platform/Sync.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace pellmar {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxFailures = 10;
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kBlock{60};

    // Whether logins from the address are refused now.
    bool Blocked(const std::string& address, Clock::time_point now = Clock::now()) EXCLUDES(mutex_);
    // A login from the address failed; the kMaxFailures-th within kWindow starts the block.
    void Failed(const std::string& address, Clock::time_point now = Clock::now()) EXCLUDES(mutex_);
    // Whether a refusal of a blocked address is to be logged now.
    bool ShouldLogRefusal(const std::string& address, Clock::time_point now = Clock::now()) {
        return refusalLog_.ShouldLog(KeyOf(address), now);
    }

    // What the count goes by: the address, or the /64 network of an IPv6 one ("2001:db8::/64").
    static std::string KeyOf(const std::string& address);

private:
    struct Entry {
        std::deque<Clock::time_point> failures; // within kWindow, oldest first
        Clock::time_point blockedUntil{};
    };
    void ForgetQuietLocked(Clock::time_point now) REQUIRES(mutex_);

    Mutex mutex_;
    std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
    AddressLogLimit refusalLog_;
};

} // namespace pellmar
