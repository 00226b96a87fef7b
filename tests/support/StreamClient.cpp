#include "support/StreamClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmar::test {

StreamClient::StreamClient(std::uint16_t port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd_);
        throw std::runtime_error("connect failed");
    }
    std::string_view rest = request;
    // Sending stops quietly at the first failed or zero send, and the reader starts anyway;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    while (!rest.empty()) {
        const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    reader_ = std::thread([this] { ReadLoop(); });
}

StreamClient::~StreamClient() {
    Close();
}

void StreamClient::ReadLoop() {
    char buffer[65536];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms bound is how quickly Close's stop_ is noticed.
        const int n = ::poll(&p, 1, 20);
        if (n <= 0)
            continue;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        // Any other read error, like a zero-byte read at the end of the stream, is treated as the
        // server closing.
        if (got < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            closed_ = true;
            changed_.notify_all();
            return;
        }
        received_.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
}

bool StreamClient::WaitFor(std::string_view needle, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // Waking on closed_ ends the wait early once nothing more can come, and the second find
        // makes that case return false.
        return received_.find(needle) != std::string::npos || closed_;
    }) && received_.find(needle) != std::string::npos;
}

bool StreamClient::WaitBody(std::size_t bytes, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto enough = [&] {
        const auto end = received_.find("\r\n\r\n");
        // Example: for "HTTP/1.1 200 OK\r\n\r\nabc", the blank line is found at 15, the body
        // starts at 19, and 22 - 19 = 3 body bytes meet bytes = 3.
        return end != std::string::npos && received_.size() - (end + 4) >= bytes;
    };
    return changed_.wait_for(lock, limit, [&] { return enough() || closed_; }) && enough();
}

bool StreamClient::WaitClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return closed_; });
}

std::string StreamClient::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string StreamClient::Head() const {
    const std::string all = Received();
    const auto end = all.find("\r\n\r\n");
    // Empty until the blank line has arrived; Head and Body each take their own copy, so they can
    // disagree while data is still coming.
    return end == std::string::npos ? std::string() : all.substr(0, end + 4);
}

std::string StreamClient::Body() const {
    const std::string all = Received();
    const auto end = all.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 4);
}

void StreamClient::Close() {
    // A second Close, including the destructor's, does nothing.
    if (fd_ < 0)
        return;
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    ::close(fd_);
    fd_ = -1;
}

// Joins the lines with CR LF and ends the head with a blank line; no body is added.
std::string GetRequest(std::string_view path, const std::vector<std::string>& lines) {
    std::string request = "GET /" + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : lines)
        request += line + "\r\n";
    return request + "\r\n";
}

} // namespace pellmar::test
