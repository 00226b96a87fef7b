/*
 * Opens loopback TCP connections and runs whole HTTP exchanges over them. Connect binds to a
 * chosen local loopback address before connecting; HttpExchange sends with SendAll and reads until
 * the peer closes or goes quiet; HttpGet and LogIn build their requests with HttpRequest, and
 * StatusOf reads the status code of an answer.
 */
#include "bench/common/LoadNet.h"

#include "support/Ports.h"

#include "gateway/wire/CRC32.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pellmar::bench {
namespace {

// Port 0 lets the kernel choose the local port when the address is bound.
sockaddr_in Address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted IPv4 address.
    if (::inet_pton(AF_INET, ip, &a.sin_addr) != 1)
        throw std::invalid_argument(std::string("not an IPv4 address: ") + ip);
    return a;
}

} // namespace

std::uint16_t FreePort() {
    return test::FreePort(); // the tests' helper, one for the whole tree
}

// A refused or reset connection gives an invalid Socket; only failures of socket, bind or address
// parsing throw.
Socket Connect(std::uint16_t port, const char* from, bool nonBlocking) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!s.Valid())
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (std::strcmp(from, kFirstClient) != 0) {
        const auto local = Address(from, 0);
        if (::bind(s.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("bind to ") + from + ": " + std::strerror(errno));
    }
    const auto a = Address(kFirstClient, port);
    if (::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
        !(nonBlocking && errno == EINPROGRESS))
        return Socket();
    return s;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send trims the view and
        // loops for the rest.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string HttpExchange(std::uint16_t port, const std::string& request, const char* from,
                         std::chrono::milliseconds quiet) {
    Socket s = Connect(port, from);
    if (!s.Valid() || !SendAll(s.Fd(), request))
        return {};
    std::string answer;
    char buffer[16384];
    for (;;) {
        pollfd p{s.Fd(), POLLIN, 0};
        // A return of 0 means `quiet` passed without data; recv returning 0 means the gateway
        // closed. Either ends the read with what arrived so far, which may be a partial answer.
        const int ready = ::poll(&p, 1, static_cast<int>(quiet.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::recv(s.Fd(), buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

std::string HttpRequest(const std::string& method, const std::string& path,
                        const std::vector<std::string>& headerLines) {
    // Ends after the header lines without the blank line, so the caller adds "\r\n" (as HttpGet
    // does) or more headers first.
    std::string request = method + " /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : headerLines)
        request += line + "\r\n";
    return request;
}

std::string HttpGet(std::uint16_t port, const std::string& path,
                    const std::vector<std::string>& headerLines, const char* from) {
    return HttpExchange(port, HttpRequest("GET", path, headerLines) + "\r\n", from);
}

int StatusOf(std::string_view answer) {
    // Needs "HTTP/1.1 " (9 bytes) plus three digits, e.g. "HTTP/1.1 404 Not Found" gives 404; any
    // other version gives 0.
    if (answer.size() < 12 || answer.substr(0, 9) != "HTTP/1.1 ")
        return 0;
    int status = 0;
    for (char c : answer.substr(9, 3)) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

std::vector<std::string> LoginLines(const std::string& user, const std::string& password) {
    return {"Login: " + user, "Pass: " + std::to_string(StreamCRC32(password, -1, 1024, 0))};
}

bool LogIn(std::uint16_t port, const std::string& user, const std::string& password,
           const char* from) {
    const std::string answer =
        HttpGet(port, "AuthorizationRequest", LoginLines(user, password), from);
    // True when the text appears anywhere in the answer, head or body.
    return answer.find("Authorized:true") != std::string::npos;
}

} // namespace pellmar::bench
