// Client and listening addresses as text, IPv4 and IPv6 alike. An address is normalised once,
// where it enters (the accepted peer, a proxy's X-Real-IP line, a setting), so that one client
// is one text everywhere after: in the client registry, the access checks and the log lines.
// The normal form is inet_ntop's: "10.0.0.7", "2001:db8::1"; an IPv4 address mapped into
// IPv6 ("::ffff:10.0.0.7", what a dual-stack listener sees of an IPv4 client) is the IPv4 one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace pellmar::http {

// The normal form of an IPv4 dotted quad or an IPv6 address (also in brackets, "[::1]");
// nothing for any other text (names, zone suffixes, blanks, ports).
std::optional<std::string> NormalAddress(std::string_view text);

// The normal form of a socket address of family AF_INET or AF_INET6; empty for others.
std::string AddressText(const sockaddr_storage& address);

// A socket address for `address` (normalised or not) and `port`; nothing for an unusable
// text. IPv6 gives AF_INET6, IPv4 AF_INET.
std::optional<sockaddr_storage> SocketAddress(std::string_view address, std::uint16_t port);

} // namespace pellmar::http
