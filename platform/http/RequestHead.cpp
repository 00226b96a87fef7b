/*
 * Turns the raw bytes of a request head into a Request and a BodyFraming, refusing anything
 * outside a strict grammar with RequestError. ParseRequestHead runs the steps in order: SplitLines
 * cuts the lines and checks their bytes, ParseRequestLine checks the first line and
 * CheckHeaderLine each of the rest. The method, the Host count, the target, the body framing and
 * the Basic credentials are then judged from the stored header lines through HeaderValues. Each
 * check throws at its first failure, so a returned ParsedHead has passed all of them;
 * remoteAddress and scheme keep their defaults for the caller to fill.
 */
#include "platform/http/RequestHead.h"

#include "platform/AsciiText.h"
#include "platform/http/BasicCredentials.h"
#include "platform/http/HttpErrors.h"
#include "platform/http/RequestTarget.h"

#include <limits>

namespace pellmar::http {
namespace {

// A longer method is refused with 400 here, before the 501 check for methods other than GET, POST
// and HEAD.
constexpr std::size_t kMaxMethodLength = 16;

[[noreturn]] void BadRequest(const std::string& why) {
    throw RequestError(400, why);
}

// Tab passes, while a CR left inside a line, anywhere but at its end, counts as a control byte and
// refuses the head.
bool IsControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// Token characters of a header field name.
bool IsTokenChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// Splits the head into lines, dropping the terminators, and checks every byte.
std::vector<std::string_view> SplitLines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        // When no LF remains, the rest becomes the last line and the loop ends, because
        // remove_prefix then empties head.
        head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Bytes after the first blank line are never looked at, so the lines returned are the
        // request line and the header lines only.
        if (line.empty())
            break; // the blank line that ends the head
        for (unsigned char c : line)
            if (IsControl(c))
                BadRequest("control character in the request head");
        lines.push_back(line);
    }
    return lines;
}

struct RequestLine {
    std::string_view method, target, version;
};

RequestLine ParseRequestLine(std::string_view line) {
    // Exactly two spaces are required: "GET /a HTTP/1.1" splits at offsets 3 and 6, and a third
    // space anywhere, including inside the target, refuses the line.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        BadRequest("request line is not METHOD SP target SP version");
    RequestLine parts{line.substr(0, first), line.substr(first + 1, second - first - 1),
                      line.substr(second + 1)};
    if (parts.method.empty() || parts.method.size() > kMaxMethodLength)
        BadRequest("bad request method");
    for (char c : parts.method)
        if (c < 'A' || c > 'Z')
            BadRequest("bad request method");
    // Tabs are checked here because IsControl lets them through.
    if (parts.target.empty() || parts.target.find('\t') != std::string_view::npos)
        BadRequest("bad request target");
    const auto& v = parts.version;
    // Any digit after "HTTP/1." is accepted, so "HTTP/1.0" and "HTTP/1.9" both pass; only the
    // exact text "HTTP/1.1" counts as 1.1 later.
    if (v.size() != 8 || v.substr(0, 7) != "HTTP/1." || v[7] < '0' || v[7] > '9')
        BadRequest("unsupported protocol version");
    return parts;
}

void CheckHeaderLine(std::string_view line) {
    // The line is never empty here, since SplitLines stops at the first empty line.
    if (line.front() == ' ' || line.front() == '\t')
        BadRequest("folded header line");
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        BadRequest("header line without a colon");
    if (colon == 0)
        BadRequest("header line without a name");
    // Only the name is checked; the value may hold any byte that SplitLines let through.
    for (unsigned char c : line.substr(0, colon))
        if (!IsTokenChar(c))
            BadRequest("bad header name");
}

bool IsPlainDecimal(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Before each step the value must be at most (max − d) / 10, so it never wraps. A 21-digit length
// returns UINT64_MAX, which still compares correctly against maxBody.
std::uint64_t DecimalSaturating(std::string_view digits) {
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        const unsigned d = static_cast<unsigned>(c - '0');
        if (value > (kMax - d) / 10)
            return kMax;
        value = value * 10 + d;
    }
    return value;
}

