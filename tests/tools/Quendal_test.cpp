// The updater as a real process, copied into a temporary program directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "ProcessHelpers.h"
#include "support/TempDir.h"

using namespace pellmar::test;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = PELLMAR_BIN_DIR;
constexpr auto kProgramEnd = std::chrono::seconds(60);

// A program directory with the updater in it.
struct UpdaterDir {
    TempDir dir;
    TempDir outside; // the updater's log and files that are not its own
    fs::path marker = outside / "gateway-started";

    UpdaterDir() { CopyExecutable(kBin / "Quendal.exe", dir / "Quendal.exe"); }

    pid_t StartUpdater(Children& children) {
        return children.Start({(dir / "Quendal.exe").string()}, outside / "quendal.log");
    }
    std::string Log() const { return TempDir::ReadFile(outside / "quendal.log"); }
};

} // namespace

// The gateways run in a pid namespace of their own, so that no other test counts them.
TEST(Quendal, WaitsForItsGatewayThenPutsTheWaitingFilesInPlace) {
    PidNamespaceScenario scenario;
    if (!scenario.Possible())
        GTEST_SKIP() << "no pid namespace on this machine for the gateways the updater waits for";
    UpdaterDir u;
    const auto& dir = u.dir;
    TempDir otherDir;
    CopyExecutable("/bin/sleep", dir / "Pellmar.exe");
    CopyExecutable("/bin/sleep", otherDir / "Pellmar.exe");
    WriteStartRecorder(dir / "Pellmar.exe~", u.marker, 0644);
    dir.WriteFile("readme.txt", "old readme");
    dir.WriteFile("readme.txt~", "new readme");
    WriteScript(dir / "tool.sh", "echo old\n", 0750);
    WriteScript(dir / "tool.sh~", "echo new\n", 0640);
    dir.WriteFile("notes.txt", "untouched");
    dir.WriteFile("~", "a name of the mark alone");
    dir.WriteFile("x~", "waits for x");
    dir.WriteFile("x~~", "waits for x~");
    fs::create_directory(dir / "sub~");
    ASSERT_EQ(::mkfifo((dir / "pipe~").c_str(), 0644), 0);
    u.outside.WriteFile("secret.txt", "outside the directory");
    fs::create_symlink(u.outside / "secret.txt", dir / "link~");

    // The gateway of this directory still runs when the updater starts; one of another
    // directory runs throughout. Nothing moves until the first has ended.
    auto report = scenario.Run(WithPaths(R"sh(
start gateway @GATEWAY@
gateway=$pid
start other-directory @OTHER@
@UPDATER@ 2> "$work/quendal.log" &
updater=$!
sleep 1
if ended $updater; then report updater-waited no; else report updater-waited yes; fi
if [ -e @WAITING@ ]; then report waiting-file-kept yes; fi
kill -9 $gateway
wait $updater
report updater-status $?
wait_for_file @MARKER@
)sh",
                                         {{"GATEWAY", fs::canonical(dir / "Pellmar.exe")},
                                          {"OTHER", fs::canonical(otherDir / "Pellmar.exe")},
                                          {"UPDATER", dir / "Quendal.exe"},
                                          {"WAITING", dir / "Pellmar.exe~"},
                                          {"MARKER", u.marker}}));
    const std::string log = scenario.ReadWorkFile("quendal.log");
    EXPECT_EQ(report["updater-waited"], "yes") << log;
    EXPECT_EQ(report["waiting-file-kept"], "yes") << log;
    EXPECT_EQ(report["updater-status"], "0") << log;
    EXPECT_EQ(report["other-directory"], "running");
    EXPECT_EQ(TempDir::ReadFile(u.marker), fs::canonical(dir.Path()).string() + "/Pellmar.exe 0\n")
        << log;

    EXPECT_FALSE(fs::exists(dir / "Pellmar.exe~"));
    EXPECT_EQ(ModeOf(dir / "Pellmar.exe"), 0755u) << "a replaced executable stays executable";
    EXPECT_EQ(TempDir::ReadFile(dir / "readme.txt"), "new readme");
    EXPECT_FALSE(fs::exists(dir / "readme.txt~"));
    EXPECT_EQ(ModeOf(dir / "readme.txt"), 0644u);
    EXPECT_EQ(TempDir::ReadFile(dir / "tool.sh"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(ModeOf(dir / "tool.sh"), 0750u) << "a replaced executable stays executable";
    EXPECT_EQ(TempDir::ReadFile(dir / "notes.txt"), "untouched");
    EXPECT_EQ(TempDir::ReadFile(dir / "~"), "a name of the mark alone");
    // "x~" takes the place of x before "x~~" takes its name.
    EXPECT_EQ(TempDir::ReadFile(dir / "x"), "waits for x");
    EXPECT_EQ(TempDir::ReadFile(dir / "x~"), "waits for x~");
    EXPECT_FALSE(fs::exists(dir / "x~~"));
    // Directories, pipes and links are not waiting files.
    EXPECT_TRUE(fs::is_directory(dir / "sub~"));
    EXPECT_FALSE(fs::exists(dir / "sub"));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe~"));
    EXPECT_TRUE(fs::is_symlink(dir / "link~"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(TempDir::ReadFile(u.outside / "secret.txt"), "outside the directory");
    EXPECT_NE(log.find("replaced Pellmar.exe"), std::string::npos) << log;
}

TEST(Quendal, GoesOnPastWhatItCannotReplaceAndSaysSo) {
    UpdaterDir u;
    Children children;
    const auto& dir = u.dir;
    fs::create_directory(dir / "htdocs");
    dir.WriteFile("htdocs/index.html", "page");
    dir.WriteFile("htdocs~", "a file for a directory's name");
    dir.WriteFile("data.bin~", "new data");
    // The first gateway of this directory: no gateway to wait for, none to take the mode of.
    WriteStartRecorder(dir / "Pellmar.exe~", u.marker, 0640);
    const auto status = children.Wait(u.StartUpdater(children), kProgramEnd);
    ASSERT_TRUE(status) << u.Log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << u.Log();
    EXPECT_EQ(TempDir::ReadFile(dir / "htdocs/index.html"), "page");
    EXPECT_TRUE(fs::exists(dir / "htdocs~"));
    EXPECT_NE(u.Log().find("cannot put htdocs~ in the place of htdocs"), std::string::npos)
        << u.Log();
    EXPECT_EQ(TempDir::ReadFile(dir / "data.bin"), "new data");
    EXPECT_EQ(ModeOf(dir / "Pellmar.exe"), 0750u) << "executable where it can be read";
    EXPECT_TRUE(Eventually([&] { return fs::exists(u.marker); })) << u.Log();
}

TEST(Quendal, WithoutAGatewayStartsNothing) {
    UpdaterDir u;
    Children children;
    const auto status = children.Wait(u.StartUpdater(children), kProgramEnd);
    ASSERT_TRUE(status) << u.Log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << u.Log();
    EXPECT_NE(u.Log().find("cannot start"), std::string::npos) << u.Log();
    EXPECT_EQ(fs::directory_iterator(u.dir.Path())->path().filename(), "Quendal.exe");
}

// Under a service manager the updater is part of the gateway's service. When the gateway has
// ended the manager sends SIGTERM to what is left and starts the gateway again once that is
// gone: the updater outlasts the signal, puts the files in place and starts no gateway.
TEST(Quendal, UnderAServiceManagerOutlastsTheStopAndLeavesTheNewStartToIt) {
    PidNamespaceScenario scenario;
    if (!scenario.Possible())
        GTEST_SKIP() << "no pid namespace on this machine for the gateway the updater waits for";
    UpdaterDir u;
    const auto& dir = u.dir;
    CopyExecutable("/bin/sleep", dir / "Pellmar.exe");
    WriteStartRecorder(dir / "Pellmar.exe~", u.marker, 0644);
    dir.WriteFile("readme.txt~", "new readme");

    // The service's stop comes while the updater still waits for the gateway: SIGTERM first,
    // then the gateway's end.
    auto report = scenario.Run(WithPaths(R"sh(
start gateway @GATEWAY@
gateway=$pid
INVOCATION_ID=8f3c2a0e5b7d4c19a6e1f0b2c3d4e5f6 NOTIFY_SOCKET="$work/notify" @UPDATER@ 2> "$work/quendal.log" &
updater=$!
i=0
until grep -q 'waiting for the gateway' "$work/quendal.log" || [ $i -ge 3000 ]; do
    sleep 0.01; i=$((i + 1))
done
kill -TERM $updater
sleep 0.5
if ended $updater; then report outlasted-sigterm no; else report outlasted-sigterm yes; fi
kill -9 $gateway
wait $updater
report updater-status $?
sleep 2
if [ -e @MARKER@ ]; then report started yes; else report started no; fi
)sh",
                                         {{"GATEWAY", fs::canonical(dir / "Pellmar.exe")},
                                          {"UPDATER", dir / "Quendal.exe"},
                                          {"MARKER", u.marker}}));
    const std::string log = scenario.ReadWorkFile("quendal.log");
    EXPECT_EQ(report["outlasted-sigterm"], "yes") << log;
    EXPECT_EQ(report["updater-status"], "0") << log;
    EXPECT_EQ(report["started"], "no") << log;
    EXPECT_EQ(TempDir::ReadFile(dir / "readme.txt"), "new readme");
    EXPECT_FALSE(fs::exists(dir / "Pellmar.exe~"));
    EXPECT_EQ(ModeOf(dir / "Pellmar.exe"), 0755u);
    EXPECT_NE(log.find("the service manager starts the gateway again"), std::string::npos) << log;
}
