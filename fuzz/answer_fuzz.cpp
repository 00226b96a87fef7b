// Feeds the input to the link's receive side as a stream arriving in several reads: finds
// packet starts, collects packets by Length, verifies them and walks their answer records.
// The same bytes are also resealed as the records of one packet, so the record walker sees
// deep inputs whatever their check byte. Any record found must lie inside its packet and
// follow the previous one.
#include "gateway/wire/AnswerReader.h"
#include "gateway/wire/Packet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace pellmar;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void CheckWalk(std::string_view packet) {
    RecordStop stop = RecordStop::None;
    const std::vector<AnswerRecord> records = WalkAnswers(packet, &stop);
    std::size_t next = kPacketHeadSize;
    for (const AnswerRecord& r : records) {
        Require(r.offset == next);
        Require(r.size >= kRecordHeadSize && r.size <= packet.size() - 1 - r.offset);
        if (r.command == 3 || r.command == 9) {
            Require(r.pictureSizeOffset + 4 + std::uint64_t{r.pictureSize} <= r.size);
        }
        next += r.size;
    }
    if (stop == RecordStop::None && packet.size() >= kMinPacketLength)
        Require(next == packet.size() - 1);
}

// Cut points chosen by the first input byte: up to 7 reads of pseudo-random sizes.
std::vector<std::string_view> SplitIntoReads(std::string_view stream, std::uint8_t control) {
    std::vector<std::size_t> cuts;
    std::uint32_t state = control * 2654435761u + 1;
    for (int i = 0; i < (control & 7); ++i) {
        state = state * 1103515245u + 12345u;
        cuts.push_back(stream.empty() ? 0 : (state >> 8) % stream.size());
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string_view> reads;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        reads.push_back(stream.substr(from, cut - from));
        from = cut;
    }
    reads.push_back(stream.substr(from));
    return reads;
}

// The receive assembly: a short tail that may hold the next start is kept for the next read.
void Assemble(const std::vector<std::string_view>& reads) {
    std::string buffer;
    for (std::string_view read : reads) {
        buffer.append(read);
        for (;;) {
            const auto start = FindPacketStart(buffer, 0);
            if (!start) {
                if (buffer.size() > kPacketHeadSize - 1)
                    buffer.erase(0, buffer.size() - (kPacketHeadSize - 1));
                break;
            }
            buffer.erase(0, *start);
            const std::uint32_t length = GetU32(buffer, kLengthOffset);
            if (!IsCollectableLength(length)) {
                buffer.erase(0, kMagicOffset + 4); // resume just after the marker
                continue;
            }
            if (buffer.size() < length)
                break;
            const std::string_view packet(buffer.data(), length);
            if (VerifyPacket(packet))
                CheckWalk(packet);
            buffer.erase(0, length);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    Assemble(SplitIntoReads(stream, data[0]));

    // The raw bytes as the records of one sealed packet, and single reads at odd ranges.
    Bytes packet = BuildPacket(stream.substr(0, kMaxPacketLength - kMinPacketLength));
    SealPacket(packet);
    Require(VerifyPacket(packet));
    CheckWalk(packet);
    const std::size_t offset = kPacketHeadSize + data[0] % 16;
    const std::size_t left = packet.size() > offset + 1 ? packet.size() - offset - 1 : 0;
    const RecordRead read = ReadAnswerRecord(packet, offset, left);
    if (read.record)
        Require(read.record->size <= left && read.stop == RecordStop::None);
    ReadAnswerRecord(packet, offset, packet.size()); // a range past the end: malformed
    return 0;
}
