// A raw HTTP client for endless (streaming) answers: connects to 127.0.0.1, sends the request
// bytes as they are and keeps reading in the background, so that a test can wait for what
// must arrive while the server goes on writing.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellmar::test {

using namespace std::chrono_literals;

// A raw client: connects to 127.0.0.1:port, sends the request and reads in the background.
class StreamClient {
public:
    StreamClient(std::uint16_t port, const std::string& request);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // Waits until what has arrived contains `needle`.
    bool WaitFor(std::string_view needle, std::chrono::milliseconds limit = 10s);
    // Waits until the header block and at least `bytes` of body have arrived.
    bool WaitBody(std::size_t bytes, std::chrono::milliseconds limit = 10s);
    // Waits until the server has closed the connection.
    bool WaitClosed(std::chrono::milliseconds limit = 10s);

    std::string Received() const;
    std::string Head() const; // the header block up to and with its blank line
    std::string Body() const; // everything after it
    void Close();             // the client goes away

private:
    void ReadLoop();

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    bool closed_ = false;
    std::thread reader_;
};

// "GET /<path>" with the given header lines (each "Name: value").
std::string GetRequest(std::string_view path, const std::vector<std::string>& lines = {});

} // namespace pellmar::test
