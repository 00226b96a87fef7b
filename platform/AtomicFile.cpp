// Temporary file, fsync, rename, fsync of the directory.
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pellmar {
namespace {

[[noreturn]] void Fail(const std::filesystem::path& file, const char* what, int error) {
    throw FileWriteError("Cannot write file " + file.string() + ": " + what + ": " +
                         std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TempFile {
public:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!renamed_)
            ::unlink(path_.c_str());
    }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void MarkRenamed() { renamed_ = true; }

private:
    std::string path_;
    int fd_;
    bool renamed_ = false;
};

} // namespace

void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                           mode_t newFileMode) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty())
        dir = ".";
    // The temporary name must fit the file system's name limit even when the target's name
    // nearly fills it: only the start of the target's name goes into it.
    const std::string stem = file.filename().string().substr(0, 64);
    std::string pattern = (dir / ("." + stem + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        Fail(file, "cannot create a temporary file", errno);
    TempFile temp(pattern, fd);

    struct stat old {};
    const mode_t mode = ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode;
    if (::fchmod(temp.Fd(), mode) != 0)
        Fail(file, "cannot set the file mode", errno);

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(temp.Fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(file, "write failed", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.Fd()) != 0)
        Fail(file, "fsync failed", errno);
    if (temp.Close() != 0)
        Fail(file, "close failed", errno);
    if (::rename(temp.Path().c_str(), file.c_str()) != 0)
        Fail(file, "cannot rename the temporary file into place", errno);
    temp.MarkRenamed();

    // Make the rename itself durable; a failure here leaves a correct file behind.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace pellmar
