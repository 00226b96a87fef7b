// The program veltor-sim itself, started as a process: it prints where it listens, answers,
// refuses a port in use and ends cleanly on SIGTERM.
#include "gateway/wire/Requests.h"
#include "sim/SimClientHelpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the child inherits this test's environment.
extern char** environ;

using namespace pellmar;
using namespace pellmar::test;
using namespace std::chrono_literals;

namespace {

// A child process of veltor-sim with its stdout and stderr on pipes.
class SimProcess {
public:
    // Both pipes are close-on-exec. The dup2 actions give the child its own copies on descriptors
    // 1 and 2, which do not carry that flag, so the child keeps stdout and stderr while the
    // original pipe descriptors close at exec.
    explicit SimProcess(std::vector<std::string> arguments) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const std::string program = std::string(PELLMAR_BIN_DIR) + "/veltor-sim";
        // argv[0] is the program path, and the pointers in argv stay valid because arguments
        // outlives the posix_spawn call.
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The write ends were closed above, so only the child holds them; a read then returns 0
        // once the child has exited.
        out_ = out[0];
        err_ = err[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + program);
    }
    // pid_ is -1 once Wait has reaped the child, so only a child still running is killed and then
    // reaped.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // The first line of stdout, or "" when none comes within the timeout.
    std::string FirstLine(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Reads chunks until a newline has arrived or ReadFrom gives up on timeout or end of file;
        // anything after the first newline is dropped.
        while (line.find('\n') == std::string::npos) {
            if (!ReadFrom(out_, line, deadline))
                break;
        }
        // Without a newline, find gives npos and substr keeps everything read so far.
        return line.substr(0, line.find('\n'));
    }

    // Waits for the exit and returns its status; -1 when it does not end in time.
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            // WNOHANG makes this a poll, repeated every 20 ms until the deadline.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A death by signal is reported as 128 plus the signal number, so SIGKILL (9)
                // gives 137 and never collides with an exit status.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Everything written to stdout or stderr until it is closed (after the process ended).
    std::string Stdout() { return ReadAll(out_); }
    std::string Stderr() { return ReadAll(err_); }

    void Signal(int number) { ::kill(pid_, number); }

private:
    // Each ReadFrom call gets a fresh 5 s deadline, so reading ends at end of file, on an error,
    // or after 5 s without data.
    static std::string ReadAll(int fd) {
        std::string all;
        while (ReadFrom(fd, all, std::chrono::steady_clock::now() + 5s)) {
        }
        return all;
    }
    static bool ReadFrom(int fd, std::string& into,
                         std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A deadline already passed returns false without polling; a poll timeout (0) or error
        // (-1) also returns false.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        // read returns 0 at end of file, which ends the loop in ReadAll.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

} // namespace

TEST(VeltorSimProgram, PrintsItsPortAnswersRefusesAPortInUseAndEndsOnSigterm) {
    // Port 0 lets the system choose the port, which the test learns only by parsing the first line
    // of stdout.
    SimProcess sim({"--port", "0", "--fps", "5", "--size", "64x48"});
    const std::string line = sim.FirstLine(20s);
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(line, match, std::regex(R"(veltor-sim listening on 127\.0\.0\.1:(\d+))")))
        << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    ASSERT_GT(port, 0);

    SimClient client(port);
    client.Send(BuildPing());
    // Waits for a packet carrying command 11, the answer to the ping.
    EXPECT_TRUE(client.NextWith(11, 10s));

    // A second process on the same port must exit with status 1 and name the address and the
    // reason on stderr.
    SimProcess second({"--port", std::to_string(port)});
    EXPECT_EQ(second.Wait(20s), 1);
    const std::string refusal = second.Stderr();
    EXPECT_NE(refusal.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("in use"), std::string::npos) << refusal;

    // SIGTERM must lead to a normal exit with status 0; a death by the signal itself would make
    // Wait return 128 + 15 = 143.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(20s), 0);
}

TEST(VeltorSimProgram, HelpListsTheOptionsAndBadUsageIsRefused) {
    SimProcess help({"--help"});
    EXPECT_EQ(help.Wait(20s), 0);
    const std::string text = help.Stdout();
    for (const char* option :
         {"--port", "--bind", "--cameras", "--microphones", "--fps", "--size", "--quality",
          "--requests", "--garbage", "--bad-check", "--split", "--unknown-records", "--silent"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    // "many" is not a number, so the option is refused with usage status 2 and named on stderr.
    SimProcess bad({"--cameras", "many"});
    EXPECT_EQ(bad.Wait(20s), 2);
    EXPECT_NE(bad.Stderr().find("--cameras"), std::string::npos);
}
