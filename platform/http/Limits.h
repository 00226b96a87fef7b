// Hard limits of the web service's request intake and writes. The defaults are the
// gateway's fixed values; tests and the fuzzer choose smaller ones.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pellmar::http {

struct Limits {
    std::size_t maxHeadBytes = 64 * 1024; // request line, header lines and the blank line (431)
    std::size_t maxHeaderLines = 100;     // header lines after the request line (431)
    std::chrono::milliseconds headTimeout{30000}; // whole head, counted from the connection
    std::uint64_t maxBody = 256ull << 20;         // request body after decoding (413)
    // A body nobody reads (BodyUse::Discard) is drained and dropped up to this size; a
    // larger one is answered 413 and the connection closed without reading it.
    std::uint64_t maxDiscardedBody = 64 * 1024;
    std::chrono::milliseconds writeTimeout{30000}; // a write making no progress this long fails
    std::size_t maxConnections = 2048;             // the next connection is closed at once
    std::chrono::milliseconds bodyTimeout{30000};  // no body byte arriving this long: close
    // A body's whole deadline: bodyTimeout from its first awaited byte plus one second for
    // every bodyRate bytes it announces (its Content-Length, its chunks' sizes), so a body
    // that trickles in a byte at a time cannot hold its connection for long.
    std::uint64_t bodyRate = 16 * 1024;

    // Connections from one address whose request (head and body) is not complete yet;
    // further ones from that address are closed at once (a client that opens connections and
    // sends nothing, or a head and then no body, cannot take every thread).
    std::size_t maxUnfinishedPerAddress = 64;
    // An unfinished request counts towards that cap only once it is this old, so that a
    // client opening many connections at once (a page, a NAT of many operators) is not taken
    // for one that holds them open; four times the cap, young ones included, is never passed.
    std::chrono::milliseconds pendingGrace{1000};
    // From this many connections on, a request that is not complete after
    // busyUnfinishedTimeout is dropped; at maxConnections the oldest unfinished request makes
    // room for a new connection. Connections whose request was read (streams) are never
    // dropped for room.
    std::size_t busyConnections = 1536;
    std::chrono::milliseconds busyUnfinishedTimeout{5000};
    // Bytes of deferred bodies (uploads) being read at once; the next one over it gets 503.
    std::uint64_t maxBodiesInFlight = 1ull << 30;
};

} // namespace pellmar::http
