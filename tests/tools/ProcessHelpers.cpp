/*
 * Starts and watches real processes for the helper tests. Children keeps the pids it spawned and
 * reaps them; a status that Running collects is stored so a later Wait still returns it.
 * PidNamespaceScenario joins a fixed shell prelude, the caller's body and a fixed ending into one
 * script. It runs that script under the unshare prefix probed once at construction, then parses
 * the "name value" lines the script leaves in its report file. WithPaths and Substitute fill
 * @NAME@ placeholders with single-quoted paths before any script is written.
 */
#include "ProcessHelpers.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The test process's own environment, passed unchanged to every child that Start spawns.
extern char** environ;

namespace pellmar::test {

void CopyExecutable(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // Sets 0755 whatever the source's mode was, so tests can compare ModeOf against a known value.
    std::filesystem::permissions(to, std::filesystem::perms(0755));
}

void WriteScript(const std::filesystem::path& file, const std::string& body, unsigned mode) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body;
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
    // The mode is applied only after writing, so non-executable modes such as 0640 still work.
    std::filesystem::permissions(file, std::filesystem::perms(mode));
}

void WriteStartRecorder(const std::filesystem::path& file, const std::filesystem::path& marker,
                        unsigned mode) {
    // "$0 $#" is the path the script was run as and its argument count, e.g. "/dir/Pellmar.exe 0".
    // The line goes to a .tmp file that is then renamed, so a reader polling for the marker never
    // sees it half written.
    WriteScript(file,
                WithPaths("echo \"$0 $#\" > @MARKER@.tmp\nmv @MARKER@.tmp @MARKER@\n",
                          {{"MARKER", marker}}),
                mode);
}

unsigned ModeOf(const std::filesystem::path& file) {
    struct stat st {};
    // lstat reports on a link itself rather than its target; a missing file gives 0.
    if (::lstat(file.c_str(), &st) != 0)
        return 0;
    // Keeps the permission, setuid, setgid and sticky bits, e.g. st_mode 0100755 becomes 0755.
    return st.st_mode & 07777;
}

Children::~Children() {
    // Only children not yet reaped are still listed, because Wait, Kill and Running drop a pid
    // once it has been reaped.
    for (pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

pid_t Children::Start(const std::vector<std::string>& argv, const std::filesystem::path& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened as descriptor 2, then descriptor 1 is made a copy of it, so output and
    // errors share one file; an empty path leaves both inherited from the test.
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
    // posix_spawnp searches PATH when argv[0] has no slash, as with "unshare".
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv.front());
    // Listed so that the destructor kills and reaps the child if nobody waits for it.
    pids_.push_back(pid);
    return pid;
}

std::optional<int> Children::Wait(pid_t pid, std::chrono::milliseconds timeout) {
    // A child already reaped by Running cannot be waited for again, so its kept status is returned
    // instead.
    if (const auto it = ended_.find(pid); it != ended_.end())
        return it->second;
    int status = 0;
    // Polls with WNOHANG until the child has ended or timeout has passed.
    const bool ended = Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        // On timeout the child is killed and reaped, so nothing outlives the test.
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
    // Any result other than this pid, including 0 for a child still going, is taken as running.
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return true;
    // The status is kept for a later Wait, since this call has already reaped the child.
    ended_[pid] = status;
    Forget(pid);
    return false;
}

void Children::Forget(pid_t pid) {
    // Erase-remove drops the pid wherever it occurs.
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
}

namespace {

// The prelude is shared by every scenario. `start` polls /proc/PID/exe until the background child
// has exec'd the program, at most 1000 × 0.01 s. `ended` takes the state letter after ") " in
// /proc/PID/stat; no letter (process gone) or Z counts as ended. `wait_for_file` waits at most
// 3000 × 0.01 s. The pids and report.part files are emptied first, so each run starts from a clean
// list.
const char* const kScenarioPrelude = R"sh(set -u
work=@WORK@
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=@SUPPRESSIONS@}"
: > "$work/pids"
: > "$work/report.part"
report() { echo "$1 $2" >> "$work/report.part"; }
start() {
    "$2" 600 &
    pid=$!
    i=0
    while [ "$(readlink /proc/$pid/exe)" != "$2" ] && [ $i -lt 1000 ]; do
        sleep 0.01; i=$((i + 1))
    done
    echo "$1 $pid" >> "$work/pids"
}
ended() {
    state=$(sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -c1)
    [ -z "$state" ] || [ "$state" = Z ]
}
wait_for_file() {
    i=0
    while [ ! -e "$1" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done
}
)sh";

// Reports every process listed by `start`; the report gets its final name only after the last
// line, so Run finds a report only from a script that got this far.
const char* const kScenarioEnd = R"sh(
while read name pid; do
    if ended $pid; then report $name ended; else report $name running; fi
done < "$work/pids"
mv "$work/report.part" "$work/report"
)sh";

