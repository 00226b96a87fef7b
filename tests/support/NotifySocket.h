// A stand-in for the service manager's notification socket (what NOTIFY_SOCKET names): an
// AF_UNIX datagram socket bound at a path. Like the manager, it reads every datagram as it
// comes (a background thread), so that no sender ever waits for room: a sender blocks once
// ten datagrams wait unread (net.unix.max_dgram_qlen). Each is kept with the sender's process
// id as the kernel reports it, and an optional check runs the moment it arrives.
#pragma once
#include "platform/Sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace pellmar::test {

class NotifySocket {
public:
    struct Message {
        pid_t sender = 0;
        std::string text;
    };

    // Binds the socket at path (which must not exist; at most 107 bytes) and starts reading.
    // onArrival, when given, runs on the reading thread for every datagram as it arrives.
    explicit NotifySocket(std::filesystem::path path,
                          std::function<void(const Message&)> onArrival = {});
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // The next datagram not taken yet, waiting at most `limit`; nothing when none came.
    std::optional<Message> Next(std::chrono::milliseconds limit);

private:
    void Read();

    std::filesystem::path path_;
    int fd_ = -1;
    std::function<void(const Message&)> onArrival_;
    std::atomic<bool> stop_{false};
    Mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Message> messages_ GUARDED_BY(mutex_);
    std::thread reader_;
};

} // namespace pellmar::test
