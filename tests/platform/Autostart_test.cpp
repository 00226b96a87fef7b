/*
 * Tests an autostart entry kept as a desktop entry file in a given directory. Write stores a
 * command line as the Exec key of the "[Desktop Entry]" group, Read gets it back, and Exists and
 * Delete look at the file itself. AutostartData builds that command line from a program directory
 * and arguments. When the directory is missing or is a plain file, every operation reports failure
 * and nothing on disk is changed.
 */
#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/TempDir.h"

using namespace pellmar;
using pellmar::test::TempDir;

TEST(Autostart, DirectoryThatDoesNotOpenIsLeftAlone) {
    TempDir dir;
    const auto plainFile = dir.WriteFile("plain", "x");
    // Both paths fail the same way: the missing directory is not created, and the plain file keeps
    // its content.
    for (const auto& where : {dir / "missing", plainFile}) {
        const Autostart autostart(where);
        EXPECT_FALSE(autostart.KeyOpens()) << where;
        EXPECT_FALSE(autostart.Write("/opt/Pellmar.exe")) << where;
        EXPECT_FALSE(autostart.Delete()) << where;
        EXPECT_FALSE(autostart.Exists()) << where;
        EXPECT_EQ(autostart.Read(), std::nullopt) << where;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(TempDir::ReadFile(plainFile), "x");
}

// Delete returns false when there is no entry; it returns true only after a Write.
TEST(Autostart, WriteReadDelete) {
    TempDir dir;
    const Autostart autostart(dir.Path());
    EXPECT_TRUE(autostart.KeyOpens());
    EXPECT_FALSE(autostart.Exists());
    EXPECT_FALSE(autostart.Delete());

    // The program file name is appended to the directory, and the arguments follow, one blank
    // apart.
    const std::string data = AutostartData("/opt/pellmar", {"-x", "y"});
    EXPECT_EQ(data, "/opt/pellmar/Pellmar.exe -x y");
    ASSERT_TRUE(autostart.Write(data));
    EXPECT_TRUE(autostart.Exists());
    EXPECT_EQ(autostart.Read(), data);
    EXPECT_EQ(TempDir::ReadFile(dir / "VeltorWebServer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Veltor Web-Server\n"
              "Exec=/opt/pellmar/Pellmar.exe -x y\n");

    // A second Write replaces the first entry, and a Write without arguments leaves just the path.
    ASSERT_TRUE(autostart.Write(AutostartData("/srv", {})));
    EXPECT_EQ(autostart.Read(), "/srv/Pellmar.exe");
    EXPECT_TRUE(autostart.Delete());
    EXPECT_FALSE(autostart.Exists());
    EXPECT_EQ(autostart.Read(), std::nullopt);
}

TEST(Autostart, DataSurvivesTheEntryFormat) {
    TempDir dir;
    const Autostart autostart(dir.Path());
    // Arguments pass unchanged, also those the entry format gives a meaning to.
    for (const std::string data : {"/opt/Pellmar.exe 100% \\n", " /lead blank ", "a\tb\nc\\\\"}) {
        ASSERT_TRUE(autostart.Write(data));
        EXPECT_EQ(autostart.Read(), data);
        const std::string text = TempDir::ReadFile(autostart.EntryFile());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    }
    // Only the Exec key of the entry group counts.
    dir.WriteFile("VeltorWebServer.desktop", "[Other]\nExec=wrong\n[Desktop Entry]\nExecX=no\n"
                                             " Exec = right\n");
    EXPECT_EQ(autostart.Read(), "right");
    // An entry file without Exec still exists, but Read finds no command in it.
    dir.WriteFile("VeltorWebServer.desktop", "[Desktop Entry]\nName=x\n");
    EXPECT_TRUE(autostart.Exists());
    EXPECT_EQ(autostart.Read(), std::nullopt);
}
