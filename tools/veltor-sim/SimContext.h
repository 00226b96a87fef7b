// What every connection of the simulator shares: the options, the clock, the request log,
// the counters that tests read, and the switch that silences the server at run time.
// VeltorSim owns all of it; connection threads hold a SimContext of references.
#pragma once
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "tools/veltor-sim/RequestLog.h"
#include "tools/veltor-sim/SimOptions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace pellmar {

struct SimCounters {
    std::uint64_t connections = 0;        // accepted so far
    std::uint64_t openConnections = 0;    // still served
    std::uint64_t packetsSent = 0;        // sealed packets written, fault packets included
    std::uint64_t badPacketsReceived = 0; // dropped by the receive side (check byte, Length)
    std::uint64_t liveFrames = 0;
    std::uint64_t archiveFrames = 0; // of every frame kind
    std::uint64_t soundBlocks = 0;
    std::uint64_t journalParts = 0;
    std::uint64_t stateNotices = 0;
    std::uint64_t bundles = 0;                       // update bundles ended, read or not
    std::uint64_t drops = 0;                         // scheduled drops of every connection
    std::uint64_t silences = 0;                      // scheduled silences begun
    std::map<std::uint16_t, std::uint64_t> requests; // verified requests by command
};

class SimStats {
public:
    template <class Change> void Update(Change change) {
        std::lock_guard lock(mutex_);
        change(counters_);
    }
    SimCounters Snapshot() const {
        std::lock_guard lock(mutex_);
        return counters_;
    }

private:
    mutable std::mutex mutex_;
    SimCounters counters_;
};

struct SimContext {
    const SimOptions& options;
    const Clock& clock;
    std::chrono::steady_clock::time_point started;
    RequestLog& log;
    SimStats& stats;
    const std::atomic<bool>& silent;
    const Bytes& livePicture; // sent as every live frame's picture when not empty
};

} // namespace pellmar
