/*
 * Gives the program directory: an override set by SetProgramDir, read under the mutex, wins over
 * the directory of the executable named by /proc/self/exe.
 */
#include "platform/ProgramDir.h"

#include "platform/Sync.h"

#include <optional>

namespace pellmar {
namespace {
Mutex gMutex;
std::optional<std::filesystem::path> gOverride GUARDED_BY(gMutex);
} // namespace

std::filesystem::path ProgramFile() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, so ProgramDir then gives an empty path as well.
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path ProgramDir() {
    {
        MutexLock lock(gMutex);
        if (gOverride)
            return *gOverride;
    }
    return ProgramFile().parent_path();
}

void SetProgramDir(const std::filesystem::path& dir) {
    MutexLock lock(gMutex);
    gOverride = dir;
}

} // namespace pellmar
