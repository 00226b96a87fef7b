/*
 * Tests ShellOpen, which starts a program and does not wait for it. The child gets its own
 * session, no arguments, the parent's environment and working directory, and no inherited
 * descriptors, and it is reaped in the background. ShellOpen returns false when the program cannot
 * be started. Under a service manager the child starts with SIGTERM blocked.
 */
#include "platform/ShellOpen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/TempDir.h"
#include "support/Waiting.h"

using namespace pellmar;
using pellmar::test::Eventually;
using pellmar::test::TempDir;

namespace {

// Writes a /bin/sh script with the given body and makes it executable.
std::filesystem::path WriteScript(const TempDir& dir, const std::string& name,
                                  const std::string& body) {
    const auto file = dir.WriteFile(name, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
    return file;
}

} // namespace

TEST(ShellOpen, StartsTheProgramDetached) {
    TempDir dir;
    const auto marker = dir / "marker";
    // A descriptor without close-on-exec that the started program must not inherit.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Descriptor 57 is a copy without close-on-exec, so the child is kept from inheriting it only
    // if ShellOpen closes descriptors itself.
    ASSERT_GE(::dup2(leaked, 57), 0);
    ::setenv("PELLMAR_SHELLOPEN_PROBE", "inherited", 1);
    // The script writes its pid, its session id (field 6 of its stat), its argument count, the
    // probe variable, its working directory and whether descriptor 57 is open to a temporary file.
    // It then renames the file, so the marker appears only when complete.
    const auto script = WriteScript(
        dir, "probe.sh",
        "{ echo $$; cut -d' ' -f6 /proc/$$/stat; echo \"$#\"; echo \"$PELLMAR_SHELLOPEN_PROBE\";"
        " pwd; [ -e /proc/$$/fd/57 ] && echo leaked || echo closed; } > '" +
            marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() +
            "'\n");

    ASSERT_TRUE(ShellOpen(script));
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(marker); }));
    ::close(57);
    ::close(leaked);
    std::istringstream lines(TempDir::ReadFile(marker));
    std::string pid, sid, argc, env, cwd, fd;
    std::getline(lines, pid);
    std::getline(lines, sid);
    std::getline(lines, argc);
    std::getline(lines, env);
    std::getline(lines, cwd);
    std::getline(lines, fd);
    EXPECT_EQ(sid, pid) << "a session of its own";
    // The new session must differ from the test process's own.
    EXPECT_NE(std::stoi(sid), ::getsid(0));
    EXPECT_EQ(argc, "0");
    EXPECT_EQ(env, "inherited");
    EXPECT_EQ(cwd, std::filesystem::current_path().string());
    EXPECT_EQ(fd, "closed");
    // Reaped in the background: no zombie stays.
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists("/proc/" + pid); }));
}

TEST(ShellOpen, FalseWhenTheProgramCannotStart) {
    TempDir dir;
    // A missing file, a file without execute permission, a directory and an empty path all give
    // false instead of starting anything.
    EXPECT_FALSE(ShellOpen(dir / "missing"));
    EXPECT_FALSE(ShellOpen(dir.WriteFile("not-executable", "#!/bin/sh\n")));
    EXPECT_FALSE(ShellOpen(dir.Path()));
    EXPECT_FALSE(ShellOpen(""));
}

// Whether the started program has SIGTERM blocked (from SigBlk of its /proc status): under a
// service manager it has, elsewhere it has not. The probe is a bash script: bash keeps the mask
// it inherits, where dash would clear it.
TEST(ShellOpen, BlocksSigtermOnlyUnderAServiceManager) {
    TempDir dir;
    const auto marker = dir / "blocked";
    const auto script = dir.WriteFile(
        "probe.sh", "#!/bin/bash\nsed -n 's/^SigBlk:\\t//p' /proc/$$/status > '" + marker.string() +
                        ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    // SigBlk is a hex mask in which signal n is bit n-1.
    constexpr unsigned long long kSigterm = 1ull << (SIGTERM - 1);
    for (const bool service : {false, true}) {
        std::filesystem::remove(marker);
        if (service) {
            ::setenv("INVOCATION_ID", "8f3c2a0e5b7d4c19a6e1f0b2c3d4e5f6", 1);
            ::setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
        }
        // Both variables are unset right after the start, so only this one child sees a service
        // manager.
        const bool started = ShellOpen(script);
        ::unsetenv("INVOCATION_ID");
        ::unsetenv("NOTIFY_SOCKET");
        ASSERT_TRUE(started);
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(marker); }));
        const std::string blocked = TempDir::ReadFile(marker);
        EXPECT_EQ((std::stoull(blocked, nullptr, 16) & kSigterm) != 0, service)
            << "SigBlk " << blocked << (service ? " under" : " outside") << " a service manager";
    }
}
