// Loopback ports for tests that start servers, and a listener that holds one.
#pragma once
#include <chrono>
#include <cstdint>

namespace pellmar::test {

// A port of 127.0.0.1 that was free a moment ago (bound to port 0, read back, closed).
std::uint16_t FreePort();

// A listening TCP socket on a free port of 127.0.0.1: it takes the port, and the kernel
// accepts connections into its backlog whether or not the test calls Accept (a peer that
// never answers). `receiveBuffer` > 0 shrinks the receive buffer of the connections it
// accepts (set before listening).
class Listener {
public:
    explicit Listener(int receiveBuffer = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t Port() const { return port_; }
    // Accepts one connection, waiting at most `timeout`; -1 when none came. The caller
    // closes the returned descriptor.
    int Accept(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace pellmar::test
