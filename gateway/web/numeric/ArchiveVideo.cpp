/*
 * Serves command 9. It reads the session's parameters from header lines, then either stops the
 * session or, for a request without ID, registers a new one. It writes the stream header with the
 * session Id, marks the record waiting, sends the archive request to the Veltor server and streams
 * through StreamingLoop.
 */
#include "gateway/web/numeric/ArchiveVideo.h"

#include "gateway/wire/Requests.h"
#include "gateway/sessions/ArchiveTime.h"
#include "gateway/sessions/SessionId.h"
#include "gateway/sessions/StreamHeader.h"
#include "gateway/sessions/StreamingLoop.h"
#include "gateway/web/numeric/ViewerSize.h"
#include "platform/Clock.h"

#include <mutex>

namespace pellmar {

void RunArchiveVideo(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                     http::Response& response) {
    auto& table = gateway.tables.ArchiveUsers;
    const std::uint32_t camNumber = params.NonNegative("Number", false).value_or(1);
    const std::uint32_t action = params.NonNegative("Action", false).value_or(0);
    // A named Id is taken as it stands, whether or not the table holds it. Only without an ID line
    // is a fresh Id drawn from the table.
    const std::int32_t id = [&] {
        if (auto named = params.NonNegative("ID", false))
            return static_cast<std::int32_t>(*named);
        return NewSessionId(table, gateway.clock);
    }();
    const std::uint32_t speed = params.NonNegative("Speed", false).value_or(kDefaultSpeed);
    const ArchiveMoment moment =
        ReadArchiveTime(params.Trimmed("Time")).value_or(ZeroDateMoment(gateway.clock.Now()));
    const std::uint32_t system = params.NonNegative("System", false).value_or(0);

    // The request is built before the stop check, but it is sent only for requests that are not
    // stops.
    const Bytes request = BuildArchiveRequest(
        threadId,
        ArchiveRequest{static_cast<std::uint32_t>(id), camNumber, speed, moment.year, moment.month,
                       moment.day, moment.hour, moment.minute, moment.second, action, system});

    if (action == kStopAction) {
        // The Veltor server is not told: the session's keep-alive requests simply stop.
        gateway.tables.RemoveArchiveUsers(id);
        return;
    }
    // Only a request without ID adds a record and starts the timer. A request naming Id 7 reuses
    // record 7, or finds nothing under the lock below if none exists.
    if (!params.Has("ID")) {
        gateway.tables.AddArchiveUser(id, threadId, camNumber, static_cast<std::int32_t>(system));
        gateway.main.StartArchiveUsersTimer();
    }

    PrepareStreamHeader(response);
    response.extraLines.push_back(SessionIdLine(static_cast<std::uint32_t>(id)));
    response.WriteHeader();

    const auto ofSession = [id](const ArchiveUser& r) { return r.Id == id; };
    {
        // The marks are set before the packet is sent, so they are in place by the time any answer
        // to it can arrive.
        LockGuard guard(table.Lock());
        if (auto record = table.FindLocked(ofSession)) {
            if (action > kFastActionAbove)
                record->Fast = true;
            record->Waiting = true;
            ReadViewerSize(params, *record);
        }
    }
    gateway.link.SendPacket(request);
    StreamingLoop(table, ofSession, HandOverTake::ReadyOnly, WriterOf(response));
}

} // namespace pellmar