// The command prefix that runs a program as the first process of a new pid namespace with
// its own /proc; nothing when this machine does not allow one.
std::optional<std::vector<std::string>> PidNamespacePrefix() {
    std::vector<std::string> prefix{"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    if (::geteuid() != 0)
        prefix.push_back("--map-root-user");
    // Runs /bin/true under the prefix as a probe. A clean exit within 30 s proves the prefix
    // works; a failed start or any other ending yields nothing.
    std::vector<std::string> probe = prefix;
    probe.push_back("/bin/true");
    try {
        Children children;
        const pid_t pid = children.Start(probe, "/dev/null");
        const auto status = children.Wait(pid, std::chrono::seconds(30));
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            return prefix;
    } catch (const std::runtime_error&) {
    }
    return std::nullopt;
}

void Substitute(std::string& text, const std::string& name, const std::string& value) {
    // The next search starts after the inserted value, so a value that itself contains the name is
    // not replaced again.
    for (auto at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

} // namespace

std::string ShellQuoted(const std::filesystem::path& path) {
    // Wraps the path in single quotes without escaping anything inside it.
    return "'" + path.string() + "'";
}

std::string WithPaths(std::string text,
                      const std::vector<std::pair<std::string, std::filesystem::path>>& paths) {
    for (const auto& [name, path] : paths)
        Substitute(text, "@" + name + "@", ShellQuoted(path));
    return text;
}

// The prefix is probed once per scenario; Possible only reports the result.
PidNamespaceScenario::PidNamespaceScenario() : prefix_(PidNamespacePrefix()) {}

std::map<std::string, std::string> PidNamespaceScenario::Run(const std::string& body) {
    std::string script = kScenarioPrelude;
    // Before Run, the caller must have checked Possible, because prefix_ is dereferenced below.
    Substitute(script, "@WORK@", ShellQuoted(work_.Path()));
    // Substituted without single quotes, because the prelude already places it inside double
    // quotes, where single quotes would stay literal.
    Substitute(script, "@SUPPRESSIONS@", PELLMAR_SOURCE_DIR "/tests/support/lsan.supp");
    script += body;
    script += kScenarioEnd;
    WriteScript(work_ / "scenario.sh", script);
    std::vector<std::string> argv = *prefix_;
    argv.push_back("/bin/sh");
    argv.push_back((work_ / "scenario.sh").string());
    Children children;
    // The scenario's output and errors go to scenario.log, which is shown when the script fails.
    const pid_t pid = children.Start(argv, work_ / "scenario.log");
    const auto status = children.Wait(pid, std::chrono::seconds(120));
    // EXPECT rather than ASSERT, so whatever report exists is still parsed and returned.
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the scenario failed:\n"
        << ReadWorkFile("scenario.log");
    std::map<std::string, std::string> values;
    std::istringstream lines(ReadWorkFile("report"));
    std::string name, value;
    // Each line gives one word for the name and one for the value, e.g. "gateway ended"; a name
    // reported twice keeps its last value.
    while (lines >> name >> value)
        values[name] = value;
    return values;
}

std::string PidNamespaceScenario::ReadWorkFile(const std::string& name) const {
    // Names are resolved inside the scenario's temporary directory.
    return TempDir::ReadFile(work_ / name);
}

} // namespace pellmar::test
