/*
 * Decodes a Basic Authorization value. ParseBasicCredentials trims blanks, checks the scheme word
 * without regard to case, skips the blanks after it, decodes the rest and splits it at the first
 * ':'. DecodeBase64 collects six bits per character and emits a byte whenever eight have gathered.
 */
#include "platform/http/BasicCredentials.h"

namespace pellmar::http {
namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

std::optional<Bytes> DecodeBase64(std::string_view text) {
    std::size_t padding = 0;
    // At most two '=' are removed; a third stays and then fails as a character outside the
    // alphabet.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    // With padding the encoded length is a multiple of four; a single leftover character
    // can never encode a byte.
    if (padding > 0 && (text.size() + padding) % 4 != 0)
        return std::nullopt;
    // One leftover character carries only six bits, less than a byte; two or three give one or two
    // bytes.
    if (text.size() % 4 == 1)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = Base64Value(c);
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        // Example: "QQ==" leaves "QQ". The two 16s give bits 1040 and count 12, so the byte (1040
        // >> 4) & 0xFF = 65 is emitted and the last four bits are dropped.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::optional<BasicCredentials> ParseBasicCredentials(std::string_view value) {
    while (!value.empty() && IsBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back()))
        value.remove_suffix(1);
    constexpr std::string_view kScheme = "Basic";
    if (value.size() <= kScheme.size() || !EqualsIgnoringCase(value.substr(0, 5), kScheme) ||
        !IsBlank(value[kScheme.size()]))
        return std::nullopt;
    value.remove_prefix(kScheme.size());
    while (!value.empty() && IsBlank(value.front()))
        value.remove_prefix(1);
    const auto decoded = DecodeBase64(value);
    if (!decoded)
        return std::nullopt;
    // Only the first ':' splits, so a password may contain ':' but a user name cannot.
    const auto colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

} // namespace pellmar::http
