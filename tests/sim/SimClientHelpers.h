// A test client of the simulator that is not the gateway: a raw loopback socket (the shared
// client's, support/HttpClient.h) that sends sealed requests built with the link units and
// collects the answer packets, noting the stray bytes before each one, whether it verified and
// over how many reads it arrived.
#pragma once
#include "gateway/wire/AnswerReader.h"
#include "platform/Bytes.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pellmar::test {

struct ReceivedPacket {
    Bytes bytes;
    bool verified = false;
    std::size_t strayBefore = 0; // bytes skipped in front of its start
    int reads = 0;               // reads that delivered its bytes
};

class SimClient {
public:
    explicit SimClient(std::uint16_t port);
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    // Seals a built request and sends it.
    void Send(Bytes built);
    void SendRaw(std::string_view bytes);

    // The next packet, waiting at most `timeout` for it.
    std::optional<ReceivedPacket> Next(std::chrono::milliseconds timeout);
    // Every packet that arrives within `window`.
    std::vector<ReceivedPacket> Collect(std::chrono::milliseconds window);
    // The next verified packet that holds a record of `command`, skipping others.
    std::optional<ReceivedPacket> NextWith(std::uint16_t command,
                                           std::chrono::milliseconds timeout);

    // Bytes received so far, over all reads.
    std::uint64_t BytesReceived() const { return bytesReceived_; }

private:
    std::optional<ReceivedPacket> TakePacket();
    bool ReadSome(std::chrono::milliseconds timeout);

    int fd_ = -1;
    Bytes buffer_;
    std::size_t stray_ = 0;
    int reads_ = 0; // reads that delivered bytes of the packet being collected
    std::uint64_t bytesReceived_ = 0;
};

// The answer records of a verified packet, checking that the walk used every byte.
std::vector<AnswerRecord> WalkAll(const Bytes& packet);

// The records of `command` found in the packets.
std::vector<std::pair<const ReceivedPacket*, AnswerRecord>>
RecordsOf(const std::vector<ReceivedPacket>& packets, std::uint16_t command);

// Whether the bytes contain the UTF-8 text converted to cp1251.
bool HoldsText(std::string_view bytes, std::string_view utf8);

} // namespace pellmar::test
