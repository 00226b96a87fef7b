/*
 * Builds the request packet for each command the gateway sends and parses a sealed request back
 * into a view. Every builder goes through BuildRecordPacket, which writes the record head and the
 * fixed 32-bit fields, appends any tail and hands the record to BuildPacket. The result is
 * unsealed, so it needs SealPacket before ParseRequest accepts it. ParseRequest checks the frame
 * and reads the first record. It accepts the record only when the payload size equals
 * FixedPayloadSize, plus ChunkSize for chunk commands.
 */
#include "gateway/wire/Requests.h"

#include "gateway/wire/Packet.h"

#include <initializer_list>
#include <limits>
#include <stdexcept>

namespace pellmar {

namespace {

constexpr std::size_t kFieldSize = 4;

// Record head and fixed 4-byte fields; `tail` follows the fields unchanged.
Bytes BuildRecordPacket(std::uint16_t command, std::int32_t requester,
                        std::initializer_list<std::uint32_t> fields, std::string_view tail = {}) {
    Bytes record;
    record.reserve(kRecordHeadSize + fields.size() * kFieldSize + tail.size());
    PutU16(record, command);
    // The signed requester is stored by its bit pattern, so -1 goes out as 0xFFFFFFFF and
    // ParseRequest casts it back.
    PutU32(record, static_cast<std::uint32_t>(requester));
    for (std::uint32_t field : fields)
        PutU32(record, field);
    record.append(tail);
    return BuildPacket(record);
}

// Payload size of each request command; nothing for commands the gateway never requests.
// Chunks have a variable size: the fixed part is given and ChunkSize adds the rest.
std::optional<std::size_t> FixedPayloadSize(std::uint16_t command) {
    // Each builder's field count times 4 must equal the size listed here for its command, or
    // ParseRequest refuses the packets that builder makes.
    switch (command) {
    case 1:
    case 2:
    case 4:
    case 7:
    case 10:
    case 11:
    case 17:
    case 18:
    case 19:
    case 21:
        return 0;
    case 3:
    case 12:
    case 20:
        return 1 * kFieldSize;
    case 5:
    case 6:
    case 8:
        return 3 * kFieldSize;
    case 9:
        return 14 * kFieldSize;
    case 22:
        return 9 * kFieldSize;
    case kFirstChunkCommand:
        return 2 * kFieldSize;
    case kMiddleChunkCommand:
    case kLastChunkCommand:
        return 1 * kFieldSize;
    default:
        return std::nullopt;
    }
}

} // namespace

Bytes BuildRequest(std::uint16_t command, std::int32_t requester) {
    return BuildRecordPacket(command, requester, {});
}

Bytes BuildPing() {
    return BuildRequest(kPingCommand, 0);
}

Bytes BuildLiveVideoRequest(std::int32_t requester, std::uint32_t camNumber) {
    return BuildRecordPacket(kLiveVideoCommand, requester, {camNumber});
}

Bytes BuildControlRequest(std::uint16_t command, std::int32_t requester, std::uint32_t number,
                          std::uint32_t action, std::int32_t rights) {
    return BuildRecordPacket(command, requester,
                             {number, action, static_cast<std::uint32_t>(rights)});
}

Bytes BuildArchiveRequest(std::int32_t requester, const ArchiveRequest& r) {
    // Fourteen fields in this order; positions 10, 13 and 14 are zero and take no ArchiveRequest
    // member.
    return BuildRecordPacket(kArchiveCommand, requester,
                             {r.id, r.camNumber, r.speed, r.year, r.month, r.day, r.hour, r.minute,
                              r.second, 0, r.action, r.system, 0, 0});
}

Bytes BuildAnswerStreamRequest(std::int32_t requester, std::uint32_t number) {
    return BuildRecordPacket(kAnswerStreamCommand, requester, {number});
}

Bytes BuildLiveSoundRequest(std::int32_t requester, std::uint32_t micNumber) {
    return BuildRecordPacket(kLiveSoundCommand, requester, {micNumber});
}

Bytes BuildJournalRequest(std::int32_t requester, const JournalRequest& r) {
    // Nine fields, the last three zero.
    return BuildRecordPacket(kJournalCommand, requester,
                             {r.id, r.year, r.month, r.day, r.commandCode, r.system, 0, 0, 0});
}

Bytes BuildChunkRequest(std::uint16_t command, std::uint32_t chunkCount, std::string_view chunk) {
    // Guards the cast below, so ChunkSize cannot be truncated.
    if (chunk.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("update chunk larger than a ChunkSize can hold");
    const auto chunkSize = static_cast<std::uint32_t>(chunk.size());
    switch (command) {
    case kFirstChunkCommand:
        // Chunk requests carry requester 0; the first chunk puts the count before the size, so a
        // 1000-byte chunk gives an 8 + 1000-byte payload.
        return BuildRecordPacket(command, 0, {chunkCount, chunkSize}, chunk);
    case kMiddleChunkCommand:
    case kLastChunkCommand:
        return BuildRecordPacket(command, 0, {chunkSize}, chunk);
    default:
        throw std::invalid_argument("BuildChunkRequest: not an update chunk command");
    }
}

std::optional<RequestView> ParseRequest(std::string_view sealedPacket) {
    // VerifyPacket checks only Length and the check byte, so Magic is tested here; at least 19
    // bytes keep Command and Requester readable.
    if (!VerifyPacket(sealedPacket) || GetU32(sealedPacket, kMagicOffset) != kPacketMagic ||
        sealedPacket.size() < kPayloadOffset + kCheckByteSize)
        return std::nullopt;
    RequestView view;
    view.command = GetU16(sealedPacket, kCommandOffset);
    view.requester = static_cast<std::int32_t>(GetU32(sealedPacket, kRequesterOffset));
    view.payload =
        sealedPacket.substr(kPayloadOffset, sealedPacket.size() - kPayloadOffset - kCheckByteSize);
    const auto fixed = FixedPayloadSize(view.command);
    // Unknown commands and payloads shorter than the fixed part are refused before ChunkSize is
    // read, so the reads below stay inside the payload.
    if (!fixed || view.payload.size() < *fixed)
        return std::nullopt;
    std::size_t expected = *fixed;
    if (view.command == kFirstChunkCommand)
        expected += GetU32(view.payload, kFieldSize); // ChunkSize after ChunkCount
    else if (view.command == kMiddleChunkCommand || view.command == kLastChunkCommand)
        expected += GetU32(view.payload, 0);
    // Any bytes after the expected payload, such as a second record, make the sizes differ, so
    // only single-record requests pass.
    if (view.payload.size() != expected)
        return std::nullopt;
    return view;
}

} // namespace pellmar
