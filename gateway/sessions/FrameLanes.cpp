#include "gateway/sessions/FrameLanes.h"

#include <algorithm>

namespace pellmar {

void LockHoldTimes::Add(std::chrono::nanoseconds held) {
    ++holds;
    total += held;
    longest = std::max(longest, held);
}

void LockHoldTimes::Add(const LockHoldTimes& other) {
    holds += other.holds;
    total += other.total;
    longest = std::max(longest, other.longest);
}

struct FrameLanes::Lane {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue; // guarded by mutex
    bool running = false;  // a job taken from the queue has not finished yet
    bool stop = false;
    LockHoldTimes holds; // copied from the lane's tools after every job, under mutex
    FrameTools tools;    // the lane thread's own
    std::thread thread;
};

std::size_t FrameLanes::DefaultCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

FrameLanes::FrameLanes(std::size_t count) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        lanes_.push_back(std::make_unique<Lane>());
        Lane& lane = *lanes_.back();
        lane.thread = std::thread([&lane] { Run(lane); });
    }
}

FrameLanes::~FrameLanes() {
    for (auto& lane : lanes_) {
        {
            std::lock_guard guard(lane->mutex);
            lane->stop = true;
            lane->queue.clear();
        }
        lane->changed.notify_all();
    }
    for (auto& lane : lanes_)
        lane->thread.join();
}

FrameLanes::Lane& FrameLanes::LaneOf(std::uint32_t key) {
    return *lanes_[key % lanes_.size()];
}

void FrameLanes::Post(std::uint32_t key, Job job) {
    Lane& lane = LaneOf(key);
    {
        std::unique_lock guard(lane.mutex);
        lane.changed.wait(guard, [&] { return lane.queue.size() < kLaneDepth; });
        lane.queue.push_back(std::move(job));
    }
    lane.changed.notify_all();
}

void FrameLanes::WaitLane(std::uint32_t key) {
    Lane& lane = LaneOf(key);
    std::unique_lock guard(lane.mutex);
    lane.changed.wait(guard, [&] { return lane.queue.empty() && !lane.running; });
}

void FrameLanes::WaitAll() {
    for (auto& lane : lanes_) {
        std::unique_lock guard(lane->mutex);
        lane->changed.wait(guard, [&] { return lane->queue.empty() && !lane->running; });
    }
}

LockHoldTimes FrameLanes::LiveHolds() {
    LockHoldTimes all;
    for (auto& lane : lanes_) {
        std::lock_guard guard(lane->mutex);
        all.Add(lane->holds);
    }
    return all;
}

void FrameLanes::Run(Lane& lane) {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lane.mutex);
            lane.changed.wait(guard, [&] { return lane.stop || !lane.queue.empty(); });
            if (lane.stop)
                return;
            job = std::move(lane.queue.front());
            lane.queue.pop_front();
            lane.running = true;
        }
        lane.changed.notify_all(); // room for a waiting poster
        try {
            job(lane.tools);
        } catch (...) {
            // The frame reaches nobody; the lane goes on with the next.
        }
        job = nullptr; // the frame's bytes go before the lane reports itself idle
        {
            std::lock_guard guard(lane.mutex);
            lane.running = false;
            lane.holds = lane.tools.liveHolds;
        }
        lane.changed.notify_all();
    }
}

} // namespace pellmar
