/*
 * Decides which tiles take each frame of a camera: TileSchedule spaces one tile's frames by its
 * period, and TileChooser lets a not-yet-started tile copy the schedule and decision of the first
 * tile of its rate asked for that frame.
 */
#include "gateway/sessions/WallTile.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace pellmar {

TileSchedule::TileSchedule(int rate)
    : rate_(rate), period_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                           std::max(rate, 1)) {
    if (rate < kMinTileRate || rate > kMaxTileRate)
        throw std::invalid_argument("tile rate " + std::to_string(rate) + " is outside 1..25");
}

bool TileSchedule::Take(Clock::time_point frameTime) {
    if (!started_) {
        started_ = true;
        due_ = frameTime + period_;
        return true;
    }
    if (frameTime < due_ - period_ / 2)
        return false;
    // Example at rate 4 (period 250 ms): with due at 1000, a frame at 1400 is taken and due
    // becomes max(1250, 1587.5) = 1587.5, so a paused camera resumes from the frame, not from the
    // stale due.
    due_ = std::max(due_ + period_, frameTime + period_ * 3 / 4);
    return true;
}

bool TileChooser::Takes(WallTile& tile) {
    Seen& seen = byRate_[static_cast<std::size_t>(tile.Schedule.Rate())];
    if (!tile.Schedule.Started() && seen.schedule) {
        tile.Schedule = *seen.schedule;
        return seen.took;
    }
    const bool took = tile.Schedule.Take(time_);
    if (!seen.schedule)
        seen = {&tile.Schedule, took};
    return took;
}

} // namespace pellmar
