// The response dispatcher: walks the records of every verified packet that the link
// receives and hands each answer to whoever waits for it.
//   - list and status answers (0, 1, 2, 4, 7, 10, 11, 17, 19, 21, 23 to 30): a framed reply
//     to the first registry entry with that ThreadId whose answer slot waits; else dropped;
//   - command 12: a multipart part into that entry's answer slot; else dropped;
//   - command 18: a multipart part to every entry's state slot (or its bounded backlog);
//   - commands 3, 9, 20, 22: the media deliveries (MediaDelivery).
// A record that is not accepted, a malformed record or a frame whose picture does not decode
// ends the walk; the records before it stay delivered. While the diagnostics window is open
// every record read adds one echo line.
//
// Main thread only: the link connection calls DispatchPacket for every verified packet,
// after restarting its watchdog. The registry lock is never held with a table lock. A live
// frame that ends its packet is checked and handed over on its camera's frame lane, so
// another camera's frame does not wait for its check.
#pragma once
#include "gateway/log/DiagEcho.h"
#include "gateway/sessions/ClientRegistry.h"
#include "gateway/sessions/MediaDelivery.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/wire/AnswerReader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellmar {

// The echo line of one record: this text and the command number in decimal.
inline constexpr std::string_view kAnswerEchoText = "Получен ответ Вельтора: команда ";

class Dispatcher {
public:
    Dispatcher(ClientRegistry& connections, SessionTables& tables, DiagEcho& echo)
        : connections_(connections), echo_(echo), media_(tables) {}

    // `packet` has passed VerifyPacket.
    void DispatchPacket(std::string_view packet);
    // Returns once the live frames of the packets dispatched so far have been delivered or
    // dropped (they may still be on their frame lanes when DispatchPacket returns).
    void WaitLiveFrames() { media_.WaitLiveFrames(); }
    // The media deliveries, for their clock, observers and work counts.
    MediaDelivery& Media() { return media_; }

private:
    // False when the walk of the packet must end.
    // `last`: the record ends the packet.
    bool Deliver(std::string_view packet, const AnswerRecord& record, bool last);
    void DeliverFramedReply(std::string_view record, std::int32_t requester);
    void DeliverAnswerSlotPart(std::string_view record, std::int32_t requester);
    void DeliverStatePart(std::string_view record);

    ClientRegistry& connections_;
    DiagEcho& echo_;
    MediaDelivery media_;
};

} // namespace pellmar
