#include "gateway/web/AddressLogLimit.h"

namespace pellmar {
namespace {

constexpr std::size_t kMaxRemembered = 4096; // addresses whose last line is remembered
constexpr std::chrono::seconds kForgetEvery{1};

} // namespace

bool AddressLogLimit::ShouldLog(const std::string& address, Clock::time_point now) {
    MutexLock lock(mutex_);
    const auto found = lastLogged_.find(address);
    if (found != lastLogged_.end()) {
        if (now - found->second < kInterval)
            return false;
        found->second = now;
        return true;
    }
    if (lastLogged_.size() >= kMaxRemembered) {
        // Forget the addresses that are quiet again, at most once a second: while this many
        // addresses are refused within a minute (many IPv6 addresses of one network, say) the
        // log has heard of it, and further new ones go unlogged until some are forgotten.
        if (now < nextForget_)
            return false;
        nextForget_ = now + kForgetEvery;
        std::erase_if(lastLogged_, [&](const auto& e) { return now - e.second >= kInterval; });
        if (lastLogged_.size() >= kMaxRemembered)
            return false;
    }
    lastLogged_.emplace(address, now);
    return true;
}

} // namespace pellmar
