// The link to the Veltor server as seen from any thread: the packet send that connection
// threads may call directly. The link connection implements it; the main state forwards to
// it, and tests substitute recording fakes.
#pragma once
#include "platform/Bytes.h"

#include <cstdint>
#include <string_view>

namespace pellmar {

class LinkPort {
public:
    virtual ~LinkPort() = default;
    // Seals and sends one built request; dropped when the link is down. Any thread.
    virtual void SendPacket(const Bytes& built) = 0;
    // Builds and sends one update chunk (command 13, 14 or 15). Any thread.
    virtual void SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                                 std::string_view chunk) = 0;
};

} // namespace pellmar
