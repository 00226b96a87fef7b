// Command 3, live video: registers the connection as a viewer of the camera (`CamUser`),
// makes sure `TagTimer` polls the cameras, writes the multipart header, reads the viewer's
// picture size, asks the Veltor server for the camera once and then streams the pictures the
// dispatcher hands over until the client goes. Called by RunNumericCommand on the
// connection's thread.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Response.h"

#include <cstdint>

namespace pellmar {

// Returns only by the exception of a failed write to the client.
[[noreturn]] void RunLiveVideo(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                               http::Response& response);

} // namespace pellmar
