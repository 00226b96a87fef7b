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
    gateway.tables.AddCamUser(threadId, camNumber);
    gateway.main.StartPollingTimer();

    PrepareStreamHeader(response);
    response.WriteHeader();

    const auto ofThread = [threadId](const CamUser& r) { return r.ThreadId == threadId; };
    {
        LockGuard guard(table.Lock());
        if (auto record = table.FindLocked(ofThread)) {
            record->Waiting = true;
            ReadViewerSize(params, *record);
        }
    }
    gateway.link.SendPacket(BuildLiveVideoRequest(threadId, camNumber));
    StreamingLoop(table, ofThread, HandOverTake::ReadyOnly, WriterOf(response));
}

} // namespace pellmar
