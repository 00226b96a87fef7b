#include "platform/http/RequestTarget.h"

#include "platform/http/HttpErrors.h"

namespace pellmar::http {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only text is folded to lower case, so prefix must be written in lower case.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

[[noreturn]] void BadTarget(const std::string& why) {
    throw RequestError(400, why);
}

// Absolute-form: keeps what follows the authority; an empty path is "/".
std::string_view StripSchemeAndHost(std::string_view target) {
    std::size_t schemeLength = 0;
    if (StartsWithIgnoringCase(target, "http://"))
        schemeLength = 7;
    else if (StartsWithIgnoringCase(target, "https://"))
        schemeLength = 8;
    else
        BadTarget("request target is neither a path nor an http URL");
    const std::string_view rest = target.substr(schemeLength);
    const std::size_t end = rest.find_first_of("/?");
    if (end == 0 || rest.empty())
        BadTarget("request target has no host");
    return end == std::string_view::npos ? std::string_view{} : rest.substr(end);
}

} // namespace

std::string PercentDecodePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // Both hex digits must be present: a "%4" at the end of the path leaves low at −1 and is
        // refused.
        const int high = i + 1 < path.size() ? HexValue(path[i + 1]) : -1;
        const int low = i + 2 < path.size() ? HexValue(path[i + 2]) : -1;
        if (high < 0 || low < 0)
            BadTarget("bad percent escape in the request path");
        // "%41" gives 4 × 16 + 1 = 65. A decoded "%2F" becomes a '/' like any other, and bytes
        // 0x80 and above pass unchanged.
        const int byte = high * 16 + low;
        if (byte < 0x20 || byte == 0x7F)
            BadTarget("percent escape of a control character in the request path");
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

RequestTarget ParseRequestTarget(std::string_view target) {
    if (target.empty())
        BadTarget("empty request target");
    if (target.front() != '/') {
        target = StripSchemeAndHost(target);
        if (target.empty() || target.front() == '?')
            return {"/", std::string(target.empty() ? std::string_view{} : target.substr(1))};
    }
    const std::size_t question = target.find('?');
    RequestTarget result;
    result.document = PercentDecodePath(target.substr(0, question));
    if (question != std::string_view::npos)
        result.query = std::string(target.substr(question + 1));
    return result;
}

} // namespace pellmar::http
