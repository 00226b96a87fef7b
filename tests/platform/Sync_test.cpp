// The signal that streaming connections and forwarded commands wait on: a set event releases
// every waiter and stays set, a wait that runs out says so, and no Set is ever lost between a
// waiter looking at the event and going to sleep.
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pellmar::test {
namespace {

using namespace std::chrono_literals;

TEST(ManualResetEvent, StaysSetUntilResetAndAWaitRunsOutWhenNothingComes) {
    ManualResetEvent event;
    EXPECT_FALSE(event.IsSet());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitFor(20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_FALSE(event.WaitFor(0ms));
    EXPECT_FALSE(event.WaitFor(-5ms));

    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.WaitFor(0ms));
    EXPECT_TRUE(event.WaitFor(std::chrono::hours::max())); // too long to express: still fine
    event.Wait();
    event.Reset();
    EXPECT_FALSE(event.WaitFor(1ms));

    ManualResetEvent born("born set", true);
    EXPECT_TRUE(born.WaitFor(0ms));
}

TEST(ManualResetEvent, OneSetReleasesEveryWaiter) {
    ManualResetEvent event;
    constexpr int kWaiters = 8;
    std::atomic<int> released{0}, timedOut{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, i] {
            if (i % 2) {
                event.Wait();
                ++released;
            } else if (event.WaitFor(30s)) {
                ++released;
            } else {
                ++timedOut;
            }
        });
    std::this_thread::sleep_for(20ms); // most of them asleep by now; the rest see it set
    event.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_EQ(timedOut.load(), 0);
}

// Two threads hand a turn back and forth many times, each waiting with a long timeout: a Set
// lost in the window between a waiter's look and its sleep shows as a wait that runs out.
TEST(ManualResetEvent, NoSetIsLostBetweenALookAndASleep) {
    ManualResetEvent ping, pong;
    constexpr int kRounds = 20000;
    std::atomic<int> missed{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!ping.WaitFor(10s))
                ++missed;
            ping.Reset();
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        if (!pong.WaitFor(10s))
            ++missed;
        pong.Reset();
    }
    other.join();
    EXPECT_EQ(missed.load(), 0);
}

} // namespace
} // namespace pellmar::test
