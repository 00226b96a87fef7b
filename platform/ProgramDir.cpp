#include "platform/ProgramDir.h"

#include <mutex>
#include <optional>

namespace pellmar {
namespace {
std::mutex gMutex;
std::optional<std::filesystem::path> gOverride;
} // namespace

std::filesystem::path ProgramFile() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path ProgramDir() {
    {
        std::lock_guard lock(gMutex);
        if (gOverride)
            return *gOverride;
    }
    return ProgramFile().parent_path();
}

void SetProgramDir(const std::filesystem::path& dir) {
    std::lock_guard lock(gMutex);
    gOverride = dir;
}

} // namespace pellmar
