// The Veltor server simulator: listens on a TCP port and serves any number of gateway
// connections, each on a thread of its own (SimConnection), answering every request of the
// link protocol. The program veltor-sim wraps it; component and end-to-end tests start it in
// process and read its counters, its request log and the update bundles it received.
//
//   SimOptions options;
//   options.port = 0;                 // a free port
//   VeltorSim sim(options);
//   sim.Start();                      // throws when it cannot listen
//   ... connect to 127.0.0.1:sim.Port() ...
//   sim.WaitForRequests(3, 2, 5s);    // two live video requests arrived
//   sim.Stop();                       // also done by the destructor
#pragma once
#include "platform/Clock.h"
#include "tools/veltor-sim/RequestLog.h"
#include "tools/veltor-sim/SimContext.h"
#include "tools/veltor-sim/SimOptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellmar {

class SimConnection;

class VeltorSim {
public:
    explicit VeltorSim(SimOptions options);
    ~VeltorSim();
    VeltorSim(const VeltorSim&) = delete;
    VeltorSim& operator=(const VeltorSim&) = delete;

    // Checks the options, reads the live picture file, opens the request log, starts listening
    // and the schedule of link faults the options ask for. Throws
    // std::runtime_error with a message that names the address when it cannot listen (for
    // instance "cannot listen on 127.0.0.1:1132: Address already in use"), UsageError for
    // options out of range or a picture file that cannot be read or is not a JPEG picture.
    void Start();

    // Closes the listener and every connection and waits for their threads. Idempotent.
    void Stop();

    // The port listened on (the one chosen when the options asked for 0).
    std::uint16_t Port() const { return port_; }
    // "ADDR:PORT" as printed by the program.
    std::string Address() const;

    SimCounters Counters() const { return stats_.Snapshot(); }
    std::vector<LoggedRequest> Requests() const {
        return log_ ? log_->Requests() : std::vector<LoggedRequest>{};
    }
    std::vector<ReceivedBundle> Bundles() const {
        return log_ ? log_->Bundles() : std::vector<ReceivedBundle>{};
    }

    // Verified requests of this command received so far, over all connections.
    std::uint64_t RequestCount(std::uint16_t command) const;
    // Waits until at least `count` requests of `command` have arrived; false on time-out.
    bool WaitForRequests(std::uint16_t command, std::uint64_t count,
                         std::chrono::milliseconds timeout) const;
    // Waits until at least `count` connections have been accepted; false on time-out.
    bool WaitForConnections(std::uint64_t count, std::chrono::milliseconds timeout) const;

    // At run time: stop (or resume) answering; streams end while silent.
    void SetSilent(bool silent) { silent_ = silent; }
    bool Silent() const { return silent_.load(); }
    // Writes the bytes as they are to every open connection (hand-made packets, garbage).
    void Broadcast(Bytes raw);
    // Closes every open connection from the server's side, as a server that restarts.
    void DropConnections();

private:
    void Listen();
    void RunFaults();
    void Accept(int fd);
    void ReapFinished();

    struct Served {
        std::shared_ptr<SimConnection> connection;
        std::thread thread;
    };

    SimOptions options_;
    SystemClock clock_;
    SimStats stats_;
    std::atomic<bool> silent_;
    Bytes livePicture_;
    std::unique_ptr<RequestLog> log_;
    std::unique_ptr<SimContext> context_;

    int listener_ = -1;
    int wake_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread listenThread_;

    // Drops and silences on the schedule of the options.
    std::mutex faultMutex_;
    std::condition_variable faultWake_;
    std::thread faultThread_;

    std::mutex servedMutex_;
    std::vector<Served> served_;
    int connectionCount_ = 0;
};

} // namespace pellmar
