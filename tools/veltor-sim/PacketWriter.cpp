/*
 * Turns answer records into sealed packets and writes them to the socket, adding the configured
 * faults. Send counts its calls and, on every kUnknownRecordEvery-th call with unknownRecords on,
 * first writes an extra decoy packet. WritePacket adds garbage, builds and seals the packet,
 * counts it and may spoil its last byte. WriteAll or WritePieces then puts the bytes on the wire.
 * Garbage, cut points and pauses all draw on the one random engine, so the same seed and the same
 * sends give the same fault pattern.
 */
#include "tools/veltor-sim/PacketWriter.h"

#include "gateway/wire/Packet.h"
#include "tools/veltor-sim/AnswerRecords.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace pellmar {

PacketWriter::PacketWriter(int fd, WireFaults faults, std::uint32_t seed)
    : fd_(fd), faults_(faults), random_(seed) {}

bool PacketWriter::Send(std::string_view records) {
    ++sends_;
    // sends_ counts from 1, so the decoy goes in front of the 10th, 20th and later Send calls.
    if (faults_.unknownRecords && sends_ % kUnknownRecordEvery == 0) {
        // The decoy takes the requester of the first record (the u32 at offset 2 of its head), or
        // 0 when no whole head is present.
        const std::int32_t requester =
            records.size() >= kRecordHeadSize ? static_cast<std::int32_t>(GetU32(records, 2)) : 0;
        Bytes decoy = UnknownRecord(requester);
        decoy.append(records);
        if (!WritePacket(decoy))
            return false;
    }
    return WritePacket(records);
}

bool PacketWriter::WritePacket(std::string_view records) {
    Bytes wire;
    if (faults_.garbage) {
        std::uniform_int_distribution<std::size_t> count(1, kMaxGarbage);
        std::uniform_int_distribution<int> byte(0, 255);
        for (std::size_t n = count(random_); n > 0; --n) {
            int b = byte(random_);
            // Remapping keeps a stray byte from matching the marker, so the garbage never fakes a
            // packet start.
            if (b == 0xA5)
                b = 0x5A;
            wire += static_cast<char>(b);
        }
    }
    Bytes packet = BuildPacket(records);
    SealPacket(packet);
    ++packetsWritten_;
    // Decoys are counted too, so with badCheckEvery 3 the 3rd, 6th and later packets are spoiled
    // whatever their kind; XOR with a nonzero value always changes the last byte.
    if (faults_.badCheckEvery > 0 && packetsWritten_ % faults_.badCheckEvery == 0)
        packet.back() = static_cast<char>(packet.back() ^ 0x5A);
    wire += packet;
    // Garbage goes out together with the packet, so in split mode cuts can also fall inside the
    // garbage.
    return faults_.split ? WritePieces(wire) : WriteAll(wire);
}

bool PacketWriter::SendRaw(std::string_view bytes) {
    return WriteAll(bytes);
}

bool PacketWriter::WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a partial send
        // is continued from where it stopped.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool PacketWriter::WritePieces(std::string_view bytes) {
    // Cut points: one inside the first 12 bytes (so even the head arrives in two reads) and
    // a few more anywhere.
    std::vector<std::size_t> cuts;
    // With one byte or none there is nowhere to cut, and the bytes go out in one write.
    if (bytes.size() > 1) {
        std::uniform_int_distribution<std::size_t> head(
            1, std::min<std::size_t>(11, bytes.size() - 1));
        std::uniform_int_distribution<std::size_t> anywhere(1, bytes.size() - 1);
        std::uniform_int_distribution<int> more(0, 4);
        cuts.push_back(head(random_));
        for (int n = more(random_); n > 0; --n)
            cuts.push_back(anywhere(random_));
    }
    // Sorting and removing duplicates turns the random points into increasing piece ends: cuts 5,
    // 40, 5 on 100 bytes become 5, 40, 100, which makes three pieces.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(bytes.size());

    std::uniform_int_distribution<int> pause(100, 1000);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // The pause goes between pieces, not before the first, so 100 to 1000 microseconds
        // separate each neighbouring pair.
        if (from > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random_)));
        if (!WriteAll(bytes.substr(from, cut - from)))
            return false;
        from = cut;
    }
    return true;
}

} // namespace pellmar
