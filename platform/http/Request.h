// A request as the web service hands it to the gateway's request handler, and the
// identity of the connection that carries it (one request per connection).
#pragma once
#include "platform/Bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pellmar::http {

struct Request {
    std::string method;                   // "GET", "POST", "HEAD"
    std::string document;                 // request-target path, percent-decoded, without the query
    std::string query;                    // text after the first '?', not decoded; empty when none
    std::string remoteAddress;            // client IPv4 address, dotted quad
    std::vector<std::string> headerLines; // raw header lines in order, without CR LF
    Bytes body;                           // by Content-Length, chunked, or to the close
    bool hasBasicCredentials = false;
    std::string authUserName, authPassword; // from "Authorization: Basic ..." (raw bytes)
};

// The connection's thread identifier names its requests towards the Veltor server and its
// session records; it is unique among live connections and never 0.
struct Connection {
    std::int32_t threadId = 0;
};

} // namespace pellmar::http
