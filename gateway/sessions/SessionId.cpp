#include "gateway/sessions/SessionId.h"

#include <algorithm>
#include <mutex>

namespace pellmar {

std::int64_t SessionIdBound(const LocalDateTime& now) {
    const std::int64_t msOfDay =
        ((static_cast<std::int64_t>(now.hour) * 60 + now.minute) * 60 + now.second) * 1000;
    return (kZeroDateStampMs + msOfDay) % kSessionIdModulus;
}

std::int32_t NewSessionId(SessionTable<ArchiveUser>& archiveUsers, const Clock& clock,
                          std::mt19937_64& random) {
    for (;;) {
        // The bound is always far above 1 (the stamp's remainder alone is 990430465), and
        // the clock is read again for every draw as the bound moves with the time of day.
        const std::int64_t bound = std::max<std::int64_t>(SessionIdBound(clock.Now()), 1);
        std::uniform_int_distribution<std::int64_t> draw(0, bound - 1);
        const std::int64_t r1 = draw(random);
        const std::int64_t r2 = draw(random);
        const auto candidate = static_cast<std::int32_t>((r1 + r2) % kSessionIdModulus);
        LockGuard guard(archiveUsers.Lock());
        if (!archiveUsers.FindLocked([&](const ArchiveUser& r) { return r.Id == candidate; }))
            return candidate;
    }
}

std::int32_t NewSessionId(SessionTable<ArchiveUser>& archiveUsers, const Clock& clock) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937_64 random(seed);
    return NewSessionId(archiveUsers, clock, random);
}

} // namespace pellmar
