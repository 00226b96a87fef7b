// `NewSessionId`: a fresh identifier for a recorded-video or journal session, a number from
// 0 to 2147483646 that no recorded-video session has. Two numbers are drawn below a bound
// that moves with the time of day, (693594 x 86400000 + milliseconds since midnight) modulo
// 2147483647 (the millisecond stamp of the zero date plus today's time), and their sum
// modulo 2147483647 is the candidate; a candidate in use is drawn again. The generator is
// seeded from std::random_device, so that requests in the same second get different numbers.
// Called by commands 9 and 22 on connection threads; takes the ArchiveUsers lock.
#pragma once
#include "gateway/sessions/SessionTables.h"
#include "platform/Clock.h"

#include <cstdint>
#include <random>

namespace pellmar {

inline constexpr std::int64_t kZeroDateStampMs = 693594LL * 86400000LL;
inline constexpr std::int64_t kSessionIdModulus = 2147483647;

// The bound of the draws at the given time of day.
std::int64_t SessionIdBound(const LocalDateTime& now);

std::int32_t NewSessionId(SessionTable<ArchiveUser>& archiveUsers, const Clock& clock);
// The same with a given generator (tests).
std::int32_t NewSessionId(SessionTable<ArchiveUser>& archiveUsers, const Clock& clock,
                          std::mt19937_64& random);

} // namespace pellmar
