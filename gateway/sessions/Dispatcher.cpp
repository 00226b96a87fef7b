/*
 * Walks the records of one verified packet. DispatchPacket checks the length field, reads each
 * record with ReadAnswerRecord and passes it to Deliver, which routes it by command to the media
 * deliveries or to the registry's slots. The slot deliveries build their shared part before taking
 * the registry lock and choose the receiving entries under it.
 */
#include "gateway/sessions/Dispatcher.h"

#include "gateway/sessions/HandOverRules.h"
#include "gateway/wire/AnswerFrames.h"
#include "gateway/wire/Packet.h"
#include "gateway/wire/Requests.h"
#include "platform/MainThread.h"

#include <mutex>

namespace pellmar {

void Dispatcher::DispatchPacket(std::string_view packet) {
    PELLMAR_MAIN_THREAD_ONLY();
    if (packet.size() < kMinPacketLength)
        return;
    const std::uint32_t length = GetU32(packet, kLengthOffset);
    // A length beyond the received bytes ends the walk, and bytes past the length are never read.
    if (length < kMinPacketLength || length > packet.size())
        return;
    std::size_t offset = kPacketHeadSize;
    // `left` counts only the record bytes. It falls by each record's size alongside `offset`, so
    // the walk ends exactly at the declared length.
    std::size_t left = length - kMinPacketLength;
    while (left != 0) {
        const RecordRead read = ReadAnswerRecord(packet, offset, left);
        // The echo comes before the record check, so a record whose command was read but which is
        // refused still gets its line.
        if (read.command && echo_.On())
            echo_.Echo(std::string(kAnswerEchoText) + std::to_string(*read.command));
        if (!read.record)
            return;
        // The record is the last one when it uses up all the remaining bytes.
        const bool last = read.record->size == left;
        if (!Deliver(packet, *read.record, last))
            return;
        offset += read.record->size;
        left -= read.record->size;
    }
}

bool Dispatcher::Deliver(std::string_view packet, const AnswerRecord& record, bool last) {
    const std::string_view bytes = packet.substr(record.offset, record.size);
    switch (record.command) {
    case kLiveVideoCommand:
        // The last record's verdict ends no walk: its picture is checked on a frame lane
        // while the link is read on.
        if (last) {
            // The verdict of the frame lane is not awaited, so the walk counts as complete.
            media_.PassLiveFrame(packet, record);
            return true;
        }
        return media_.DeliverLiveFrame(packet, record);
    case kArchiveCommand:
        return media_.DeliverArchiveFrame(packet, record);
    case kLiveSoundCommand:
        media_.DeliverLiveSound(packet, record);
        return true;
    case kJournalCommand:
        media_.DeliverJournalPart(packet, record);
        return true;
    case kAnswerStreamCommand:
        DeliverAnswerSlotPart(bytes, record.requester);
        return true;
    case kStateStreamCommand:
        DeliverStatePart(bytes);
        return true;
    default:
        // Every other accepted answer is a list or status answer.
        DeliverFramedReply(bytes, record.requester);
        return true;
    }
}

void Dispatcher::DeliverFramedReply(std::string_view record, std::int32_t requester) {
    const SharedPart reply = MakePart(FramedReply(record)); // built outside the lock
    LockGuard guard(connections_.Lock());
    // The first entry of the requester whose slot takes it.
    connections_.FindLocked(
        [&](Connection& e) { return e.ThreadId == requester && HandOverAnswer(e, reply); });
}

void Dispatcher::DeliverAnswerSlotPart(std::string_view record, std::int32_t requester) {
    const SharedPart part = MakePart(MultipartPart(record));
    LockGuard guard(connections_.Lock());
    connections_.FindLocked(
        [&](Connection& e) { return e.ThreadId == requester && HandOverAnswer(e, part); });
}

void Dispatcher::DeliverStatePart(std::string_view record) {
    const SharedPart part = MakePart(MultipartPart(record));
    LockGuard guard(connections_.Lock());
    // Every entry gets the same shared part, each through its own state slot.
    connections_.ForEachLocked([&](Connection& e) { HandOverStatePart(e, part); });
}

} // namespace pellmar
