// The updater as a real process, copied into a temporary program directory.
#include <gtest/gtest.h>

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

    // A gateway that records how it was started.
    void WriteGateway(const fs::path& file, unsigned mode) {
        WriteScript(file,
                    "echo \"$0 $#\" > '" + marker.string() + ".tmp'\nmv '" + marker.string() +
                        ".tmp' '" + marker.string() + "'\n",
                    mode);
    }
    pid_t StartUpdater(Children& children) {
        return children.Start({(dir / "Quendal.exe").string()}, outside / "quendal.log");
    }
    std::string Log() const { return TempDir::ReadFile(outside / "quendal.log"); }
};

} // namespace

TEST(Quendal, WaitsForItsGatewayThenPutsTheWaitingFilesInPlace) {
    UpdaterDir u;
    Children children;
    const auto& dir = u.dir;
    // The gateway of this directory still runs; one of another directory runs throughout.
    CopyExecutable("/bin/sleep", dir / "Pellmar.exe");
    const pid_t gateway = children.Start({(dir / "Pellmar.exe").string(), "600"});
    TempDir otherDir;
    CopyExecutable("/bin/sleep", otherDir / "Pellmar.exe");
    children.Start({(otherDir / "Pellmar.exe").string(), "600"});
    ASSERT_TRUE(WaitUntil([&] {
        return fs::read_symlink("/proc/" + std::to_string(gateway) + "/exe") ==
               fs::canonical(dir / "Pellmar.exe");
    }));

    u.WriteGateway(dir / "Pellmar.exe~", 0644);
    dir.WriteFile("readme.txt", "old readme");
    dir.WriteFile("readme.txt~", "new readme");
    WriteScript(dir / "tool.sh", "echo old\n", 0750);
    WriteScript(dir / "tool.sh~", "echo new\n", 0640);
    dir.WriteFile("notes.txt", "untouched");
    dir.WriteFile("~", "a name of the mark alone");
    dir.WriteFile("x~", "waits for x");
    dir.WriteFile("x~~", "waits for x~");
    fs::create_directory(dir / "sub~");
    u.outside.WriteFile("secret.txt", "outside the directory");
    fs::create_symlink(u.outside / "secret.txt", dir / "link~");

    const pid_t updater = u.StartUpdater(children);
    // Nothing moves while the gateway runs.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(children.Running(updater)) << u.Log();
    EXPECT_TRUE(fs::exists(dir / "Pellmar.exe~"));
    EXPECT_EQ(TempDir::ReadFile(dir / "readme.txt"), "old readme");

    children.Kill(gateway);
    const auto status = children.Wait(updater, kProgramEnd);
    ASSERT_TRUE(status) << "the updater did not end\n" << u.Log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << u.Log();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(u.marker); })) << u.Log();
    EXPECT_EQ(TempDir::ReadFile(u.marker), fs::canonical(dir.Path()).string() + "/Pellmar.exe 0\n");

    EXPECT_FALSE(fs::exists(dir / "Pellmar.exe~"));
    EXPECT_EQ(ModeOf(dir / "Pellmar.exe"), 0755u) << "the gateway is made executable";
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
    // Directories and links are not waiting files.
    EXPECT_TRUE(fs::is_directory(dir / "sub~"));
    EXPECT_FALSE(fs::exists(dir / "sub"));
    EXPECT_TRUE(fs::is_symlink(dir / "link~"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(TempDir::ReadFile(u.outside / "secret.txt"), "outside the directory");
    EXPECT_NE(u.Log().find("replaced Pellmar.exe"), std::string::npos) << u.Log();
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
    u.WriteGateway(dir / "Pellmar.exe~", 0640);
    const auto status = children.Wait(u.StartUpdater(children), kProgramEnd);
    ASSERT_TRUE(status) << u.Log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << u.Log();
    EXPECT_EQ(TempDir::ReadFile(dir / "htdocs/index.html"), "page");
    EXPECT_TRUE(fs::exists(dir / "htdocs~"));
    EXPECT_NE(u.Log().find("cannot put htdocs~ in the place of htdocs"), std::string::npos)
        << u.Log();
    EXPECT_EQ(TempDir::ReadFile(dir / "data.bin"), "new data");
    EXPECT_EQ(ModeOf(dir / "Pellmar.exe"), 0750u) << "executable where it can be read";
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(u.marker); })) << u.Log();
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
