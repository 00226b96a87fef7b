/*
 * Builds and sends an HTTP/1.1 response. FormatResponseHead renders the head from the Response
 * fields. Response sends the head and body through its sink, or keeps the bytes in sent_ when it
 * has none. Write calls stream the body and send the head on their first use, while Complete sends
 * whatever has not gone out yet. Every send passes through Guarded, so after the first failure
 * each later write throws WriteError. CheckClient asks clientGone_ before each Write, and for HEAD
 * requests only the head is sent.
 */
#include "platform/http/Response.h"

#include <stdexcept>

namespace pellmar::http {
namespace {

// 64 KiB, that is 65,536 bytes.
constexpr std::size_t kJoinedWriteLimit = 64 * 1024; // small answers go out in one write

// A CR, LF or NUL would end or split a head line, so any of them throws runtime_error.
void CheckField(std::string_view what, std::string_view value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            throw std::runtime_error("response " + std::string(what) +
                                     " holds a line break or NUL");
}

// The realm goes into a quoted string: quote and backslash are escaped.
std::string QuotedString(std::string_view text) {
    // A realm written a"b becomes "a\"b" with its quotes.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

void AddField(std::string& head, std::string_view name, std::string_view value) {
    CheckField(name, value);
    head.append(name).append(": ").append(value).append("\r\n");
}

} // namespace

// Any status not listed gets "Unknown".
std::string_view ReasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 421:
        return "Misdirected Request";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

std::string FormatResponseHead(const Response& r) {
    // A realm forces 401 whatever status is set. The caller's reason is then kept only when the
    // status was already 401.
    const int status = r.authRealm.empty() ? r.status : 401;
    if (status < 100 || status > 999)
        throw std::runtime_error("response status " + std::to_string(status) + " out of range");
    const std::string_view reason =
        r.reason.empty() || status != r.status ? ReasonPhrase(status) : std::string_view(r.reason);
    CheckField("reason", reason);
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head.append(reason).append("\r\n");
    // Connection and Content-Type are written on every response, even when their values are empty.
    AddField(head, "Connection", r.connection);
    AddField(head, "Content-Type", r.contentType);
    if (r.contentLength)
        AddField(head, "Content-Length", std::to_string(*r.contentLength));
    if (!r.cacheControl.empty())
        AddField(head, "Cache-Control", r.cacheControl);
    if (!r.pragma.empty())
        AddField(head, "Pragma", r.pragma);
    if (!r.authRealm.empty())
        AddField(head, "WWW-Authenticate", "Basic realm=" + QuotedString(r.authRealm));
    // Extra lines go out as given, checked only for line breaks and NUL.
    for (const auto& line : r.extraLines) {
        CheckField("extra line", line);
        head.append(line).append("\r\n");
    }
    head += "\r\n";
    return head;
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Response::Response() = default;

// Without a sink, every byte sent accumulates in sent_.
Response::Response(Sink sink, bool headRequest, ClientGone clientGone, GatherSink gather)
    : sink_(std::move(sink)), gather_(std::move(gather)), clientGone_(std::move(clientGone)),
      headRequest_(headRequest) {}

template <class F> void Response::Guarded(F write) {
    if (failed_)
        throw WriteError("the client connection has already failed");
    try {
        write();
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void Response::Send(std::string_view bytes) {
    Guarded([&] {
        if (sink_)
            sink_(bytes);
        else
            sent_.append(bytes);
    });
}

void Response::WriteHeader() {
    if (headerWritten_)
        return;
    const std::string head = FormatResponseHead(*this);
    // The flag is set before sending, so a head whose send throws is never followed by a second
    // head.
    headerWritten_ = true; // a header that fails halfway is not followed by another
    Send(head);
}

void Response::CheckClient() {
    if (!failed_ && clientGone_ && clientGone_()) {
        failed_ = true;
        throw WriteError("the client has closed the connection");
    }
}

void Response::Write(std::string_view bytes) {
    CheckClient();
    WriteHeader();
    // An empty write still sends the head, and on HEAD requests body bytes are dropped after the
    // head.
    if (!headRequest_ && !bytes.empty())
        Send(bytes);
}

void Response::Write(std::span<const std::string_view> pieces) {
    // Without a gather sink, each piece goes through the single Write, so the client check runs
    // once per piece.
    if (!gather_) {
        for (const auto piece : pieces)
            Write(piece);
        return;
    }
    CheckClient();
    WriteHeader();
    if (headRequest_ || pieces.empty())
        return;
    Guarded([&] { gather_(pieces); });
}

void Response::Complete() {
    if (!headerWritten_) {
        // contentLength comes from the body only when the body is non-empty; with an empty body
        // the caller's value stays. On HEAD the head carries the body's length although the body
        // is not sent.
        if (!body.empty())
            contentLength = body.size();
        const std::string head = FormatResponseHead(*this);
        headerWritten_ = true;
        if (headRequest_ || body.empty()) {
            Send(head);
        } else if (body.size() <= kJoinedWriteLimit) {
            Send(head + body);
        } else {
            Send(head);
            Send(body);
        }
        return;
    }
    // Once the head has been streamed, the body member goes out after the streamed bytes, and
    // contentLength can no longer change.
    if (!body.empty())
        Write(body);
}

} // namespace pellmar::http
