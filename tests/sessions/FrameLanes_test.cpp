// The frame lanes on their own: a camera's jobs run in the order they were posted, other
// cameras' jobs run beside them, a failing job costs only itself, and the lanes can be
// destroyed with work still queued.
#include "gateway/sessions/FrameLanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace pellmar::test {
namespace {

using namespace std::chrono_literals;

// A one-way latch with a bounded wait, so that a fault shows as a failure, not a hang.
class Latch {
public:
    void Open() {
        {
            std::lock_guard g(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(FrameLanes, ACamerasJobsRunInOrderWhileOtherCamerasRunBeside) {
    FrameLanes lanes(3);
    // Camera 1's first job can only finish once a job of camera 2 has run: the two cameras
    // must not share a lane's turn.
    Latch secondCameraRan;
    std::atomic<bool> firstWasReleased{false};
    lanes.Post(1, [&](FrameTools&) { firstWasReleased = secondCameraRan.Wait(); });
    lanes.Post(2, [&](FrameTools&) { secondCameraRan.Open(); });

    std::mutex mutex;
    std::map<std::uint32_t, std::vector<int>> ran;
    constexpr int kPerCamera = 60;
    for (int i = 0; i < kPerCamera; ++i)
        for (std::uint32_t camera = 1; camera <= 7; ++camera)
            lanes.Post(camera, [&, camera, i](FrameTools&) {
                std::lock_guard g(mutex);
                ran[camera].push_back(i);
            });
    lanes.WaitAll();
    EXPECT_TRUE(firstWasReleased.load());
    ASSERT_EQ(ran.size(), 7u);
    for (const auto& [camera, order] : ran) {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kPerCamera)) << "camera " << camera;
        for (int i = 0; i < kPerCamera; ++i)
            EXPECT_EQ(order[static_cast<std::size_t>(i)], i) << "camera " << camera;
    }
}

TEST(FrameLanes, AJobThatFailsCostsOnlyItself) {
    FrameLanes lanes(1);
    std::atomic<int> ran{0};
    lanes.Post(4, [](FrameTools&) { throw std::runtime_error("the encoder failed"); });
    lanes.Post(4, [](FrameTools&) { throw 42; });
    lanes.Post(4, [&](FrameTools&) { ++ran; });
    lanes.WaitLane(4);
    EXPECT_EQ(ran.load(), 1);
}

TEST(FrameLanes, GoingAwayDropsWhatWaitsAndLetsTheRunningJobFinish) {
    std::atomic<int> ran{0};
    Latch started, release;
    {
        FrameLanes lanes(1);
        lanes.Post(1, [&](FrameTools&) {
            started.Open();
            release.Wait();
            ++ran;
        });
        for (std::size_t i = 1; i < kLaneDepth; ++i)
            lanes.Post(1, [&](FrameTools&) { ++ran; });
        ASSERT_TRUE(started.Wait());
        release.Open();
    }
    EXPECT_GE(ran.load(), 1);
    EXPECT_LT(ran.load(), static_cast<int>(kLaneDepth) + 1);
}

} // namespace
} // namespace pellmar::test
