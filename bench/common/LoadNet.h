// Sockets and plain HTTP exchanges of the load tools: free loopback ports, connections from a
// chosen loopback address (127.0.0.1 or 127.0.0.2, so that the gateway sees two clients),
// whole request/answer exchanges and the applet's login. Every call throws
// std::runtime_error on a failure of this machine, never on an answer it does not like.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace pellmar::bench {

inline constexpr const char* kFirstClient = "127.0.0.1";
inline constexpr const char* kSecondClient = "127.0.0.2";

// A port of 127.0.0.1 that was free a moment ago.
std::uint16_t FreePort();

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Fd() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A blocking TCP connection to 127.0.0.1:port from the loopback address `from`; an invalid
// socket when the gateway refuses or resets it. With `nonBlocking` the connect is started
// and the socket returned at once (a connect still under way is valid).
Socket Connect(std::uint16_t port, const char* from = kFirstClient, bool nonBlocking = false);

// Sends everything; false when the peer is gone.
bool SendAll(int fd, std::string_view bytes);

// Sends the request and reads until the gateway closes or `quiet` passes without a byte.
// Empty when nobody accepted the connection.
std::string HttpExchange(std::uint16_t port, const std::string& request,
                         const char* from = kFirstClient,
                         std::chrono::milliseconds quiet = std::chrono::seconds(5));

// "GET /path HTTP/1.1" with the given header lines ("Name: value").
std::string HttpRequest(const std::string& method, const std::string& path,
                        const std::vector<std::string>& headerLines = {});
std::string HttpGet(std::uint16_t port, const std::string& path,
                    const std::vector<std::string>& headerLines = {},
                    const char* from = kFirstClient);

// The status code of an answer; 0 when it is not an HTTP answer.
int StatusOf(std::string_view answer);

// The applet's login header lines: Login and the decimal checksum of the password.
std::vector<std::string> LoginLines(const std::string& user, const std::string& password);
// Logs the user in from `from`; true when the gateway answered "Authorized:true".
bool LogIn(std::uint16_t port, const std::string& user, const std::string& password,
           const char* from = kFirstClient);

} // namespace pellmar::bench
