// Taking a request target apart into the document (the path, percent escapes decoded) and
// the query (undecoded), for the request intake of the web service.
//
// Accepted forms: origin-form "/path?query", and absolute-form "http://host/path?query"
// (scheme http or https in any letter case), of which only the path and query are kept.
// Anything else, a bad escape ("%G1", "%4") or an escape that decodes to a control
// character (NUL included) is refused with 400.
#pragma once
#include <string>
#include <string_view>

namespace pellmar::http {

struct RequestTarget {
    std::string document;
    std::string query;
};

RequestTarget ParseRequestTarget(std::string_view target);

// Decodes "%XX" escapes; throws RequestError(400) on a bad escape or a decoded control byte.
std::string PercentDecodePath(std::string_view path);

} // namespace pellmar::http
