/*
 * Implements FakeServiceManager by running a shell script as the first process of a new pid
 * namespace, started through unshare with the gateway path, journal, record, notification socket
 * and watchdog interval as its arguments. The script loops over gateway runs, appending one line
 * per step to the record file, and ends its loop once a ".stop" file beside the record appears.
 * Record and WaitForRecord read that file back from outside, Running looks processes up by
 * executable path, and the destructor kills the namespace and removes the record, journal and stop
 * files.
 */
#include "ServiceHelpers.h"

#include "platform/ProcessList.h"
#include "support/Programs.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The manager: $1 the gateway, $2 the journal file, $3 the record, $4 the notification
// socket, $5 the watchdog interval in microseconds. RestartSec is 1 s, as in the unit.
constexpr const char* kManager = R"sh(cd / || exit 1
gateway=$1 journal=$2 record=$3
dir=${gateway%/*}
stream=$(stat -c '%d:%i' "$journal")
# The service's processes: the programs of the directory that still run (not zombies).
service() {
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        case "$exe" in "$dir"/*) ;; *) continue ;; esac
        state=$(sed 's/.*) //' "$p/stat" 2>/dev/null | cut -c1)
        [ -n "$state" ] && [ "$state" != Z ] && echo "${p#/proc/}"
    done
}
names() {
    for p in "$@"; do readlink "/proc/$p/exe" 2>/dev/null; done | sed 's|.*/||' | tr '\n' ' '
}
run=0
while [ ! -e "$record.stop" ]; do
    run=$((run + 1))
    INVOCATION_ID=$(printf '%032x' $run) NOTIFY_SOCKET=$4 WATCHDOG_USEC=$5 \
        JOURNAL_STREAM=$stream "$gateway" >>"$journal" 2>&1 &
    main=$!
    echo "start $run" >>"$record"
    wait $main
    echo "exit $run $?" >>"$record"
    left=$(service)
    if [ -n "$left" ]; then
        echo "sigterm $run $(names $left)" >>"$record"
        kill -TERM $left 2>/dev/null
    fi
    i=0
    while [ -n "$(service)" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    left=$(service)
    if [ -n "$left" ]; then
        echo "sigkill $run $(names $left)" >>"$record"
        kill -KILL $left 2>/dev/null
    fi
    if [ -e "$dir/Pellmar.exe~" ]; then waiting=waiting; else waiting=none; fi
    echo "empty $run $waiting" >>"$record"
    [ -e "$record.stop" ] || sleep 1
done
echo stopped >>"$record"
while :; do sleep 0.1; done
)sh";

// Options for unshare: a new pid namespace with a forked child so the shell is its first process,
// a fresh /proc so the script's /proc scan sees only that namespace, and the child killed when
// unshare itself dies.
std::vector<std::string> NamespaceArguments() {
    std::vector<std::string> prefix{"--pid", "--fork", "--mount-proc", "--kill-child"};
    // Without root, a user namespace mapped to root is needed to be allowed to create the pid
    // namespace.
    if (::geteuid() != 0)
        prefix.push_back("--map-root-user");
    return prefix;
}

} // namespace

FakeServiceManager::FakeServiceManager(fs::path programDir, const NotifySocket& notify,
                                       std::chrono::microseconds watchdog)
    : programDir_(fs::canonical(programDir)),
      record_(programDir_.parent_path() / (programDir_.filename().string() + ".record")),
      journal_(programDir_.parent_path() / (programDir_.filename().string() + ".journal")),
      notifyPath_(notify.Path().string()), watchdog_(watchdog) {}

FakeServiceManager::~FakeServiceManager() {
    if (namespace_.state() != QProcess::NotRunning) {
        namespace_.kill(); // the namespace's first process, and with it everything inside
        namespace_.waitForFinished(30000);
    }
    std::error_code ec;
    for (const auto& file : {record_, journal_, fs::path(record_.string() + ".stop")})
        fs::remove(file, ec);
}

bool FakeServiceManager::Start() {
    // The file must exist before the script runs stat on it to build JOURNAL_STREAM; append mode
    // keeps anything already written.
    std::ofstream(journal_, std::ios::app).flush(); // its inode names the journal's stream
    PrepareProgram(namespace_, QProcess::ForwardedChannels);
    QStringList args;
    for (const auto& a : NamespaceArguments())
        args << QString::fromStdString(a);
    // The "sh" after the script becomes $0, so the paths and interval land in $1 to $5; a 400 ms
    // watchdog is passed as "400000".
    args << "/bin/sh"
         << "-c" << kManager << "sh"
         << QString::fromStdString((programDir_ / "Pellmar.exe").string())
         << QString::fromStdString(journal_.string()) << QString::fromStdString(record_.string())
         << QString::fromStdString(notifyPath_) << QString::number(watchdog_.count());
    namespace_.start("unshare", args);
    return namespace_.waitForStarted(30000);
}

bool FakeServiceManager::Stop() {
    // The stop file prevents any further start, and SIGTERM ends the current run; the script then
    // writes "stopped" and idles until the namespace is killed.
    std::ofstream(record_.string() + ".stop").flush();
    for (const pid_t pid : Running())
        ::kill(pid, SIGTERM);
    const bool stopped = WaitForRecord("stopped");
    namespace_.kill();
    namespace_.waitForFinished(30000);
    return stopped;
}

std::vector<std::string> FakeServiceManager::Record() const {
    std::vector<std::string> lines;
    std::istringstream in(TempDir::ReadFile(record_));
    for (std::string line; std::getline(in, line);) {
        // Lines built by names() end with a space from tr, so "sigterm 1 Tamblo.exe " is compared
        // as "sigterm 1 Tamblo.exe".
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool FakeServiceManager::WaitForRecord(const std::string& line) const {
    return Eventually([&] {
        const auto lines = Record();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
}

std::string FakeServiceManager::Journal() const {
    return TempDir::ReadFile(journal_);
}

std::vector<pid_t> FakeServiceManager::Running(const std::string& name) const {
    const std::string exe = (programDir_ / name).string();
    std::vector<pid_t> pids;
    // When the process list cannot be read, no pid is returned.
    if (const auto processes = ListProcesses())
        for (const auto& process : *processes)
            if (process.exePath == exe)
                pids.push_back(process.pid);
    return pids;
}

} // namespace pellmar::test
