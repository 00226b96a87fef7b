// One gateway connection of the simulator, served by a thread of its own: reads requests
// (any pieces, with the link's PacketAssembler), lets the SimSession answer them,
// writes the answers and the due stream records through a PacketWriter, and sleeps in poll()
// until the next request or stream record. VeltorSim creates one per accepted socket.
#pragma once
#include "platform/Bytes.h"
#include "tools/veltor-sim/SimContext.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace pellmar {

class SimConnection {
public:
    // Takes ownership of the connected socket `fd`.
    SimConnection(int fd, int number, SimContext& context);
    ~SimConnection();
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    // Serves the connection until the peer closes it, a write fails or Stop is called.
    void Run();

    // From any thread: ends Run soon, also when it is blocked in a write.
    void Stop();

    // From any thread: queues bytes to be written as they are, between two packets.
    void Push(Bytes raw);

    bool Finished() const { return finished_.load(); }
    int Number() const { return number_; }

private:
    void Wake();
    bool FlushPushed(class PacketWriter& writer);

    int fd_;
    int wake_; // eventfd that interrupts poll()
    int number_;
    SimContext& context_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex pushedMutex_;
    std::vector<Bytes> pushed_;
};

} // namespace pellmar
