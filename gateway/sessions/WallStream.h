// The connection-thread side of a camera wall: one loop writes the pictures of all the wall's
// tiles (its CamUser records, WallTile.h) to the client. The dispatcher leaves each tile's
// newest picture in the tile's ReadyStream, replacing one the stream has not taken, and sets
// the signal all the wall's records share; the loop wakes, takes every tile's picture under
// the table's lock, and writes them with the lock released, in one gathering write, in the
// order of the tiles. A slow client thus holds at most one picture per tile and delays nobody
// else: the dispatcher never waits for it.
//
// When nothing was written for kWallQuiet, the loop writes the single character "1" (the
// wall has no 5 ms marks). It binds to the records it is given; once they are no longer in the
// table (the stop command cleared it) it touches no record again and writes only the marks.
// It ends only by the exception of a write to a client that has gone.
#pragma once
#include "gateway/sessions/SessionTables.h"
#include "gateway/sessions/StreamingLoop.h"

#include <chrono>
#include <memory>
#include <vector>

namespace pellmar {

inline constexpr std::chrono::seconds kWallQuiet{1};

// `tiles` are the wall's records in the order of its cameras, all sharing one Signal.
[[noreturn]] void WallStreamingLoop(SessionTable<CamUser>& table,
                                    std::vector<std::shared_ptr<CamUser>> tiles,
                                    const ClientWrite& write,
                                    std::chrono::milliseconds quiet = kWallQuiet);

} // namespace pellmar
