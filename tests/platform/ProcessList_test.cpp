/*
 * Tests ListProcesses, which reads a process table from /proc or from a given directory laid out
 * like it, and TerminateProcess. Each entry has a pid, an executable path and a file name. The
 * path comes from the exe link, else from the first word of the command line, and the name falls
 * back to the task name when neither gives one. Entries that are not positive numbers, processes
 * with nothing readable and ended processes not yet reaped are left out. A table that cannot be
 * read gives nullopt.
 */
#include "platform/ProcessList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "SleeperHelpers.h"
#include "support/TempDir.h"

using namespace pellmar;
using namespace std::string_literals;
using pellmar::test::Sleepers;
using pellmar::test::TempDir;

namespace {

// Returns the entry for pid, or nullptr when the list has none.
const ProcessEntry* FindPid(const std::vector<ProcessEntry>& list, pid_t pid) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.pid == pid; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

TEST(ProcessList, SeesRealProcessesByExecutable) {
    Sleepers sleepers;
    // Copies of sleep under these names, so the list must report each copy's own path and name,
    // not sleep's.
    const pid_t renamed = sleepers.Start("Pellmar.exe.old");
    const pid_t deleted = sleepers.Start("gone.exe");
    // Removing the running copy makes its exe link end in the kernel's ' (deleted)' mark.
    std::filesystem::remove(sleepers.PathOf("gone.exe"));

    const auto list = ListProcesses();
    ASSERT_TRUE(list);
    const ProcessEntry* self = FindPid(*list, ::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->exePath, std::filesystem::read_symlink("/proc/self/exe").string());

    const ProcessEntry* r = FindPid(*list, renamed);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fileName, "Pellmar.exe.old");
    EXPECT_EQ(r->exePath, sleepers.PathOf("Pellmar.exe.old").string());
    // An executable removed while it runs keeps its name, without the kernel's mark.
    const ProcessEntry* d = FindPid(*list, deleted);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fileName, "gone.exe");
    EXPECT_EQ(d->exePath, sleepers.PathOf("gone.exe").string());
}

TEST(ProcessList, FallsBackToCommandLineThenTaskName) {
    // A fake process table: each numbered directory holds only the files its case needs.
    TempDir proc;
    auto makeProcess = [&](const std::string& pid) {
        std::filesystem::create_directory(proc / pid);
        return proc / pid;
    };
    // The exe link need not point to an existing file; only its text is used, with the deleted
    // mark taken off.
    std::filesystem::create_symlink("/opt/x/Pellmar.exe (deleted)", makeProcess("100") / "exe");
    makeProcess("101");
    // Arguments are NUL-separated, so the first one is the program path.
    proc.WriteFile("101/cmdline", "/usr/bin/Pellmar.exe\0-x\0"s);
    makeProcess("102");
    proc.WriteFile("102/cmdline", "sshd: user [priv]");
    makeProcess("103");
    proc.WriteFile("103/cmdline", "");
    proc.WriteFile("103/comm", "kworker/0:1\n");
    makeProcess("104"); // vanished: nothing readable
    makeProcess("105"); // ended, not yet reaped by its parent: names still readable
    proc.WriteFile("105/cmdline", "");
    proc.WriteFile("105/comm", "Pellmar.exe\n");
    // The state after the closing parenthesis is Z, so this ended process is left out although its
    // names can be read.
    proc.WriteFile("105/stat", "105 (Pellmar.exe) Z 1 105 105 0 -1 4194572 0 0 0 0 0 0\n");
    makeProcess("106"); // running, with a task name that holds ") Z "
    proc.WriteFile("106/cmdline", "");
    proc.WriteFile("106/comm", "a) Z b\n");
    // The task name itself holds ') Z ', so the state must be read after the last ')', which gives
    // S and keeps the process.
    proc.WriteFile("106/stat", "106 (a) Z b) S 1 106 106 0 -1 4194560 0 0 0 0 0 0\n");
    // These names are not positive decimal pids, so they are skipped.
    makeProcess("self");
    makeProcess("0");
    makeProcess("12x");

    const auto list = ListProcesses(proc.Path());
    ASSERT_TRUE(list);
    struct Expected {
        pid_t pid;
        const char* exePath;
        const char* fileName;
    } expected[] = {
        {100, "/opt/x/Pellmar.exe", "Pellmar.exe"},
        {101, "/usr/bin/Pellmar.exe", "Pellmar.exe"},
        {102, "sshd:", "sshd:"},
        {103, "", "kworker/0:1"},
        {106, "", "a) Z b"},
    };
    // Only 100 to 103 and 106 are listed: 104 has nothing readable, 105 has ended, and the rest
    // are not pids.
    ASSERT_EQ(list->size(), std::size(expected));
    for (const auto& e : expected) {
        const ProcessEntry* p = FindPid(*list, e.pid);
        ASSERT_TRUE(p) << e.pid;
        EXPECT_EQ(p->exePath, e.exePath) << e.pid;
        EXPECT_EQ(p->fileName, e.fileName) << e.pid;
    }
}

TEST(ProcessList, AProcessThatEndedIsNotListedBeforeItsParentReapsIt) {
    Sleepers sleepers;
    const pid_t pid = sleepers.Start("ended.exe");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so the table shows it in the ended state; Reap below
    // collects it.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0); // a zombie now
    const auto list = ListProcesses();
    ASSERT_TRUE(list);
    EXPECT_EQ(FindPid(*list, pid), nullptr) << "an ended process runs no more";
    sleepers.Reap(pid);
}

TEST(ProcessList, NoTableNoList) {
    TempDir empty;
    // A missing path, an empty directory and a regular file all give nullopt rather than an empty
    // list.
    EXPECT_EQ(ListProcesses(empty / "missing"), std::nullopt);
    EXPECT_EQ(ListProcesses(empty.Path()), std::nullopt);
    EXPECT_EQ(ListProcesses(empty.WriteFile("file", "x")), std::nullopt);
}

TEST(ProcessList, TerminateKillsOneProcessOnly) {
    Sleepers sleepers;
    const pid_t pid = sleepers.Start("victim");
    // The child dies of SIGKILL, as the status from Reap shows; once it is reaped a second call
    // returns false.
    EXPECT_TRUE(TerminateProcess(pid));
    const int status = sleepers.Reap(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(TerminateProcess(pid)); // gone and reaped
    // Numbers that would signal groups or every process are refused.
    EXPECT_FALSE(TerminateProcess(0));
    EXPECT_FALSE(TerminateProcess(-1));
}
