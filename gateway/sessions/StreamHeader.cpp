/*
 * Fills the fixed header of an endless multipart response, and adapts an HTTP response into the
 * ClientWrite that the streaming loops write through.
 */
#include "gateway/sessions/StreamHeader.h"

namespace pellmar {

void PrepareStreamHeader(http::Response& response) {
    response.status = 200;
    response.cacheControl = kNoCache;
    response.pragma = kNoCache;
    response.connection = "close";
    response.contentType = kStreamContentType;
    // No length is sent because the body never ends on its own; it stops only when the connection
    // closes.
    response.contentLength.reset();
}

std::string SessionIdLine(std::uint32_t id) {
    return std::string(kSessionIdLine) + std::to_string(id);
}

ClientWrite WriterOf(http::Response& response) {
    return ClientWrite([&response](std::string_view bytes) { response.Write(bytes); },
                       [&response](ClientWrite::Pieces pieces) { response.Write(pieces); });
}

} // namespace pellmar
