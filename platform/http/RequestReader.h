// Reading one request off a client socket: the head within its size, line and time limits,
// then the body as its framing says (Content-Length, chunked, or until the client closes),
// within the body limit. Used by the web service's connection threads.
#pragma once
#include "platform/Bytes.h"
#include "platform/http/Limits.h"
#include "platform/http/RequestHead.h"
#include "platform/http/SocketIo.h"

#include <functional>
#include <string>
#include <string_view>

namespace pellmar::http {

// Returns the head up to and including the blank line that ends it; the bytes after it stay
// in the reader. Throws RequestError(431) when the head exceeds maxHeadBytes or
// maxHeaderLines, ConnectionEnded when the client closes or the deadline passes first.
std::string ReadRequestHead(SocketReader& reader, const Limits& limits, Clock::time_point deadline);

// Reads the body. `beforeBody` runs once the body is known to be acceptable and before the
// first byte is awaited (the server answers "100 Continue" there). Throws RequestError(413)
// over maxBody (a declared length over it is refused before anything is read),
// RequestError(400) for a malformed chunked coding, ConnectionEnded when the client closes
// early, sends nothing for bodyTimeout or has not sent the whole body by its deadline
// (bodyTimeout plus the announced bytes at bodyRate).
Bytes ReadRequestBody(SocketReader& reader, const BodyFraming& framing, const Limits& limits,
                      const std::function<void()>& beforeBody = {});

// The same, handing the body to `sink` piece by piece instead of holding it.
void ReadRequestBodyTo(SocketReader& reader, const BodyFraming& framing, const Limits& limits,
                       const std::function<void()>& beforeBody,
                       const std::function<void(std::string_view)>& sink);

// Reads the body and drops it, within maxDiscardedBody instead of maxBody: a declared length
// over it is refused (413) before anything is read, a chunked body as soon as it passes it.
void DiscardRequestBody(SocketReader& reader, const BodyFraming& framing, const Limits& limits,
                        const std::function<void()>& beforeBody = {});

} // namespace pellmar::http
