/*
 * Starts copies of /bin/sleep under chosen names in the set's temporary directory and records
 * their pids. Reap waits for one and drops it from the record, and the destructor kills and reaps
 * whatever is still recorded.
 */
#include "SleeperHelpers.h"

#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace pellmar::test {

// Every child not yet collected through Reap gets SIGKILL and is waited for, so no child outlives
// the test.
Sleepers::~Sleepers() {
    for (pid_t pid : children_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

pid_t Sleepers::Start(std::string_view fileName) {
    const auto program = dir_ / fileName;
    // Overwriting lets a name be started again in the same set.
    std::filesystem::copy_file("/bin/sleep", program,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string path = program.string();
    char seconds[] = "600";
    char* argv[] = {const_cast<char*>(path.c_str()), seconds, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + path);
    children_.push_back(pid);
    return pid;
}

int Sleepers::Reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Dropping the pid keeps the destructor from signalling a pid that may since have been reused.
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
    return status;
}

} // namespace pellmar::test
