/*
 * Checks that the pool hands out ids in turn, wraps past the int32 maximum to 1 rather than 0,
 * skips ids still held and throws once every id in its range is held.
 */
#include "platform/http/ThreadIdPool.h"

#include <gtest/gtest.h>

#include <limits>

using namespace pellmar::http;

TEST(ThreadIdPool, WrapsFromTheLargestValueToOneNeverToZero) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    ThreadIdPool pool(kMax - 1);
    EXPECT_EQ(pool.Acquire(), kMax - 1);
    EXPECT_EQ(pool.Acquire(), kMax);
    EXPECT_EQ(pool.Acquire(), 1);
    EXPECT_EQ(pool.Acquire(), 2);
    // A starting value of zero or below still gives 1 as the first id.
    EXPECT_EQ(ThreadIdPool(0).Acquire(), 1);
    EXPECT_EQ(ThreadIdPool(-5).Acquire(), 1);
}

TEST(ThreadIdPool, SkipsValuesStillLiveAndRefusesWhenAllAreLive) {
    ThreadIdPool pool(1, 4);
    for (std::int32_t expected : {1, 2, 3, 4})
        EXPECT_EQ(pool.Acquire(), expected);
    EXPECT_THROW(pool.Acquire(), std::runtime_error);
    pool.Release(3);
    pool.Release(2);
    // The counter wraps to 1, which is still live, and goes on to the free values.
    EXPECT_EQ(pool.Acquire(), 2);
    EXPECT_EQ(pool.Acquire(), 3);
    EXPECT_EQ(pool.LiveCount(), 4u);
    pool.Release(1);
    EXPECT_EQ(pool.Acquire(), 1);
}
