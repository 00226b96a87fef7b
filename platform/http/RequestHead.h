// The strict parser of a request head (request line and header lines, as received up to
// and including the blank line that ends it). It fills the request fields and says how the
// body is framed; the body itself is read afterwards (RequestReader).
//
// Refused with RequestError: a request line other than "METHOD SP target SP HTTP/1.x"
// (method in capital letters), a header line without a colon, with an empty or malformed
// name, beginning with a blank (folding), a control character other than tab in any line,
// a Content-Length that is not plain decimal digits, two different Content-Lengths, both
// Content-Length and Transfer-Encoding, more than one Host line (400); a Transfer-Encoding
// other than a single "chunked" (501); a method other than GET, POST and HEAD (501). A line
// ends with LF, optionally preceded by CR.
#pragma once
#include "platform/http/Request.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellmar::http {

struct BodyFraming {
    enum class Kind {
        None,      // no body (GET or HEAD without Content-Length)
        Length,    // exactly `length` bytes
        Chunked,   // chunked transfer coding
        UntilClose // POST without either: everything until the client closes
    };
    Kind kind = Kind::None;
    std::uint64_t length = 0;    // Kind::Length; saturates at UINT64_MAX for huge values
    bool expectContinue = false; // HTTP/1.1 "Expect: 100-continue"
};

struct ParsedHead {
    Request request; // all fields but remoteAddress and body
    BodyFraming framing;
};

ParsedHead ParseRequestHead(std::string_view head);

// Values of the header lines named `name` (any letter case), blanks and tabs trimmed.
std::vector<std::string_view> HeaderValues(const std::vector<std::string>& headerLines,
                                           std::string_view name);

} // namespace pellmar::http
