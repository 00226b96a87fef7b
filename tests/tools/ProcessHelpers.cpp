#include "ProcessHelpers.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pellmar::test {

void CopyExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

void WriteScript(const std::filesystem::path& file, const std::string& body, unsigned mode) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body;
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
    std::filesystem::permissions(file, std::filesystem::perms(mode));
}

unsigned ModeOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

Children::~Children() {
    for (pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

pid_t Children::Start(const std::vector<std::string>& argv, const std::filesystem::path& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv.front());
    pids_.push_back(pid);
    return pid;
}

std::optional<int> Children::Wait(pid_t pid, std::chrono::milliseconds timeout) {
    if (const auto it = ended_.find(pid); it != ended_.end())
        return it->second;
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        Kill(pid);
        return std::nullopt;
    }
    Forget(pid);
    return status;
}

void Children::Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    Forget(pid);
}

bool Children::Running(pid_t pid) {
    int status = 0;
    if (ended_.count(pid))
        return false;
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return true;
    ended_[pid] = status;
    Forget(pid);
    return false;
}

void Children::Forget(pid_t pid) {
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
}

std::optional<std::vector<std::string>> PidNamespacePrefix() {
    std::vector<std::string> prefix{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    if (::geteuid() != 0)
        prefix.push_back("--map-root-user");
    std::vector<std::string> probe = prefix;
    probe.push_back("/bin/true");
    try {
        Children children;
        const auto status = children.Start(probe, "/dev/null");
        const auto ended = children.Wait(status, std::chrono::seconds(30));
        if (ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
            return prefix;
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

} // namespace pellmar::test
