/*
 * Registers the connection as a listener of one microphone and starts the polling timer. It writes
 * the stream header, marks the record waiting under the table lock and sends the request once. It
 * then streams only parts the dispatcher hands over.
 */
#include "gateway/web/numeric/LiveSound.h"

#include "gateway/wire/Requests.h"
#include "gateway/sessions/StreamHeader.h"
#include "gateway/sessions/StreamingLoop.h"

#include <mutex>

namespace pellmar {

void RunLiveSound(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                  http::Response& response) {
    // Microphone 1 when `Number` is missing or unreadable.
    const std::uint32_t micNumber = params.NonNegative("Number", false).value_or(1);
    auto& table = gateway.tables.SoundUsers;
    gateway.tables.AddSoundUser(threadId, micNumber);
    const Bytes request = BuildLiveSoundRequest(threadId, micNumber);
    gateway.main.StartPollingTimer();

    PrepareStreamHeader(response);
    response.WriteHeader();

    const auto ofThread = [threadId](const SoundUser& r) { return r.ThreadId == threadId; };
    {
        LockGuard guard(table.Lock());
        if (auto record = table.FindLocked(ofThread))
            record->Waiting = true;
    }
    gateway.link.SendPacket(request);
    // ReadyOnly: no backlog is replayed for a sound listener.
    StreamingLoop(table, ofThread, HandOverTake::ReadyOnly, WriterOf(response));
}

} // namespace pellmar
