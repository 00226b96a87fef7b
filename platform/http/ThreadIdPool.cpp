/*
 * Hands out connection identifiers by round-robin over 1..last_, skipping those in live_.
 */
#include "platform/http/ThreadIdPool.h"

#include <stdexcept>

namespace pellmar::http {

std::int32_t ThreadIdPool::Acquire() {
    if (live_.size() >= static_cast<std::size_t>(last_))
        throw std::runtime_error("no free connection thread identifier");
    for (;;) {
        const std::int32_t id = next_;
        next_ = next_ == last_ ? 1 : next_ + 1;
        // insert fails for an identifier still live, and the loop moves on. Example: last 3, live
        // {1,2} and next 1 returns 3.
        if (live_.insert(id).second)
            return id;
    }
}

} // namespace pellmar::http
