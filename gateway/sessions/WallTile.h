// The tiles of a camera wall (GET /wall). A wall is one connection that shows up to 16
// cameras: each camera is a live viewer record (CamUser) under the connection's ThreadId, so
// the polling timer asks the Veltor server for it, the diagnostics window lists it and the
// clean-up of the connection removes it like any viewer's. What makes the record a tile is
// its WallTile: the tile's size, and the schedule by which it takes its camera's frames. The
// dispatcher gives a tile the camera's picture fitted into the tile, made once per frame and
// tile size and shared by every wall that asks that size (MediaDelivery); the wall's records
// share one signal and one stream writes them (WallStream.h).
#pragma once
#include <array>
#include <chrono>
#include <cstdint>

namespace pellmar {

inline constexpr int kMinTileRate = 1;
inline constexpr int kMaxTileRate = 25;

// When a tile takes its camera's next frame: at most `rate` frames a second, evenly spread.
// The first frame is taken. Afterwards a frame is taken when it comes no earlier than half a
// period before the tile's due moment, and the due moment moves on by one period, or to three
// quarters of a period after the frame when the camera paused. A camera faster than the rate
// thus gives exactly `rate` frames a second, however unevenly its frames arrive (up to a
// quarter of a period early or late); one slower than the rate gives every frame.
class TileSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // A rate outside kMinTileRate..kMaxTileRate throws std::invalid_argument.
    explicit TileSchedule(int rate);

    // Whether the frame that came at `frameTime` is taken; moves the schedule on if so.
    bool Take(Clock::time_point frameTime);
    bool Started() const { return started_; }
    int Rate() const { return rate_; }

private:
    int rate_;
    Clock::duration period_;
    Clock::time_point due_{};
    bool started_ = false;
};

struct WallTile {
    std::uint16_t Width = 0; // the tile's size in device pixels
    std::uint16_t Height = 0;
    TileSchedule Schedule{kMinTileRate};
    // The frame (the dispatcher's count) the last look-up chose this tile for.
    std::uint64_t TakenFrame = 0;
};

// Which of one camera's tiles take one of its frames, asked tile by tile in table order.
// Tiles of the same rate take the same frames, so that walls of the same tile size share one
// picture per frame: a tile that has not taken a frame yet joins the schedule of the first
// tile of its rate asked before it (an older one), and takes this frame if that one does.
class TileChooser {
public:
    explicit TileChooser(TileSchedule::Clock::time_point frameTime) : time_(frameTime) {}

    bool Takes(WallTile& tile);

private:
    struct Seen {
        const TileSchedule* schedule = nullptr;
        bool took = false;
    };
    TileSchedule::Clock::time_point time_;
    std::array<Seen, kMaxTileRate + 1> byRate_{};
};

} // namespace pellmar
