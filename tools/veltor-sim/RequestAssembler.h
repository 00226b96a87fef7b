// The simulator's receive side: turns the bytes a gateway connection delivers, in whatever
// pieces they arrive, into whole packets. Bytes in front of a packet start are skipped, a
// head whose Length cannot be collected is dropped and the search resumes after its marker,
// and packets that fail VerifyPacket are dropped and counted. One per connection.
#pragma once
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar {

class RequestAssembler {
public:
    void Append(std::string_view bytes);

    // The next complete verified packet, or nothing until more bytes arrive.
    std::optional<Bytes> Next();

    std::uint64_t DroppedPackets() const { return droppedPackets_; }
    std::uint64_t SkippedBytes() const { return skippedBytes_; }

private:
    void Skip(std::size_t count);

    Bytes buffer_;
    std::size_t start_ = 0; // bytes of buffer_ before this are consumed
    std::uint64_t droppedPackets_ = 0;
    std::uint64_t skippedBytes_ = 0;
};

} // namespace pellmar
