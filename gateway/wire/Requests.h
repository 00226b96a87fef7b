// Builders for every request the gateway sends to the Veltor server, and the reverse reader
// the simulator and the tests use. Every builder returns the BUILT packet: head plus one
// record, Length = its size, not yet sealed (the link's send path seals). All payload fields
// are 4-byte little-endian values starting at offset 18; fields listed as zero are sent as 0.
#pragma once
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar {

constexpr std::uint16_t kPingCommand = 11;
constexpr std::uint16_t kLiveVideoCommand = 3;
constexpr std::uint16_t kArchiveCommand = 9;
constexpr std::uint16_t kAnswerStreamCommand = 12;
constexpr std::uint16_t kFirstChunkCommand = 13;
constexpr std::uint16_t kMiddleChunkCommand = 14;
constexpr std::uint16_t kLastChunkCommand = 15;
constexpr std::uint16_t kStateStreamCommand = 18;
constexpr std::uint16_t kLiveSoundCommand = 20;
constexpr std::uint16_t kJournalCommand = 22;

// A record without payload (built Length 18): the forwarded commands 1, 2, 4, 7, 10, 11, 17,
// 19, 21 and the state stream 18.
Bytes BuildRequest(std::uint16_t command, std::int32_t requester);

// The watchdog ping: command 11, requester 0.
Bytes BuildPing();

// Command 3 (22 bytes): CamNumber.
Bytes BuildLiveVideoRequest(std::int32_t requester, std::uint32_t camNumber);

// Commands 5, 6, 8 (30 bytes): Number, Action, the user's rights value for the command.
Bytes BuildControlRequest(std::uint16_t command, std::int32_t requester, std::uint32_t number,
                          std::uint32_t action, std::int32_t rights);

struct ArchiveRequest {
    std::uint32_t id, camNumber, speed, year, month, day, hour, minute, second, action, system;
};
// Command 9 (74 bytes): Id, CamNumber, Speed, Year, Month, Day, Hour, Minute, Second, 0,
// Action, System, 0, 0.
Bytes BuildArchiveRequest(std::int32_t requester, const ArchiveRequest& request);

// Command 12 (22 bytes): Number.
Bytes BuildAnswerStreamRequest(std::int32_t requester, std::uint32_t number);

// Command 20 (22 bytes): MicNumber.
Bytes BuildLiveSoundRequest(std::int32_t requester, std::uint32_t micNumber);

struct JournalRequest {
    std::uint32_t id, year, month, day, commandCode, system;
};
// Command 22 (54 bytes): Id, Year, Month, Day, CommandCode, System, 0, 0, 0.
Bytes BuildJournalRequest(std::int32_t requester, const JournalRequest& request);

// An update chunk, requester 0. Command 13 (26 + chunk): ChunkCount, ChunkSize, the bytes;
// commands 14 and 15 (22 + chunk): ChunkSize, the bytes (chunkCount is not sent).
// Any other command: std::invalid_argument.
Bytes BuildChunkRequest(std::uint16_t command, std::uint32_t chunkCount, std::string_view chunk);

// The one record of a received request. `payload` views into the packet passed in.
struct RequestView {
    std::uint16_t command;
    std::int32_t requester;
    std::string_view payload;
};

// Reads a sealed request: it must verify, carry the marker and hold exactly one record of
// the request table (a payload of the size its command has; for chunks, ChunkSize bytes
// after the fields). Anything else, unknown commands included, gives nothing.
std::optional<RequestView> ParseRequest(std::string_view sealedPacket);

} // namespace pellmar
