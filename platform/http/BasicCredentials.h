// Reading HTTP Basic credentials from the value of an "Authorization" header line, for the
// request intake of the web service. User name and password stay raw bytes.
#pragma once
#include "platform/Bytes.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellmar::http {

// Base64 (RFC 4648 alphabet). Padding may be present or left off; anything else that is not
// part of the alphabet (blanks inside, misplaced '=', a lone final character) fails.
std::optional<Bytes> DecodeBase64(std::string_view text);

struct BasicCredentials {
    std::string userName; // before the first ':' of the decoded text
    std::string password; // everything after it
};

// "Basic" (any letter case), blanks, the encoded "user:password", optional blanks after.
// Another scheme, a bad encoding or a decoded text without ':' gives no credentials.
std::optional<BasicCredentials> ParseBasicCredentials(std::string_view headerValue);

} // namespace pellmar::http
