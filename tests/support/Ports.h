// Loopback ports for tests that start servers.
#pragma once
#include <cstdint>

namespace pellmar::test {

// A port of 127.0.0.1 that was free a moment ago (bound to port 0, read back, closed).
std::uint16_t FreePort();

} // namespace pellmar::test
