/*
 * Implements the recording link. SendPacket first decodes the built request. Then, under one
 * mutex, it counts itself as a held sender, waits while hold is set, and only after that stores
 * both the raw and the decoded form. A test can therefore Hold, trigger a send, WaitHeldSender,
 * check state with nothing recorded yet, and Release. One condition variable is notified on each
 * change and serves WaitSent, WaitHeldSender and the blocked senders alike.
 */
#include "support/FakePorts.h"

#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"

#include <gtest/gtest.h>

namespace pellmar::test {

// Sealing works on a copy, so the caller's built bytes stay unchanged. The payload is read in
// 4-byte steps, so 1 to 3 trailing bytes of a payload whose size is not a multiple of 4 are not
// turned into a field.
SentRequest DecodeRequest(const Bytes& built) {
    Bytes sealed = built;
    SealPacket(sealed);
    const auto view = ParseRequest(sealed);
    if (!view) {
        ADD_FAILURE() << "malformed request sent";
        return {};
    }
    SentRequest out;
    out.command = view->command;
    out.requester = view->requester;
    for (std::size_t at = 0; at + 4 <= view->payload.size(); at += 4)
        out.fields.push_back(GetU32(view->payload, at));
    return out;
}

void RecordingLink::SendPacket(const Bytes& built) {
    // Decoding runs before the lock is taken, so a malformed request reports its failure outside
    // the mutex.
    const SentRequest decoded = DecodeRequest(built);
    std::unique_lock lock(mutex_);
    // The count is raised and announced before the wait, so WaitHeldSender can see the blocked
    // sender. Recording only after the wait keeps held requests out of Sent and Packets until
    // Release.
    ++heldSenders_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    --heldSenders_;
    packets_.push_back(built);
    sent_.push_back(decoded);
    changed_.notify_all();
}

void RecordingLink::SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                                    std::string_view chunk) {
    // Chunks ignore Hold and are recorded at once.
    std::lock_guard lock(mutex_);
    chunks_.push_back({command, chunkCount, Bytes(chunk)});
}

std::vector<Bytes> RecordingLink::Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

std::vector<SentRequest> RecordingLink::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<RecordingLink::Chunk> RecordingLink::Chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

bool RecordingLink::WaitSent(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for returns the predicate's last value: true at once if `count` is
    // already reached, false if the limit passes first.
    return changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
}

void RecordingLink::Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}

void RecordingLink::Release() {
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
    }
    // Notifying after the lock is dropped wakes every sender blocked on hold_.
    changed_.notify_all();
}

bool RecordingLink::WaitHeldSender(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return heldSenders_ > 0; });
}

void RecordingLink::Clear() {
    // Only the recordings are emptied; hold_ and heldSenders_ stay as they are.
    std::lock_guard lock(mutex_);
    packets_.clear();
    sent_.clear();
    chunks_.clear();
}

} // namespace pellmar::test
