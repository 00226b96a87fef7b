// The updater's steps. After an update upload the gateway starts Quendal.exe from its own
// directory and ends; the updater waits for that gateway to be gone, puts every waiting file
// "X~" of its directory in the place of "X" and starts the gateway again. It touches nothing
// outside its own directory.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace pellmar {

// One line of the updater's account of what it did.
using UpdaterLog = std::function<void(const std::string& line)>;

// Waits until no process runs the executable dir/Pellmar.exe, looking every poll. False
// when one still runs after timeout.
bool WaitForGatewayEnd(const std::filesystem::path& dir, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(100));

struct ReplaceOutcome {
    std::size_t replaced = 0;
    std::size_t failed = 0;
};

// Renames every regular file of dir whose name ends in "~" (and is more than "~") over the
// file of the same name without it, in name order, so that "X~" moves before "X~~" takes its
// name. A replaced executable keeps its execute bits; Pellmar.exe is made executable.
// Symbolic links, directories and other files are left alone.
ReplaceOutcome PutWaitingFilesInPlace(const std::filesystem::path& dir, const UpdaterLog& log);

} // namespace pellmar
