// Helpers of the link tests: a plain listening socket on 127.0.0.1 (for peers that behave
// unlike a Veltor server), a port nobody listens on, and a bounded wait that keeps the main
// thread's event loop running.
#pragma once
#include "support/Ports.h"
#include "support/Waiting.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pellmar::test {

// A listening TCP socket on a free port of 127.0.0.1. `receiveBuffer` > 0 shrinks the
// receive buffer of the connections it accepts (set before listening).
class RawListener {
public:
    explicit RawListener(int receiveBuffer = 0);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    std::uint16_t Port() const { return port_; }
    // Accepts one connection, waiting at most `timeout`; -1 when none came. The caller
    // closes the returned descriptor.
    int Accept(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace pellmar::test
