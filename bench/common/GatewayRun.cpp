/*
 * Builds and runs a private copy of the gateway for the load tools. ProgramCopy makes a temporary
 * directory, copies the program and any htdocs into it, and writes the web port, simulator address
 * and simulator port to its settings; AddAccount and Set then change that directory before a
 * GatewayProcess is started from it. GatewayProcess forks and execs the copy with its output sent
 * to a file in that directory, reaps it through Running, and reads its /proc entries for CPU time,
 * memory, threads and descriptors. GatewayProcess keeps only the output path, so OutputTail finds
 * the file only while the ProgramCopy's directory still exists.
 */
#include "bench/common/GatewayRun.h"

#include "bench/common/LoadNet.h"
#include "gateway/settings/Settings.h"
#include "platform/ProgramDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// Read by the GatewayProcess constructor, which copies the current environment into the child's.
extern char** environ;

namespace pellmar::bench {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the GatewayProcess destructor waits after SIGTERM before it sends SIGKILL.
constexpr auto kGatewayEndTimeout = 15s;

// Only sets the flag; stopping is left to code that polls it, such as ThrowIfInterrupted and
// WaitLinkUp.
extern "C" void OnInterrupt(int) {
    Interrupted() = true;
}

// The single-quoted shell form of a word.
std::string Quoted(const std::string& word) {
    // Each single quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'
    // and the shell passes it as one word.
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::atomic<bool>& Interrupted() {
    // A function-local static, so the handler and every caller share one flag.
    static std::atomic<bool> interrupted{false};
    return interrupted;
}

void InstallInterruptHandlers() {
    // Value-initialised: no flags and an empty mask, so SA_RESTART is off and a blocking call hit
    // by the signal fails with EINTR, which SendAll and HttpExchange retry on. SIGPIPE is ignored
    // so a write to a closed socket or to the pdtool pipe returns an error instead of ending the
    // tool.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void ThrowIfInterrupted() {
    if (Interrupted())
        throw std::runtime_error("interrupted");
}

fs::path DefaultGateway() {
    return ProgramDir() / "Pellmar.exe";
}

ProgramCopy::ProgramCopy(const fs::path& gateway, const std::string& tag, std::uint16_t webPort,
                         std::uint16_t veltorPort)
    : gateway_(gateway) {
    // Checked first, so no temporary directory is made for a missing program.
    if (!fs::is_regular_file(gateway))
        throw std::runtime_error("no gateway program at " + gateway.string() +
                                 " (build the target Pellmar, or pass --gateway)");
    std::string pattern = (fs::temp_directory_path() / ("pellmar-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place and creates the directory; pattern.data() is writable,
    // so the final name is read back from pattern.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = pattern;
    fs::copy_file(gateway, Program());
    // htdocs is copied only when it exists beside the program.
    const fs::path htdocs = gateway.parent_path() / "htdocs";
    if (fs::is_directory(htdocs))
        fs::copy(htdocs, dir_ / "htdocs", fs::copy_options::recursive);
    Settings settings(dir_);
    settings.WriteInteger(kWepPortKey, webPort);
    settings.Write(kVeltorIPKey, "127.0.0.1");
    settings.WriteInteger(kVeltorPortKey, veltorPort);
    settings.Write(kReportTimeKey, "7");
}

ProgramCopy::~ProgramCopy() {
    // A kept directory, with the gateway's output file, stays for inspection.
    if (keep_)
        return;
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

void ProgramCopy::AddAccount(const std::string& user, const std::string& password,
                             const std::string& rights) const {
    const fs::path pdtool = gateway_.parent_path() / "pdtool";
    if (!fs::is_regular_file(pdtool))
        throw std::runtime_error("no pdtool beside the gateway (build the target pdtool)");
    // Rights go in unquoted so "1 0 1" reaches pdtool as three arguments; an empty string adds
    // only a trailing space. All of pdtool's output is discarded, so success is judged by its exit
    // status alone.
    const std::string command = Quoted(pdtool.string()) + " account " + Quoted(dir_.string()) +
                                " " + Quoted(user) + " " + rights + " >/dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe)
        throw std::runtime_error(std::string("cannot start pdtool: ") + std::strerror(errno));
    // The password goes on standard input with a newline, never on the command line; pclose then
    // waits for pdtool to end and returns its status.
    std::fputs((password + "\n").c_str(), pipe);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("pdtool could not create the account of " + user);
}

void ProgramCopy::Set(std::string_view key, const std::string& value) const {
    // Opens the settings afresh for each call.
    Settings(dir_).Write(key, value);
}

GatewayProcess::GatewayProcess(const ProgramCopy& copy, std::string toolName,
                               std::uint64_t addressSpaceMiB)
    : tool_(std::move(toolName)), output_(copy.OutputFile()) {
    const std::string program = copy.Program().string();
    // The environment is built before fork, since allocating in the child of a multithreaded
    // process is not allowed. Display variables are dropped and QT_QPA_PLATFORM=offscreen appended
    // so the copy opens no window.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("QT_QPA_PLATFORM="))
            continue;
        environment.emplace_back(entry);
    }
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // O_CLOEXEC applies to this descriptor only; the dup2 copies on 1 and 2 in the child do not
    // carry it, so they survive execve.
    const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot create " + output_.string());
    // Taken before fork so the child can see that the parent died before prctl took effect:
    // getppid then differs and the child exits.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec: the simulator's threads are running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        if (addressSpaceMiB > 0) {
            // MiB to bytes by a shift of 20, e.g. 2048 becomes 2^31; soft and hard limits are
            // equal.
            const rlimit cap{addressSpaceMiB << 20, addressSpaceMiB << 20};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::chdir("/");
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(out);
    // The output descriptor is already closed when fork fails.
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
}

GatewayProcess::~GatewayProcess() {
    // Running reaps the child, so an ended gateway needs nothing more.
    if (!Running())
        return;
    ::kill(pid_, SIGTERM);
    // Polls every 50 ms for up to kGatewayEndTimeout; only then SIGKILL and a blocking waitpid.
    const auto until = std::chrono::steady_clock::now() + kGatewayEndTimeout;
    while (Running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    if (Running()) {
        std::cerr << tool_ << ": the gateway did not end on SIGTERM; killed\n";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool GatewayProcess::Running() {
    // Once reaped the result is cached, since a second waitpid on the same pid would fail. WNOHANG
    // keeps the call from blocking.
    if (ended_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        exitStatus_ = status;
    }
    return !ended_;
}

std::string GatewayProcess::EndedHow() const {
    // Meaningful only after Running returned false; before that exitStatus_ is 0, which reads as
    // "exit code 0".
    if (WIFEXITED(exitStatus_))
        return "exit code " + std::to_string(WEXITSTATUS(exitStatus_));
    if (WIFSIGNALED(exitStatus_))
        return std::string("signal ") + strsignal(WTERMSIG(exitStatus_));
    return "unknown status";
}

std::string GatewayProcess::OutputTail() const {
    std::ifstream in(output_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last 2000 bytes; empty when the file cannot be opened.
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

namespace {

// utime + stime from /proc; none when the stat cannot be read.
std::optional<std::uint64_t> ReadCpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces or ')', so fields are taken after the last
    // ')'; close + 2 skips ") ".
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::uint64_t ticks = 0;
    // Fields from the state (3rd) on; utime and stime are the 14th and 15th.
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14)
            ticks += std::stoull(field);
    // With fewer fields the partial sum is returned; a reaped process has no stat and gives none.
    return ticks;
}

} // namespace

std::uint64_t ProcessCpuTicks(pid_t pid) {
    // 0 instead of an error, unlike GatewayProcess::CpuTicks which throws.
    return ReadCpuTicks(pid).value_or(0);
}

std::uint64_t GatewayProcess::CpuTicks() const {
    if (const auto ticks = ReadCpuTicks(pid_))
        return *ticks;
    throw std::runtime_error("cannot read the gateway's /proc stat");
}

double GatewayProcess::ResidentMiB() const {
    return Status().rssMiB;
}

ProcessStatus GatewayProcess::Status() const {
    ProcessStatus s;
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::ifstream in(proc + "/status");
    for (std::string line; std::getline(in, line);) {
        // The number follows the colon; strtod skips the padding, and the values are in kB, hence
        // the division by 1024.
        const auto number = [&] { return std::strtod(line.c_str() + line.find(':') + 1, nullptr); };
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssMiB = number() / 1024; // kB
        else if (line.rfind("VmHWM:", 0) == 0)
            s.peakMiB = number() / 1024;
        else if (line.rfind("Threads:", 0) == 0)
            s.threads = static_cast<int>(number());
    }
    // Each entry of /proc/<pid>/fd is one open descriptor; on an error the count stops where it
    // got. A missing /proc entry leaves every field 0.
    std::error_code error;
    for (fs::directory_iterator it(proc + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++s.fds;
    return s;
}

void GatewayProcess::WaitLinkUp(std::uint16_t webPort, std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        // Each round checks Ctrl-C, then whether the child ended, then fetches the start page. One
        // fetch can last up to HttpExchange's quiet time, so the deadline is only checked between
        // fetches.
        ThrowIfInterrupted();
        if (!Running())
            throw std::runtime_error("the gateway ended at start (" + EndedHow() + "):\n" +
                                     OutputTail());
        const std::string answer = HttpGet(webPort, "");
        if (StatusOf(answer) == 200 && answer.find("<applet") != std::string::npos)
            return;
        std::this_thread::sleep_for(200ms);
    }
    throw std::runtime_error("the gateway's link to the simulator did not come up:\n" +
                             OutputTail());
}

} // namespace pellmar::bench
