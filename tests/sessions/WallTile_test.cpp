// When a camera wall's tile takes its camera's frames: the rate held whatever the frames'
// jitter, every frame of a camera slower than the rate, no burst after a pause, and tiles of
// one rate taking the same frames so that walls share their pictures.
#include "gateway/sessions/WallTile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellmar::test {
namespace {

using Clock = TileSchedule::Clock;
using namespace std::chrono_literals;

// The moments at which a camera's frames arrive: `fps` a second for `seconds`, each up to
// `jitter` early or late (the same sequence on every run).
std::vector<Clock::time_point> Frames(double fps, double seconds, std::chrono::microseconds jitter,
                                      Clock::time_point from = Clock::time_point(1h)) {
    std::mt19937 random(7);
    std::uniform_int_distribution<long> offset(-jitter.count(), jitter.count());
    std::vector<Clock::time_point> frames;
    const auto count = static_cast<int>(fps * seconds);
    for (int i = 0; i < count; ++i)
        frames.push_back(
            from + std::chrono::microseconds(static_cast<long>(i * 1e6 / fps) + offset(random)));
    return frames;
}

std::vector<Clock::time_point> Taken(TileSchedule& schedule,
                                     const std::vector<Clock::time_point>& frames) {
    std::vector<Clock::time_point> taken;
    for (const auto t : frames)
        if (schedule.Take(t))
            taken.push_back(t);
    return taken;
}

TEST(TileSchedule, HoldsTheRateOfAFasterCameraAndTakesEveryFrameOfASlowerOne) {
    struct Case {
        double fps;
        int rate;
        int jitterMs;
        int least, most; // pictures taken in 10 s
    } cases[] = {
        {25, 5, 8, 51, 51},      // the first frame, then five a second
        {25, 1, 8, 11, 11},      //
        {25, 10, 8, 101, 101},   //
        {25, 25, 8, 250, 250},   // as fast as the camera: every frame, despite the jitter
        {25, 25, 15, 250, 250},  //
        {12.5, 25, 8, 125, 125}, // slower than the rate: every frame
        {50, 25, 4, 251, 251},   //
        {30, 25, 8, 245, 251},   // a little slower than the rate asks, never faster
        {60, 7, 3, 71, 71},      //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fps) + " fps at rate " + std::to_string(c.rate) +
                     ", jitter " + std::to_string(c.jitterMs) + " ms");
        TileSchedule schedule(c.rate);
        const auto frames = Frames(c.fps, 10, std::chrono::milliseconds(c.jitterMs));
        const auto taken = Taken(schedule, frames);
        EXPECT_GE(static_cast<int>(taken.size()), c.least);
        EXPECT_LE(static_cast<int>(taken.size()), c.most);
        // Never two pictures closer than a quarter of the period; never a gap much longer
        // than a period and a frame.
        const auto period = std::chrono::microseconds(1'000'000 / c.rate);
        const auto frame = std::chrono::microseconds(static_cast<long>(1e6 / c.fps));
        for (std::size_t i = 1; i < taken.size(); ++i) {
            EXPECT_GE(taken[i] - taken[i - 1], period / 4) << "picture " << i;
            EXPECT_LE(taken[i] - taken[i - 1], std::max<Clock::duration>(period, frame) + frame +
                                                   2 * std::chrono::milliseconds(c.jitterMs))
                << "picture " << i;
        }
    }
}

TEST(TileSchedule, ACameraThatPausedStartsAgainWithoutABurst) {
    TileSchedule schedule(5);
    const auto before = Frames(25, 2, 0us);
    EXPECT_EQ(Taken(schedule, before).size(), 11u);
    // Three seconds without a frame, then the camera sends again.
    const auto after = Frames(25, 2, 0us, before.back() + 3s);
    const auto taken = Taken(schedule, after);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front(), after.front()); // the first frame after the pause
    int inFirstSecond = 0;
    for (const auto t : taken)
        inFirstSecond += t < after.front() + 1s ? 1 : 0;
    EXPECT_LE(inFirstSecond, 6);
    EXPECT_GE(taken.size(), 10u);
}

TEST(TileSchedule, RatesOutsideOneToTwentyFiveAreRefused) {
    for (const int rate : {0, -1, 26, 1000})
        EXPECT_THROW(TileSchedule{rate}, std::invalid_argument) << rate;
    EXPECT_EQ(TileSchedule(1).Rate(), 1);
    EXPECT_EQ(TileSchedule(25).Rate(), 25);
}

// Tiles of one rate take the same frames from the first one a newcomer takes, whenever it
// came; a tile of another rate keeps its own schedule.
TEST(TileChooser, TilesOfOneRateTakeTheSameFrames) {
    const auto frames = Frames(25, 6, 6ms);
    WallTile first, second, third, other;
    first.Schedule = TileSchedule(5);
    second.Schedule = TileSchedule(5);
    third.Schedule = TileSchedule(5);
    other.Schedule = TileSchedule(3);
    std::vector<int> firstTook, secondTook, thirdTook, otherTook;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        TileChooser chooser(frames[i]);
        const auto ask = [&](WallTile& tile, std::vector<int>& took) {
            if (chooser.Takes(tile))
                took.push_back(static_cast<int>(i));
        };
        ask(first, firstTook);
        if (i >= 7) // joins on the 8th frame: between two of the first tile's pictures
            ask(second, secondTook);
        ask(other, otherTook);
        if (i >= 40)
            ask(third, thirdTook);
    }
    const std::vector<int> fromEight(std::upper_bound(firstTook.begin(), firstTook.end(), 6),
                                     firstTook.end());
    EXPECT_EQ(secondTook, fromEight);
    const std::vector<int> fromForty(std::upper_bound(firstTook.begin(), firstTook.end(), 39),
                                     firstTook.end());
    EXPECT_EQ(thirdTook, fromForty);
    EXPECT_EQ(firstTook.size(), 31u);
    EXPECT_EQ(otherTook.size(), 19u);
    EXPECT_NE(otherTook, std::vector<int>(firstTook.begin(), firstTook.begin() + 19));
}

} // namespace
} // namespace pellmar::test
