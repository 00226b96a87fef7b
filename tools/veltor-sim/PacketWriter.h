// The simulator's send side: seals answer records into packets and writes them to one
// gateway connection, injecting the faults chosen on the command line:
//   garbage         1..8 stray bytes (never 0xA5, so no false marker) in front of each packet
//   badCheckEvery N the check byte of every N-th packet written is wrong
//   split           each packet is written in 2..6 pieces with pauses of up to a millisecond
//   unknownRecords  in front of every 10th packet, a packet of its own that starts with a
//                   record of command 6 followed by a copy of the real packet's records, which
//                   a correct gateway never delivers (its walk stops at the unknown record)
// Used by the connection thread only.
#pragma once
#include "platform/Bytes.h"

#include <cstdint>
#include <random>
#include <string_view>

namespace pellmar {

struct WireFaults {
    bool garbage = false;
    int badCheckEvery = 0;
    bool split = false;
    bool unknownRecords = false;
};

constexpr int kUnknownRecordEvery = 10;
constexpr std::size_t kMaxGarbage = 8;

class PacketWriter {
public:
    // `fd` is a connected blocking stream socket owned by the caller.
    PacketWriter(int fd, WireFaults faults, std::uint32_t seed);

    // Seals `records` (zero or more answer records) into one packet and writes it with the
    // faults chosen. False when the connection failed; nothing more should be sent then.
    bool Send(std::string_view records);

    // Writes the bytes as they are (already sealed packets or deliberate garbage).
    bool SendRaw(std::string_view bytes);

    // Packets written so far, the fault packets included.
    std::uint64_t PacketsWritten() const { return packetsWritten_; }

private:
    bool WritePacket(std::string_view records);
    bool WriteAll(std::string_view bytes);
    bool WritePieces(std::string_view bytes);

    int fd_;
    WireFaults faults_;
    std::mt19937 random_;
    std::uint64_t sends_ = 0;
    std::uint64_t packetsWritten_ = 0;
};

} // namespace pellmar
