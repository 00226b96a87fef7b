// The running processes of the machine, read from /proc: the single-instance guard counts
// gateways in it and the restart helper finds the gateways to end. A process's file name is
// the file name of its executable.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pellmar {

struct ProcessEntry {
    pid_t pid = 0;
    std::string exePath;  // executable path; argv[0] when the executable cannot be read
    std::string fileName; // file name part of exePath; the kernel's task name as last resort
};

// Every process under procRoot (default /proc). The executable comes from the exe link (a
// trailing " (deleted)" removed); when that cannot be read, from the first word of the
// command line, then from comm. Processes that vanish during the scan, and processes that
// have ended but are not yet reaped by their parent (zombies), are skipped. Nothing
// when the process table cannot be read (no /proc, or no process in it).
std::optional<std::vector<ProcessEntry>>
ListProcesses(const std::filesystem::path& procRoot = "/proc");

// Ends the process with SIGKILL. False when it could not be signalled (gone, no right, or a
// pid that does not name one process).
bool TerminateProcess(pid_t pid);

} // namespace pellmar
