// posix_spawn in a new session, reaped by a detached thread.
#include "platform/ShellOpen.h"

#include "platform/ServiceManager.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>

extern char** environ;

namespace pellmar {
namespace {

// Releases the spawn attributes and file actions on every path out.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

bool ShellOpen(const std::filesystem::path& program) {
    SpawnSetup setup;
    // A session of its own, every signal at its default action and unblocked (but SIGTERM
    // under a service manager): the started program must not inherit the gateway's signal
    // handling.
    sigset_t mask, all;
    sigemptyset(&mask);
    if (UnderServiceManager())
        sigaddset(&mask, SIGTERM);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &mask);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Nothing but the standard streams is passed on: a listening socket or the link socket
    // left open in the started program would outlive the gateway (and block its restart).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv, environ) != 0)
        return false;
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program runs all the same; only its exit status lingers.
    }
    return true;
}

} // namespace pellmar
