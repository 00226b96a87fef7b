// Command 20, live sound: registers the connection as a listener of the microphone
// (`SoundUser`), makes sure `TagTimer` polls the microphones, writes the multipart header,
// asks the Veltor server for the microphone once and then streams the sound parts the
// dispatcher hands over until the client goes. Only the first listener of a microphone
// receives its sound. Called by RunNumericCommand on the connection's thread.
#pragma once
#include "gateway/web/Gateway.h"
#include "gateway/web/RequestParams.h"
#include "platform/http/Response.h"

#include <cstdint>

namespace pellmar {

// Returns only by the exception of a failed write to the client.
[[noreturn]] void RunLiveSound(Gateway& gateway, std::int32_t threadId, const RequestParams& params,
                               http::Response& response);

} // namespace pellmar
