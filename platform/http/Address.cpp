#include "platform/http/Address.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

namespace pellmar::http {
namespace {

std::string_view WithoutBrackets(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

std::string Ipv4Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string Ipv6Text(const in6_addr& address) {
    // Bytes 12 to 15 of a mapped address hold the IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
        return Ipv4Text(v4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return text;
}

} // namespace

std::optional<std::string> NormalAddress(std::string_view text) {
    const bool bracketed = text.size() >= 2 && text.front() == '[';
    const std::string plain(WithoutBrackets(text));
    // Text longer than the longest IPv6 text is refused before parsing.
    if (plain.empty() || plain.size() > INET6_ADDRSTRLEN)
        return std::nullopt;
    in_addr v4{};
    if (!bracketed && ::inet_pton(AF_INET, plain.c_str(), &v4) == 1)
        return Ipv4Text(v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, plain.c_str(), &v6) == 1)
        return Ipv6Text(v6);
    return std::nullopt;
}

std::string AddressText(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return Ipv4Text(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    if (address.ss_family == AF_INET6)
        return Ipv6Text(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    // Other families, such as AF_UNIX, give an empty text.
    return {};
}

std::optional<sockaddr_storage> SocketAddress(std::string_view address, std::uint16_t port) {
    const bool bracketed = address.size() >= 2 && address.front() == '[';
    const std::string plain(WithoutBrackets(address));
    sockaddr_storage result{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(result);
    if (!bracketed && ::inet_pton(AF_INET, plain.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return result;
    }
    // The IPv6 attempt starts from a zeroed structure, so nothing from the IPv4 attempt remains.
    result = {};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(result);
    if (::inet_pton(AF_INET6, plain.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return result;
    }
    return std::nullopt;
}

} // namespace pellmar::http
