/*
 * Runs posted jobs on a fixed set of worker threads, one queue per lane, each guarded by its mutex
 * with a single condition variable that wakes everyone on any change. A key picks its lane by
 * remainder, so jobs posted under one key run one after another in the order posted. Posters block
 * while a lane holds kLaneDepth jobs, and waiters block until the lane is idle. The destructor
 * drops queued jobs, lets a running one finish and joins every thread.
 */
#include "gateway/sessions/FrameLanes.h"

#include "platform/Sync.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace pellmar {

struct FrameLanes::Lane {
    Mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue GUARDED_BY(mutex);
    bool running GUARDED_BY(mutex) = false; // a job taken from the queue has not finished yet
    bool stop GUARDED_BY(mutex) = false;
    FrameTools tools; // the lane thread's own
    std::thread thread;

    // Both tests are needed because a job leaves the queue before it runs, so an empty queue alone
    // would let a waiter return while the last job still runs.
    bool Idle() const REQUIRES(mutex) { return queue.empty() && !running; }
};

std::size_t FrameLanes::DefaultCount() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

FrameLanes::FrameLanes(std::size_t count) {
    // A count of zero still makes one lane, so LaneOf never divides by zero.
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        lanes_.push_back(std::make_unique<Lane>());
        Lane& lane = *lanes_.back();
        // The Lane sits behind a unique_ptr, so the captured reference stays valid when lanes_
        // grows.
        lane.thread = std::thread([&lane] { Run(lane); });
    }
}

FrameLanes::~FrameLanes() {
    for (auto& lane : lanes_) {
        {
            MutexLock guard(lane->mutex);
            lane->stop = true;
            lane->queue.clear();
        }
        lane->changed.notify_all();
    }
    for (auto& lane : lanes_)
        lane->thread.join();
}

FrameLanes::Lane& FrameLanes::LaneOf(std::uint32_t key) {
    // With three lanes, key 7 goes to lane 1, and so does key 4.
    return *lanes_[key % lanes_.size()];
}

void FrameLanes::Post(std::uint32_t key, Job job) {
    Lane& lane = LaneOf(key);
    {
        MutexLock guard(lane.mutex);
        while (lane.queue.size() >= kLaneDepth)
            guard.Wait(lane.changed);
        lane.queue.push_back(std::move(job));
    }
    lane.changed.notify_all();
}

void FrameLanes::WaitLane(std::uint32_t key) {
    Lane& lane = LaneOf(key);
    MutexLock guard(lane.mutex);
    while (!lane.Idle())
        guard.Wait(lane.changed);
}

void FrameLanes::WaitAll() {
    for (auto& lane : lanes_) {
        MutexLock guard(lane->mutex);
        while (!lane->Idle())
            guard.Wait(lane->changed);
    }
}

void FrameLanes::Run(Lane& lane) {
    for (;;) {
        Job job;
        {
            MutexLock guard(lane.mutex);
            while (!lane.stop && lane.queue.empty())
                guard.Wait(lane.changed);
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
            MutexLock guard(lane.mutex);
            lane.running = false;
        }
        // This wakes WaitLane and WaitAll callers, which may now find the lane idle.
        lane.changed.notify_all();
    }
}

} // namespace pellmar
