// Starting another program the way the shell's "open" verb did: detached, in a session of
// its own, without arguments, in the current working directory, with this process's
// environment. The administrative restart starts the restart helper with it.
//
// Under a service manager the program starts with SIGTERM blocked. It lives in the gateway's
// service, and when the gateway ends the manager sends SIGTERM to everything left of it; the
// updater must outlast that signal until its files are in place, and could otherwise get it
// before it has set itself up to ignore it.
#pragma once
#include <filesystem>

namespace pellmar {

// False when the program cannot be started (missing, not executable). The started program
// is reaped in the background so that no zombie stays behind.
bool ShellOpen(const std::filesystem::path& program);

} // namespace pellmar
