// How a new part enters a record's hand-over slot: straight to the waiting HTTP side
// (ReadyStream, Waiting cleared, Signal set) or, while that side is busy, into the backlog,
// whose rule depends on the table:
//   CamUser       only the newest part is kept; a hand-over drops the backlog unread
//   wall tile     (a CamUser with a Tile) ReadyStream holds the tile's newest picture, which
//                 a newer one replaces; the wall's shared signal is set at every hand-over
//   SoundUser     up to kSoundBacklogLimit parts, newer ones dropped; a hand-over sends the
//                 backlog ahead of the new part
//   ArchiveUser   every part, up to kArchiveBacklogMaxParts / kArchiveBacklogMaxBytes, the
//                 oldest dropped first; a hand-over sends the backlog ahead
//   ProtocolUser  every part, up to kJournalBacklogMaxParts / kJournalBacklogMaxBytes, the
//                 oldest dropped first; a hand-over sends the backlog ahead
//   Connection    State: state notices, up to kStateBacklogLimit parts, newer ones dropped;
//                 a hand-over replaces ReadyStream with backlog and part (several streams
//                 may read one entry's slot, so they leave it in place). Answer: an answer
//                 replaces ReadyStream and is dropped unless the entry waits.
// The dispatcher calls these with the record's table lock (or the registry lock) held.
#pragma once
#include "gateway/sessions/ClientRegistry.h"
#include "gateway/sessions/SessionTables.h"

#include <cstddef>
#include <cstdint>

namespace pellmar {

inline constexpr std::int16_t kSoundBacklogLimit = 16;
inline constexpr std::int16_t kStateBacklogLimit = 50;
// A recorded-video session outlives its connection and goes on receiving frames until it is
// stopped; without a reader its backlog would grow without end.
inline constexpr std::size_t kArchiveBacklogMaxParts = 64;
inline constexpr std::size_t kArchiveBacklogMaxBytes = 32u * 1024 * 1024;
// A journal reader whose client reads slower than the Veltor server sends: the backlog is
// bounded the same way, with room for many small records.
inline constexpr std::size_t kJournalBacklogMaxParts = 4096;
inline constexpr std::size_t kJournalBacklogMaxBytes = 32u * 1024 * 1024;

void HandOverLiveFrame(CamUser& user, const SharedPart& part);
void HandOverTilePicture(CamUser& tile, const SharedPart& part);
void HandOverSound(SoundUser& user, const SharedPart& part);
// The newest part is always kept, even when it alone exceeds the byte bound.
void HandOverArchiveFrame(ArchiveUser& user, const SharedPart& part);
void HandOverJournalPart(ProtocolUser& user, const SharedPart& part);

void HandOverStatePart(Connection& entry, const SharedPart& part);
// Returns false (and changes nothing) when the entry does not wait for an answer.
bool HandOverAnswer(Connection& entry, const SharedPart& content);

} // namespace pellmar
