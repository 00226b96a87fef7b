// Who may use the numeric commands (pictures, sound, recordings, journals, the Veltor
// server's lists and controls): only an address that has logged in as a real user. The state
// stream (18) is also open to an address registered under "AutoStateRequest". Everyone else
// gets 403 before anything reaches the Veltor server, and the refusal is logged once per
// address and minute, so that a scanner cannot fill the event log. Used by the router on
// connection threads.
#pragma once
#include "gateway/sessions/ClientRegistry.h"
#include "gateway/web/AddressLogLimit.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace pellmar {

class CommandAccess {
public:
    using Clock = AddressLogLimit::Clock;

    // Whether `address` may run numeric command `command`.
    static bool Allowed(ClientRegistry& registry, const std::string& address,
                        std::uint16_t command);

    // Whether a refusal of this address should be logged now (the first one, then at most
    // one per minute).
    bool ShouldLogRefusal(const std::string& address, Clock::time_point now = Clock::now()) {
        return refusals_.ShouldLog(address, now);
    }

private:
    AddressLogLimit refusals_;
};

} // namespace pellmar
