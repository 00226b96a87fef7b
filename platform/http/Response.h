// The answer a request handler builds. Fields set before the header is written shape the
// header block; WriteHeader and Write send straight to the client, so a streaming handler
// writes its header once and then raw bytes for as long as the client stays.
//
// Header block: "HTTP/1.1 <status> <reason>", then Connection, Content-Type, Content-Length
// (when set), Cache-Control and Pragma (when not empty), WWW-Authenticate (when authRealm is
// set, which makes the status 401), then extraLines exactly as given, then a blank line.
// A field holding CR, LF or NUL is refused (std::runtime_error) before anything is sent, so
// no text taken from a request can add header lines of its own.
//
// The server constructs a Response around the client socket; a default-constructed one
// collects what would be sent in Sent(), for handlers tested without a connection.
#pragma once
#include "platform/Bytes.h"
#include "platform/http/HttpErrors.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::http {

class Response {
public:
    // Delivers bytes to the client; throws WriteError when the client is gone.
    using Sink = std::function<void(std::string_view bytes)>;
    // Delivers several pieces in order, as one write where the connection can.
    using GatherSink = std::function<void(std::span<const std::string_view> pieces)>;
    // True when the client has closed its side of the connection.
    using ClientGone = std::function<bool()>;

    Response();
    explicit Response(Sink sink, bool headRequest = false, ClientGone clientGone = {},
                      GatherSink gather = {});
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    int status = 200;
    std::string reason; // defaults from the status
    std::string contentType = "text/html";
    std::optional<std::uint64_t> contentLength; // header-only answers without it have none
    std::string cacheControl, pragma;           // sent when not empty
    std::string connection = "close";
    std::vector<std::string> extraLines; // sent exactly as given, after the standard fields
    std::string authRealm; // non-empty: status 401 + WWW-Authenticate: Basic realm="..."
    Bytes body;            // sent after the header when the handler returns

    // Writes the header block now; later calls do nothing.
    void WriteHeader();
    // Raw bytes after the header (written first if needed). For a HEAD request the bytes are
    // dropped. Throws WriteError when the client has closed the connection (checked before
    // every write, so a streaming handler learns of it at its next write) or the write
    // times out; once a write has failed every later one fails at once.
    void Write(std::string_view bytes);
    // Write of several pieces in order, in one gathering write when the connection offers
    // one (the streams' parts are shared and not joined into one buffer first).
    void Write(std::span<const std::string_view> pieces);
    bool HeaderWritten() const { return headerWritten_; }

    // What the server does after the handler returned: if the header was not written, send
    // it with Content-Length = body size when there is a body, then the body (not for HEAD);
    // after an early header, a body still set is sent as raw bytes.
    void Complete();

    // Everything sent, for a default-constructed Response.
    const Bytes& Sent() const { return sent_; }

private:
    // Runs a write; once one has failed, every later one fails at once.
    template <class F> void Guarded(F write);
    void Send(std::string_view bytes);
    void CheckClient();

    Sink sink_;
    GatherSink gather_;
    ClientGone clientGone_;
    bool headRequest_ = false;
    bool headerWritten_ = false;
    bool failed_ = false;
    Bytes sent_;
};

// The standard reason phrase of a status ("Unknown" for codes without one).
std::string_view ReasonPhrase(int status);

// The header block the fields describe; throws std::runtime_error for a field that holds
// CR, LF or NUL or a status outside 100..999.
std::string FormatResponseHead(const Response& response);

// Escapes &, <, > and " so that a text can go into a page.
std::string HtmlEscape(std::string_view text);

} // namespace pellmar::http
