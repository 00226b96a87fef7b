/*
 * Decides from the Host and Origin header lines whether a request names this gateway and whether a
 * browser marks it as sent by another site. ParseHostValue splits a host[:port] value, lowering
 * names and passing bracketed IPv6 to NormalAddress. IsOwnHost compares the parsed name with the
 * list built in the constructor from the machine's names and the HostNames setting.
 * FromAnotherSite first reads Sec-Fetch-Site, then compares a single Origin's scheme, host and
 * port with the request's own, filling a missing port from its scheme's default.
 */
#include "gateway/web/SiteCheck.h"

#include "platform/AsciiText.h"
#include "platform/http/Address.h"
#include "platform/http/RequestHead.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace pellmar {
namespace {

constexpr std::string_view kLocalhost = "localhost";
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;
// Five digits keep the loop's value far below unsigned overflow, so "99999" passes this bound and
// is then refused by the range check.
constexpr std::size_t kMaxPortDigits = 5;

std::string_view WithoutFinalDot(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

// Any other character, such as a space or a slash, makes the whole value unparsable, so "a b" and
// "gw/" give nothing.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// ":port" or ":" or nothing; false for anything else.
bool ParsePort(std::string_view rest, std::optional<std::uint16_t>& port) {
    if (rest.empty())
        return true;
    if (rest.front() != ':')
        return false;
    rest.remove_prefix(1);
    if (rest.empty())
        return true; // "host:" names no port
    if (rest.size() > kMaxPortDigits)
        return false;
    unsigned value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        // For "8080" the value runs 8, 80, 808, 8080.
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::uint16_t DefaultPort(std::string_view scheme) {
    return scheme == "https" ? kHttpsPort : kHttpPort;
}

// "scheme://host[:port]" of an Origin line: the scheme in lower case and the host.
struct OriginValue {
    std::string scheme;
    HostValue host;
};

std::optional<OriginValue> ParseOrigin(std::string_view value) {
    // A value without "://", such as "null", gives nothing, which the caller treats as foreign.
    const std::size_t separator = value.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    OriginValue origin;
    origin.scheme = LowerAscii(value.substr(0, separator));
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    auto host = ParseHostValue(value.substr(separator + 3));
    if (!host)
        return std::nullopt;
    origin.host = std::move(*host);
    return origin;
}

std::optional<std::string_view> HostLine(const http::Request& request) {
    const auto values = http::HeaderValues(request.headerLines, "Host");
    // Only the first Host value counts, and an empty one is treated like a missing line, which
    // IsOwnHost serves.
    if (values.empty() || values.front().empty())
        return std::nullopt;
    return values.front();
}

} // namespace

std::optional<HostValue> ParseHostValue(std::string_view value) {
    HostValue parsed;
    std::string_view rest;
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // In brackets only IPv6 is read.
        const auto normal = http::NormalAddress(value.substr(0, close + 1));
        if (!normal)
            return std::nullopt;
        parsed.host = *normal;
        parsed.ipLiteral = true;
        // Whatever follows "]" goes to ParsePort, so "[::1]:8080" carries port 8080 and "[::1]x"
        // is refused.
        rest = value.substr(close + 1);
    } else {
        // The first colon ends the host, so a bare "::1" leaves an empty host and is refused.
        const std::size_t colon = value.find(':');
        const std::string_view host = value.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsNameChar))
            return std::nullopt;
        rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
        parsed.host = LowerAscii(host);
        in_addr ignored{};
        // Only dotted IPv4 counts as a literal here; any other name must be in the list to be
        // served.
        parsed.ipLiteral = ::inet_pton(AF_INET, parsed.host.c_str(), &ignored) == 1;
    }
    if (!ParsePort(rest, parsed.port))
        return std::nullopt;
    return parsed;
}

std::vector<std::string> MachineHostNames() {
    char name[256] = {};
    // One byte less than the zero-filled buffer keeps the name terminated even if it is cut. A
    // failure gives no names, leaving literals, localhost and the setting.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    std::vector<std::string> names{LowerAscii(WithoutFinalDot(name))};
    const std::size_t dot = names.front().find('.');
    // "gw.example.org" also adds "gw"; a name starting with "." adds no empty label.
    if (dot != std::string::npos && dot > 0)
        names.push_back(names.front().substr(0, dot));
    return names;
}

SiteCheck::SiteCheck(std::string_view hostNames, std::vector<std::string> machineNames)
    : names_(std::move(machineNames)) {
    for (std::string& name : names_)
        name = LowerAscii(WithoutFinalDot(name));
    // " Gw.Example. , ,cam" adds "gw.example" and "cam"; blank entries are dropped.
    while (!hostNames.empty()) {
        const std::size_t comma = hostNames.find(',');
        const std::string_view name = WithoutFinalDot(TrimBlanks(hostNames.substr(0, comma)));
        if (!name.empty())
            names_.push_back(LowerAscii(name));
        hostNames.remove_prefix(comma == std::string_view::npos ? hostNames.size() : comma + 1);
    }
}

bool SiteCheck::IsOwnHost(const http::Request& request) const {
    const auto line = HostLine(request);
    if (!line)
        return true;
    const auto host = ParseHostValue(*line);
    if (!host)
        return false;
    // Every IP literal is accepted, whichever address it is.
    if (host->ipLiteral)
        return true;
    const std::string_view name = WithoutFinalDot(host->host);
    return name == kLocalhost || std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool SiteCheck::FromAnotherSite(const http::Request& request) {
    for (const auto value : http::HeaderValues(request.headerLines, "Sec-Fetch-Site")) {
        const std::string site = LowerAscii(value);
        // Each Sec-Fetch-Site value is checked; "same-origin" and "none" fall through to the
        // Origin test.
        if (site == "cross-site" || site == "same-site")
            return true;
    }
    const auto origins = http::HeaderValues(request.headerLines, "Origin");
    if (origins.empty())
        return false;
    if (origins.size() > 1)
        return true;
    const auto origin = ParseOrigin(origins.front()); // "null" and the like: foreign
    const auto line = HostLine(request);
    const auto own = line ? ParseHostValue(*line) : std::nullopt;
    // With an Origin present, an unparsable Origin or a missing or unparsable Host line counts as
    // foreign.
    if (!origin || !own)
        return true;
    // The scheme is unknown only behind a proxy that does not say it.
    const std::string scheme = request.scheme.empty() ? origin->scheme : LowerAscii(request.scheme);
    if (origin->scheme != scheme || origin->host.host != own->host)
        return true;
    return origin->host.port.value_or(DefaultPort(origin->scheme)) !=
           own->port.value_or(DefaultPort(scheme));
}

} // namespace pellmar
