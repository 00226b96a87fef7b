// What the link tells its owner and asks of it: the state it reports (down, connecting, up,
// with the address and port of the connection), and the target it opens, as the texts the
// owner keeps (the link checks them by its own rules).
#pragma once
#include <cstdint>
#include <string>

namespace pellmar {

enum class LinkState {
    Down,       // no connection and no attempt: never opened, failed, lost or closed
    Connecting, // an attempt is under way
    Up,         // connected
};

struct LinkReport {
    LinkState state = LinkState::Down;
    std::string address; // the dotted quad of the attempt or connection
    std::uint16_t port = 0;

    bool operator==(const LinkReport&) const = default;
};

struct LinkTarget {
    std::string address; // expected: a dotted quad
    std::string port;    // expected: a decimal port number
};

} // namespace pellmar