BodyFraming ParseFraming(const Request& request, bool http11) {
    BodyFraming framing;
    const auto lengths = HeaderValues(request.headerLines, "Content-Length");
    const auto codings = HeaderValues(request.headerLines, "Transfer-Encoding");
    // Repeated values must match as text: "5" twice passes, while "5" and "05" are refused
    // although they are equal as numbers.
    for (auto value : lengths) {
        if (!IsPlainDecimal(value))
            BadRequest("Content-Length is not a decimal number");
        if (value != lengths.front())
            BadRequest("different Content-Length values");
    }
    if (!lengths.empty() && !codings.empty())
        BadRequest("both Content-Length and Transfer-Encoding");
    if (!codings.empty()) {
        // Two Transfer-Encoding lines are refused with 501 even when both say "chunked"; the
        // letter case of "chunked" does not matter.
        if (codings.size() != 1 || !EqualsIgnoringCase(codings.front(), "chunked"))
            throw RequestError(501, "unsupported Transfer-Encoding");
        framing.kind = BodyFraming::Kind::Chunked;
    } else if (!lengths.empty()) {
        framing.kind = BodyFraming::Kind::Length;
        framing.length = DecimalSaturating(lengths.front());
    } else if (request.method == "POST") {
        framing.kind = BodyFraming::Kind::UntilClose;
    }
    const auto expect = HeaderValues(request.headerLines, "Expect");
    // Only the first Expect line is looked at, and only when the version is exactly "HTTP/1.1".
    framing.expectContinue =
        http11 && !expect.empty() && EqualsIgnoringCase(expect.front(), "100-continue");
    return framing;
}

} // namespace

// Lines without a colon are skipped, and names are compared whole, so "Host" does not match
// "Hostname". The views point into headerLines and stay valid only while those strings are alive
// and unchanged.
std::vector<std::string_view> HeaderValues(const std::vector<std::string>& headerLines,
                                           std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& line : headerLines) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view view(line);
        if (EqualsIgnoringCase(view.substr(0, colon), name))
            values.push_back(TrimBlanks(view.substr(colon + 1)));
    }
    return values;
}

ParsedHead ParseRequestHead(std::string_view head) {
    const auto lines = SplitLines(head);
    if (lines.empty())
        BadRequest("empty request line");
    const RequestLine requestLine = ParseRequestLine(lines.front());

    ParsedHead parsed;
    Request& request = parsed.request;
    request.method = std::string(requestLine.method);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        CheckHeaderLine(lines[i]);
        // Header lines are stored as received, keeping their order and letter case for later
        // HeaderValues calls.
        request.headerLines.emplace_back(lines[i]);
    }
    // The method is judged once the head is known to be well-formed.
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        throw RequestError(501, "method not implemented");
    // Two Host lines would let two parts of a chain of servers read two different hosts.
    if (HeaderValues(request.headerLines, "Host").size() > 1)
        BadRequest("more than one Host line");
    // The target is parsed only after every header line and the method have passed, so a bad
    // header line is reported before a bad target.
    const RequestTarget target = ParseRequestTarget(requestLine.target);
    request.document = target.document;
    request.query = target.query;
    parsed.framing = ParseFraming(request, requestLine.version == "HTTP/1.1");

    const auto authorization = HeaderValues(request.headerLines, "Authorization");
    if (!authorization.empty()) {
        // Only the first Authorization line is tried. When ParseBasicCredentials yields nothing,
        // hasBasicCredentials stays false and both name fields stay empty.
        if (auto credentials = ParseBasicCredentials(authorization.front())) {
            request.hasBasicCredentials = true;
            request.authUserName = std::move(credentials->userName);
            request.authPassword = std::move(credentials->password);
        }
    }
    return parsed;
}

} // namespace pellmar::http
