/*
 * Reads a whole file through POSIX calls: it opens the file with the link rule, uses fstat on the
 * open descriptor to check that it is a regular file, then reads 64 KiB blocks until end of file.
 * Each failure becomes a FileReadError that names the file, the step and the system's error text.
 */
#include "gateway/web/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellmar {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

[[noreturn]] void Fail(const std::filesystem::path& file, const char* what, int error) {
    throw FileReadError("Cannot read file " + file.string() + ": " + what +
                        (error ? std::string(": ") + std::strerror(error) : std::string()));
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

Bytes ReadWholeFile(const std::filesystem::path& file, LinkRule links) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Such a file is then refused
    // by the regular-file check.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == LinkRule::NoFollow)
        flags |= O_NOFOLLOW;
    const Descriptor fd(::open(file.c_str(), flags));
    if (fd.Fd() < 0)
        Fail(file, "cannot open", errno);
    struct stat info {};
    if (::fstat(fd.Fd(), &info) != 0)
        Fail(file, "cannot examine", errno);
    if (!S_ISREG(info.st_mode))
        Fail(file, "not a regular file", 0);

    Bytes bytes;
    // The size only preallocates. The loop reads until end of file, so a file that grows or
    // shrinks meanwhile is read as it then stands.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char block[kReadBlock];
    for (;;) {
        const ssize_t n = ::read(fd.Fd(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(file, "read failed", errno);
        if (n == 0)
            break;
        bytes.append(block, static_cast<std::size_t>(n));
    }
    return bytes;
}

} // namespace pellmar
