#include "gateway/web/CommandAccess.h"

#include "gateway/web/numeric/ClientStreams.h"

namespace pellmar {
namespace {

constexpr std::uint16_t kStateStream = 18;
constexpr std::size_t kMaxRemembered = 4096; // addresses whose last refusal is remembered

} // namespace

bool CommandAccess::Allowed(ClientRegistry& registry, const std::string& address,
                            std::uint16_t command) {
    for (const std::string& user : registry.UserNamesAt(address))
        if (user != kAutoStateUser || command == kStateStream)
            return true;
    return false;
}

bool CommandAccess::ShouldLogRefusal(const std::string& address, Clock::time_point now) {
    MutexLock lock(mutex_);
    const auto found = lastLogged_.find(address);
    if (found != lastLogged_.end() && now - found->second < kLogInterval)
        return false;
    if (lastLogged_.size() >= kMaxRemembered) // forget the addresses that are quiet again
        std::erase_if(lastLogged_, [&](const auto& e) { return now - e.second >= kLogInterval; });
    lastLogged_[address] = now;
    return true;
}

} // namespace pellmar
