// The two repeating requests of the main thread's timers, as plain functions over the tables
// so that the main window's state calls them from its timer handlers:
//  - SendArchiveKeepAlives, the tick of `ArchiveUsersTimer` (every 2000 ms): one command 9 per
//    recorded-video session, in table order, requester the session's ThreadId, `Speed` 0, the
//    zero date with the current time of day, `Action` 200 for a session once played fast and
//    100 otherwise;
//  - PollMediaRequests, the polling tick of `TagTimer` (every 500 ms): one command 3 per live
//    viewer, then one command 20 per listener, in table order, requester the record's ThreadId.
// Each returns false when there was nothing to send, so that the caller stops its timer.
// The records are read under their table's lock; the packets are sent after it is released.
#pragma once
#include "gateway/link/LinkPort.h"
#include "gateway/sessions/SessionTables.h"
#include "platform/Clock.h"

#include <cstdint>

namespace pellmar {

inline constexpr std::uint32_t kKeepAliveAction = 100;
inline constexpr std::uint32_t kFastKeepAliveAction = 200;
inline constexpr std::uint32_t kKeepAliveSpeed = 0;

bool SendArchiveKeepAlives(SessionTables& tables, LinkPort& link, const Clock& clock);
bool PollMediaRequests(SessionTables& tables, LinkPort& link);

} // namespace pellmar
