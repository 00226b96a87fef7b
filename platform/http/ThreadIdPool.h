// Thread identifiers of the web service's connections: values of a counter that are unique
// among live connections, positive (never 0), and that wrap from the largest 32-bit value
// back to 1, skipping values still in use. Not locked: the server calls it under its lock.
#pragma once
#include <cstdint>
#include <limits>
#include <set>

namespace pellmar::http {

class ThreadIdPool {
public:
    // Values run from 1 to `last`; `next` is the first handed out. Tests use a short range
    // or start near the wrap.
    explicit ThreadIdPool(std::int32_t next = 1,
                          std::int32_t last = std::numeric_limits<std::int32_t>::max())
        : last_(last > 0 ? last : 1), next_(next > 0 && next <= last_ ? next : 1) {}

    // Throws std::runtime_error when every value is live.
    std::int32_t Acquire();
    void Release(std::int32_t id) { live_.erase(id); }
    std::size_t LiveCount() const { return live_.size(); }

private:
    std::int32_t last_;
    std::int32_t next_;
    std::set<std::int32_t> live_;
};

} // namespace pellmar::http
