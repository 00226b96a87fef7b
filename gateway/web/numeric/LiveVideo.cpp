#include "gateway/web/numeric/LiveVideo.h"

#include "gateway/wire/Requests.h"
#include "gateway/sessions/StreamHeader.h"
#include "gateway/sessions/StreamingLoop.h"
#include "gateway/web/numeric/ViewerSize.h"

#include <mutex>

namespace pellmar {

void RunLiveVideo(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                  http::Response& response) {
    const std::uint32_t camNumber = params.NonNegative("Number", true).value_or(1);
    auto& table = gateway.tables.CamUsers;
    // The record is complete before the dispatcher can see it: a frame that arrives before
    // the stream starts goes to the backlog already rescaled for a mobile viewer.
    auto viewer = std::make_shared<CamUser>();
    viewer->ThreadId = threadId;
    viewer->CamNumber = camNumber;
    ReadViewerSize(params, *viewer);
    table.Add(viewer);
    gateway.main.StartPollingTimer();

    PrepareStreamHeader(response);
    response.WriteHeader();

    const auto ofThread = [threadId](const CamUser& r) { return r.ThreadId == threadId; };
    {
        LockGuard guard(table.Lock());
        if (auto record = table.FindLocked(ofThread))
            record->Waiting = true;
    }
    gateway.link.SendPacket(BuildLiveVideoRequest(threadId, camNumber));
    StreamingLoop(table, ofThread, HandOverTake::ReadyOnly, WriterOf(response));
}

} // namespace pellmar
