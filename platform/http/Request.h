// A request as the web service hands it to the gateway's request handler, and the
// identity of the connection that carries it (one request per connection).
#pragma once
#include "platform/Bytes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::http {

// The body of a request the server was told not to read before the handler looked at the
// head (uploads: the sender's rights are checked first, and a refused body is never read).
// ReadTo reads it off the connection once, in pieces, within the body limits and the bound
// on the bytes of all bodies in flight. Throws RequestError (400, 413, or 503 when the bound
// is reached) and ConnectionEnded; the server answers those that escape the handler.
class DeferredBody {
public:
    using Sink = std::function<void(std::string_view piece)>;
    virtual ~DeferredBody() = default;
    virtual void ReadTo(const Sink& sink) = 0;
};

struct Request {
    std::string method;   // "GET", "POST", "HEAD"
    std::string document; // request-target path, percent-decoded, without the query
    std::string query;    // text after the first '?', not decoded; empty when none
    // The client's address in its normal form (http/Address.h): "10.0.0.7", "2001:db8::1".
    std::string remoteAddress;
    // "http" for a client of the server itself; through the trusted proxy, what its
    // X-Forwarded-Proto says ("http" or "https"), empty when it says nothing.
    std::string scheme = "http";
    std::vector<std::string> headerLines; // raw header lines in order, without CR LF
    Bytes body;                           // by Content-Length, chunked, or to the close
    DeferredBody* deferredBody = nullptr; // instead of body, when the server deferred it
    bool hasBasicCredentials = false;
    std::string authUserName, authPassword; // from "Authorization: Basic ..." (raw bytes)
};

// The connection's thread identifier names its requests towards the Veltor server and its
// session records; it is unique among live connections and never 0.
struct Connection {
    std::int32_t threadId = 0;
};

} // namespace pellmar::http
