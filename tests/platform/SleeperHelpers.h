// Real child processes for the process-list tests: copies of /bin/sleep under chosen file
// names in a temporary directory, killed and reaped when the set goes.
#pragma once
#include <filesystem>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "support/TempDir.h"

namespace pellmar::test {

class Sleepers {
public:
    Sleepers() = default;
    ~Sleepers();
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

    // Starts a copy of sleep named fileName; throws when it cannot be started.
    pid_t Start(std::string_view fileName);
    std::filesystem::path PathOf(std::string_view fileName) const { return dir_ / fileName; }
    // Waits for a child that was killed elsewhere; returns its wait status.
    int Reap(pid_t pid);

private:
    TempDir dir_;
    std::vector<pid_t> children_;
};

} // namespace pellmar::test
