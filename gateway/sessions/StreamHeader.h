// The header of every endless multipart response (live and recorded video, live sound, the
// event journal, the answer and state streams), and the client writer the streaming loops
// use. Called by the streaming commands before they write their header block.
#pragma once
#include "gateway/sessions/StreamingLoop.h"
#include "platform/http/Response.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellmar {

inline constexpr std::string_view kStreamContentType =
    "multipart/x-mixed-replace; boundary=--myboundary";
inline constexpr std::string_view kNoCache = "no-cache";
// The header line that reports a recorded-video or journal session: this text and the
// decimal Id, without a blank.
inline constexpr std::string_view kSessionIdLine = "ID:";

// Status 200, cache control and pragma "no-cache", connection "close", the multipart content
// type, no content length.
void PrepareStreamHeader(http::Response& response);

// "ID:" followed by the decimal Id.
std::string SessionIdLine(std::uint32_t id);

// Raw writes to the client through the response (WriteError when the client has gone).
ClientWrite WriterOf(http::Response& response);

} // namespace pellmar
