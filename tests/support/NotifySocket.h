// A stand-in for the service manager's notification socket (what NOTIFY_SOCKET names): an
// AF_UNIX datagram socket bound at a path; each datagram is read with the sender's process id
// as the kernel reports it.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace pellmar::test {

class NotifySocket {
public:
    // Binds the socket at path (which must not exist; at most 107 bytes).
    explicit NotifySocket(std::filesystem::path path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    struct Message {
        pid_t sender = 0;
        std::string text;
    };
    // The next datagram, waiting at most `limit`; nothing when none came.
    std::optional<Message> Next(std::chrono::milliseconds limit);

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace pellmar::test
