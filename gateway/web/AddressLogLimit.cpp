#include "gateway/web/AddressLogLimit.h"

namespace pellmar {
namespace {

constexpr std::size_t kMaxRemembered = 4096; // addresses whose last line is remembered

} // namespace

bool AddressLogLimit::ShouldLog(const std::string& address, Clock::time_point now) {
    MutexLock lock(mutex_);
    const auto found = lastLogged_.find(address);
    if (found != lastLogged_.end() && now - found->second < kInterval)
        return false;
    if (lastLogged_.size() >= kMaxRemembered) // forget the addresses that are quiet again
        std::erase_if(lastLogged_, [&](const auto& e) { return now - e.second >= kInterval; });
    lastLogged_[address] = now;
    return true;
}

} // namespace pellmar
