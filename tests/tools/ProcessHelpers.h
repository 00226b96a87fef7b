// Real processes for the tests of the helper programs: files made executable, children
// started with their standard error in a file, bounded waits for their end, and a pid
// namespace of its own for scenarios that end processes by name.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/Waiting.h"

namespace pellmar::test {

// Copies an executable (a built program, /bin/sleep) to file, mode 0755.
void CopyExecutable(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes a /bin/sh script to file with the given mode.
void WriteScript(const std::filesystem::path& file, const std::string& body, unsigned mode = 0755);
// A gateway stand-in script: writes "<its path> <argument count>" to marker (whole, by
// rename) and ends.
void WriteStartRecorder(const std::filesystem::path& file, const std::filesystem::path& marker,
                        unsigned mode = 0755);
// Permission bits of a file (symbolic links not followed).
unsigned ModeOf(const std::filesystem::path& file);

// Children started here; every one still running is killed and reaped when the set goes.
class Children {
public:
    Children() = default;
    ~Children();
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Starts argv[0] with its standard error (and output) going to errFile when given;
    // throws when it cannot be started.
    pid_t Start(const std::vector<std::string>& argv, const std::filesystem::path& errFile = {});
    // Waits for the child's end at most timeout; its wait status, or nothing (the child is
    // then killed and reaped).
    std::optional<int> Wait(pid_t pid, std::chrono::milliseconds timeout);
    // Kills the child and reaps it.
    void Kill(pid_t pid);
    // True while the child has not ended.
    bool Running(pid_t pid);

private:
    void Forget(pid_t pid);
    std::vector<pid_t> pids_;
    std::map<pid_t, int> ended_; // reaped by Running, status kept for Wait
};

// A shell script run as the first process of a new pid namespace with its own /proc: the
// programs it starts see only each other, so a helper that ends gateways by name or waits for
// them cannot touch (or be held up by) the rest of the machine, and everything started inside
// ends with the script. Not every machine allows one (Possible).
//
// The script body may use: `start NAME PROGRAM` (runs "PROGRAM 600" in the background, waits
// until the process has become PROGRAM, leaves its pid in $pid and lists it under NAME),
// `ended PID` (gone or a zombie), `wait_for_file FILE` (a generous bounded wait),
// `report NAME VALUE` and $work (the scenario's own directory). When the body is done, every
// listed process is reported as "NAME ended" or "NAME running".
class PidNamespaceScenario {
public:
    PidNamespaceScenario();
    bool Possible() const { return prefix_.has_value(); }

    // Runs the body; returns the reported values. Expects the script itself to succeed.
    std::map<std::string, std::string> Run(const std::string& body);
    // A file of the scenario's directory, e.g. a program's standard error sent there.
    std::string ReadWorkFile(const std::string& name) const;
    std::filesystem::path Work() const { return work_.Path(); }

private:
    std::optional<std::vector<std::string>> prefix_;
    TempDir work_;
};

// A path quoted for the shell (our temporary paths hold no quotes).
std::string ShellQuoted(const std::filesystem::path& path);
// The script text with every @NAME@ replaced by the path given for NAME, quoted.
std::string WithPaths(std::string text,
                      const std::vector<std::pair<std::string, std::filesystem::path>>& paths);

} // namespace pellmar::test
