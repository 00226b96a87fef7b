// The gateway under load, as the load tools run it: a copy of Pellmar.exe named
// "PellmarBench" in a temporary program directory with a config.ini of its own (so a gateway
// that runs on this machine under its shipped name is neither disturbed nor counted by the
// single-instance guard), accounts made with pdtool, and the copy started as a child process
// on the offscreen platform with readings of its /proc entries. Ctrl-C (SIGINT) and SIGTERM
// set Interrupted(); the copy is ended on every way out and dies with the tool.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pellmar::bench {

// Set by SIGINT and SIGTERM once InstallInterruptHandlers has run; SIGPIPE is ignored.
std::atomic<bool>& Interrupted();
void InstallInterruptHandlers();
// Throws std::runtime_error("interrupted") when Interrupted() is set.
void ThrowIfInterrupted();

// The gateway program beside this tool (build/bin/Pellmar.exe).
std::filesystem::path DefaultGateway();

// utime + stime of a process, in clock ticks; 0 when its /proc stat cannot be read.
std::uint64_t ProcessCpuTicks(pid_t pid);

// A temporary program directory holding the gateway copy, its htdocs and its config.ini.
// Removed with everything the gateway wrote into it, unless Keep() was called.
class ProgramCopy {
public:
    // `tag` names the directory (pellmar-<tag>-XXXXXX); `veltorPort` is the simulator's.
    ProgramCopy(const std::filesystem::path& gateway, const std::string& tag, std::uint16_t webPort,
                std::uint16_t veltorPort);
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    // Creates the account with pdtool (beside the gateway program), the password on its
    // standard input. Rights as pdtool takes them ("1 0 1"); empty: pdtool's default (all
    // three for "administrator", none for anyone else).
    void AddAccount(const std::string& user, const std::string& password,
                    const std::string& rights = "") const;
    // Writes a key of the section Common of config.ini.
    void Set(std::string_view key, const std::string& value) const;

    const std::filesystem::path& Dir() const { return dir_; }
    std::filesystem::path Program() const { return dir_ / "PellmarBench"; }
    std::filesystem::path OutputFile() const { return dir_ / "gateway-output.txt"; }
    void Keep() { keep_ = true; }

private:
    std::filesystem::path gateway_;
    std::filesystem::path dir_;
    bool keep_ = false;
};

// Readings of /proc/<pid>/status and /proc/<pid>/fd.
struct ProcessStatus {
    double rssMiB = 0;  // VmRSS
    double peakMiB = 0; // VmHWM, the highest resident size so far
    int threads = 0;
    int fds = 0; // open descriptors
};

// The gateway copy as a child process on the offscreen platform, its output in a file. The
// destructor ends it in order (SIGTERM, the end of the desktop session) and kills it when it
// does not end in time; the copy also dies with this tool's main thread (PR_SET_PDEATHSIG).
class GatewayProcess {
public:
    // `addressSpaceMiB` above 0 caps the copy's address space (RLIMIT_AS), so that a gateway
    // that would take the machine's memory fails alone instead of waking the OOM killer.
    GatewayProcess(const ProgramCopy& copy, std::string toolName,
                   std::uint64_t addressSpaceMiB = 0);
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Reaps the child when it has ended.
    bool Running();
    std::string EndedHow() const;
    // The last lines the gateway printed, for error messages.
    std::string OutputTail() const;

    std::uint64_t CpuTicks() const; // utime + stime, in clock ticks
    double ResidentMiB() const;
    ProcessStatus Status() const;

    // Polls the start page until it is the applet page: the web service listens and the link
    // to the simulator is up. Throws when the gateway ends, the time runs out or Ctrl-C.
    void WaitLinkUp(std::uint16_t webPort, std::chrono::seconds timeout = std::chrono::seconds(60));

private:
    std::string tool_;
    std::filesystem::path output_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int exitStatus_ = 0;
};

} // namespace pellmar::bench
