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

// Takes the error number as an argument because the cleanup that runs before it (close, unlink)
// may change errno.
[[noreturn]] void Fail(const std::filesystem::path& file, const char* what, int error) {
    throw FileWriteError("Cannot write file " + file.string() + ": " + what + ": " +
                         std::strerror(error));
}

void WriteAll(const std::filesystem::path& file, int fd, std::string_view bytes) {
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at `done`. EINTR is retried;
    // any other error throws.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(file, "write failed", errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Make a rename durable; a failure here leaves a correct file behind.
void SyncDirectory(const std::filesystem::path& dir) {
    // A failure to open or sync the directory is ignored, because the rename has already happened.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

std::filesystem::path DirectoryOf(const std::filesystem::path& file) {
    const std::filesystem::path dir = file.parent_path();
    // A bare file name has an empty parent, so "." is used and the temporary file lands in the
    // current directory.
    return dir.empty() ? std::filesystem::path(".") : dir;
}

} // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path file, mode_t newFileMode)
    : file_(std::move(file)) {
    // The temporary name must fit the file system's name limit even when the target's name
    // nearly fills it: only the start of the target's name goes into it.
    const std::string stem = file_.filename().string().substr(0, 64);
    // A hidden name in the target's own directory, so the later rename stays within one file
    // system. mkostemp replaces the XXXXXX and creates the file exclusively.
    std::string pattern = (DirectoryOf(file_) / ("." + stem + ".XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
        Fail(file_, "cannot create a temporary file", errno);
    // Set only after the file exists. A constructor that throws never reaches the destructor,
    // which is why the error path below cleans up for itself.
    tempPath_ = std::move(pattern);
    struct stat old {};
    // 07777 keeps the permission, setuid, setgid and sticky bits of an existing target. fchmod
    // overrides the restrictive mode mkostemp gives the temporary file.
    const mode_t mode = ::stat(file_.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode;
    if (::fchmod(fd_, mode) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(tempPath_.c_str());
        Fail(file_, "cannot set the file mode", error);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    // Ended without Commit, the temporary file is removed and the target is left as it was.
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        ::unlink(tempPath_.c_str());
}

void AtomicFileWriter::Write(std::string_view bytes) {
    if (fd_ < 0)
        Fail(file_, "write after the file was finished", EBADF);
    WriteAll(file_, fd_, bytes);
}

void AtomicFileWriter::Commit() {
    if (fd_ < 0)
        Fail(file_, "the file was already finished", EBADF);
    // The data reaches disk before the rename, so the name never points at contents that could be
    // lost in a crash.
    if (::fsync(fd_) != 0)
        Fail(file_, "fsync failed", errno);
    const int rc = ::close(fd_);
    // Cleared before rc is checked, so the destructor never closes the descriptor a second time.
    fd_ = -1;
    if (rc != 0)
        Fail(file_, "close failed", errno);
    // committed_ is still false if this fails, so the destructor unlinks the temporary file.
    if (::rename(tempPath_.c_str(), file_.c_str()) != 0)
        Fail(file_, "cannot rename the temporary file into place", errno);
    committed_ = true;
    // The directory sync comes after committed_, so a failure here cannot undo a finished replace.
    SyncDirectory(DirectoryOf(file_));
}

void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                           mode_t newFileMode) {
    AtomicFileWriter writer(file, newFileMode);
    writer.Write(bytes);
    writer.Commit();
}

} // namespace pellmar
