/*
 * Collects update-bundle chunk requests into one byte buffer and, when a bundle ends, parses it
 * with ParseUpdateBundle into file names (converted from cp1251) and sizes. Add keeps the open
 * flag, the announced chunk count, the chunks seen and the bytes so far across calls, so one
 * connection's chunks must be fed in arrival order. A call returns no outcome while a bundle is
 * open, and two when a 13 cuts off an open bundle and the new one also ends at once.
 */
#include "tools/veltor-sim/BundleCollector.h"

#include "gateway/wire/UpdateBundle.h"
#include "platform/Cp1251.h"

#include <stdexcept>

namespace pellmar {
namespace {

ReceivedBundle Failed(std::string error) {
    ReceivedBundle outcome;
    outcome.error = std::move(error);
    return outcome;
}

// Bytes skipped at the front of a payload before the chunk's data: a first chunk carries
// ChunkCount and ChunkSize, the others only ChunkSize, and the data is the rest of the payload.
constexpr std::size_t kFirstChunkFields = 8; // ChunkCount, ChunkSize
constexpr std::size_t kChunkFields = 4;      // ChunkSize

} // namespace

std::vector<ReceivedBundle> BundleCollector::Add(const RequestView& chunk) {
    std::vector<ReceivedBundle> outcomes;
    std::string_view bytes;
    if (chunk.command == kFirstChunkCommand) {
        if (open_)
            outcomes.push_back(Failed("a new bundle began before the last one ended"));
        open_ = true;
        chunkCount_ = GetU32(chunk.payload, 0);
        // Resetting the count here lets a 13 restart the tally even when it cuts off an open
        // bundle.
        chunksSeen_ = 0;
        bundle_.clear();
        bytes = chunk.payload.substr(kFirstChunkFields);
    } else if (chunk.command == kMiddleChunkCommand || chunk.command == kLastChunkCommand) {
        if (!open_) {
            outcomes.push_back(
                Failed("chunk " + std::to_string(chunk.command) + " without a first chunk"));
            return outcomes;
        }
        bytes = chunk.payload.substr(kChunkFields);
    } else {
        throw std::invalid_argument("BundleCollector: not an update chunk");
    }

    // Checked before appending, so the buffer never grows past kMaxBundle; once a bundle is given
    // up, its later 14 and 15 chunks get the "without a first chunk" error.
    if (bundle_.size() + bytes.size() > kMaxBundle) {
        open_ = false;
        bundle_ = Bytes();
        outcomes.push_back(Failed("bundle larger than " + std::to_string(kMaxBundle) + " bytes"));
        return outcomes;
    }
    bundle_.append(bytes);
    ++chunksSeen_;
    // A bundle ends at a 15 or once the announced count is reached; with ChunkCount 3 it ends
    // after the third chunk even if that is a 14, and a 15 after 2 of 3 ends it early.
    if (chunk.command != kLastChunkCommand && chunksSeen_ < chunkCount_)
        return outcomes;

    open_ = false;
    ReceivedBundle outcome;
    try {
        for (const BundleFile& file : ParseUpdateBundle(bundle_))
            outcome.files.push_back({FromCp1251(file.name), file.content.size()});
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    // The count mismatch is reported only when parsing succeeded, so a parse error is the one
    // logged.
    if (outcome.error.empty() && chunksSeen_ != chunkCount_)
        outcome.error = "chunk count " + std::to_string(chunkCount_) + " announced, " +
                        std::to_string(chunksSeen_) + " received";
    bundle_ = Bytes();
    outcomes.push_back(std::move(outcome));
    return outcomes;
}

} // namespace pellmar
