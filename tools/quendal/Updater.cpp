// Waiting for the gateway of the updater's directory and renaming the waiting files.
#include "tools/quendal/Updater.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ProcessList.h"
#include "platform/ShippedNames.h"

namespace pellmar {
namespace {

constexpr char kWaitingMark = '~';
constexpr mode_t kExecuteBits = S_IXUSR | S_IXGRP | S_IXOTH;

bool GatewayRuns(const std::string& gatewayPath) {
    const auto processes = ListProcesses();
    if (!processes)
        return true; // cannot look: keep waiting until the time is up
    return std::any_of(processes->begin(), processes->end(),
                       [&](const ProcessEntry& p) { return p.exePath == gatewayPath; });
}

std::string SystemReason() {
    return std::strerror(errno);
}

// Closes a file descriptor on every path out.
struct FileHandle {
    int fd;
    explicit FileHandle(int fd) : fd(fd) {}
    ~FileHandle() {
        if (fd >= 0)
            ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
};

// The mode the waiting file takes before it moves: a replaced executable stays executable,
// and the gateway is made executable where it can be read.
mode_t ModeForReplacement(mode_t waitingMode, const std::filesystem::path& target, bool isGateway) {
    mode_t mode = waitingMode & 07777;
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        mode |= old.st_mode & kExecuteBits;
    if (isGateway)
        mode |= S_IXUSR | ((mode & (S_IRGRP | S_IROTH)) >> 2);
    return mode;
}

} // namespace

bool WaitForGatewayEnd(const std::filesystem::path& dir, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds poll) {
    std::error_code ec;
    auto canonicalDir = std::filesystem::weakly_canonical(dir, ec);
    if (ec)
        canonicalDir = dir;
    const std::string gatewayPath = (canonicalDir / kGatewayFileName).string();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (GatewayRuns(gatewayPath)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

ReplaceOutcome PutWaitingFilesInPlace(const std::filesystem::path& dir, const UpdaterLog& log) {
    ReplaceOutcome outcome;
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) {
        log("cannot list " + dir.string() + ": " + ec.message());
        ++outcome.failed;
        return outcome;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            log("cannot list " + dir.string() + ": " + ec.message());
            ++outcome.failed;
            break;
        }
        std::string name = it->path().filename().string();
        if (name.size() > 1 && name.back() == kWaitingMark)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        const auto waiting = dir / name;
        const std::string targetName = name.substr(0, name.size() - 1);
        const auto target = dir / targetName;
        // Opened without following a link (nor waiting on a pipe), so that the mode change
        // reaches this very file and nothing outside the directory.
        const FileHandle file(
            ::open(waiting.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            log("skipped " + name + ": not a regular file");
            continue;
        }
        const mode_t mode = ModeForReplacement(st.st_mode, target, targetName == kGatewayFileName);
        if (mode != (st.st_mode & 07777) && ::fchmod(file.fd, mode) != 0)
            log("cannot set the mode of " + name + ": " + SystemReason());
        if (::rename(waiting.c_str(), target.c_str()) != 0) {
            log("cannot put " + name + " in the place of " + targetName + ": " + SystemReason());
            ++outcome.failed;
            continue;
        }
        log("replaced " + targetName + " with " + name);
        ++outcome.replaced;
    }
    return outcome;
}

} // namespace pellmar
