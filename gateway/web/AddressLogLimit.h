// At most one event log line per address and minute for a kind of refusal, so that a scanner
// or a guessing script cannot fill the event log (the numeric commands without a login, a
// foreign Host, a request from another site, logins from an address that guessed too often).
// One instance per kind of refusal; any thread.
#pragma once
#include "platform/Sync.h"

#include <chrono>
#include <map>
#include <string>

namespace pellmar {

class AddressLogLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{60};

    // Whether a refusal of this address should be logged now (the first one, then at most
    // one per kInterval). It remembers a bounded number of addresses; beyond them a new
    // address is not logged until older ones have been quiet for kInterval.
    bool ShouldLog(const std::string& address, Clock::time_point now = Clock::now())
        EXCLUDES(mutex_);

private:
    Mutex mutex_;
    std::map<std::string, Clock::time_point> lastLogged_ GUARDED_BY(mutex_);
    Clock::time_point nextForget_ GUARDED_BY(mutex_){};
};

} // namespace pellmar
