// The threads that check, decode and hand over live frames away from the main thread.
//
// Every live frame's picture is checked before any viewer gets it, and two cameras' frames
// usually arrive together: on the main thread the second would wait for the first's check,
// and the link would not be read meanwhile. A camera's frames always go to the same lane and
// run there one after the other in the order they came, so each viewer still gets its
// camera's pictures in order; other cameras' frames run on the other lanes at the same time.
// Each lane has its own JPEG codec and bitmap (a codec serves one thread).
//
// A lane holds at most kLaneDepth frames not yet run; the poster waits for room, so a
// picture work that falls behind slows the reading of the link as before, never memory.
#pragma once
#include "gateway/media/JpegCodec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace pellmar {

// What one thread needs to prepare frames: a codec and the bitmaps and lists it reuses from
// frame to frame.
struct FrameTools {
    JpegCodec codec;
    Bitmap decoded;                    // the current frame's picture
    std::vector<std::uint16_t> widths; // the current frame's mobile widths
    // The current frame's wall tile sizes (width, height), its picture decoded at a scale
    // for them, and the rescaled tile picture.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> tileSizes;
    Bitmap scaled;
    Bitmap tile;
};

inline constexpr std::size_t kLaneDepth = 8;

class FrameLanes {
public:
    using Job = std::function<void(FrameTools&)>;

    // One lane per processor, at least one and at most four.
    static std::size_t DefaultCount();

    explicit FrameLanes(std::size_t count);
    // Frames not yet run are dropped; a running one finishes first.
    ~FrameLanes();
    FrameLanes(const FrameLanes&) = delete;
    FrameLanes& operator=(const FrameLanes&) = delete;

    // Queues the job on the lane of `key` (a camera number), waiting while that lane is full.
    // A job that throws costs only its own frame.
    void Post(std::uint32_t key, Job job);
    // Returns once the lane of `key` has run everything posted to it before.
    void WaitLane(std::uint32_t key);
    // The same for every lane.
    void WaitAll();

private:
    struct Lane;
    Lane& LaneOf(std::uint32_t key);
    static void Run(Lane& lane);

    std::vector<std::unique_ptr<Lane>> lanes_;
};

} // namespace pellmar
