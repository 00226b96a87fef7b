/*
 * Tests IniFile, which reads and writes keys of a section in a settings file on disk. Reads fall
 * back to a default when the file, section or key is absent. Writes store text as CP1251 with CRLF
 * line ends, keep every unrelated line, and replace the whole file rather than truncating it.
 * Several IniFile objects on one path in different threads must not lose each other's keys. A
 * write that cannot be done throws std::runtime_error and leaves the file as it was.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/TempDir.h"

using namespace pellmar;
using pellmar::test::TempDir;

TEST(IniFile, DefaultsWithoutCreatingTheFile) {
    TempDir dir;
    // Constructing on a path that does not exist is allowed; reading then returns the default and
    // must not create the file.
    IniFile missing(dir / "config.ini");
    EXPECT_EQ(missing.ReadString("Common", "WepPort", "80"), "80");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
    // Deleting from a missing file creates nothing either.
    missing.DeleteKey("Common", "ReportTime");
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));

    // WepPort exists only under [Other], so the lookup in Common below must still give the
    // default; section and key names match without regard to case.
    dir.WriteFile("config.ini", "[Other]\r\nWepPort=81\r\n[Common]\r\nVeltorIP=1.2.3.4\r\n");
    IniFile ini(dir / "config.ini");
    EXPECT_EQ(ini.ReadString("Missing", "WepPort", "80"), "80");
    EXPECT_EQ(ini.ReadString("Common", "WepPort", "80"), "80");
    EXPECT_EQ(ini.ReadString("common", "veltorip", ""), "1.2.3.4");
    // Not a file at all: defaults.
    std::filesystem::create_directory(dir / "dir.ini");
    // A directory in place of the file reads like a missing file.
    EXPECT_EQ(IniFile(dir / "dir.ini").ReadString("Common", "K", "d"), "d");
}

TEST(IniFile, CyrillicIsCp1251OnDisk) {
    TempDir dir;
    IniFile ini(dir / "config.ini");
    ini.WriteString("Common", "ObjectName", "Локальная станция");
    ini.WriteInteger("Common", "WepPort", 8080);
    ini.WriteInteger("Common", "Negative", -5);
    // The UTF-8 text passed to WriteString is stored as CP1251 bytes, and integers as decimal text
    // with their minus sign; ReadString converts back to UTF-8.
    EXPECT_EQ(TempDir::ReadFile(dir / "config.ini"),
              "[Common]\r\nObjectName=\xCB\xEE\xEA\xE0\xEB\xFC\xED\xE0\xFF \xF1\xF2\xE0\xED\xF6"
              "\xE8\xFF\r\nWepPort=8080\r\nNegative=-5\r\n");
    EXPECT_EQ(ini.ReadString("Common", "ObjectName", ""), "Локальная станция");
    EXPECT_EQ(ini.ReadString("COMMON", "wepport", ""), "8080");
}

TEST(IniFile, WriteAndDeleteKeepTheRest) {
    TempDir dir;
    // The comment line, the unrelated section and the line of non-text bytes must all survive the
    // rewrite; the LF ends come back as CRLF because the whole file is written again.
    const auto file = dir.WriteFile("config.ini", "; settings\n[Other]\nX=1\n[Common]\nWepPort=80\n"
                                                  "ReportTime=7\n\xFF\xFE junk\n");
    ::chmod(file.c_str(), 0600);
    IniFile ini(file);
    ini.WriteString("Common", "WepPort", "81");
    ini.DeleteKey("Common", "ReportTime");
    EXPECT_EQ(TempDir::ReadFile(file),
              "; settings\r\n[Other]\r\nX=1\r\n[Common]\r\nWepPort=81\r\n\xFF\xFE junk\r\n");
    EXPECT_EQ(ini.ReadString("Common", "ReportTime", "0"), "0");
    // The file was replaced, not truncated in place: its mode stays and no temporary is left.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly one entry in the directory: the replacement left no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Eight threads each open their own IniFile on one path and add 25 keys. Each write reads, changes
// and rewrites the file, so without ordering between objects a later write could drop keys another
// thread just added. All 200 keys must read back with their values instead of 'lost'.
TEST(IniFile, ConcurrentWritersKeepEveryKey) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kKeysEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            IniFile ini(dir / "config.ini");
            for (int k = 0; k < kKeysEach; ++k)
                ini.WriteInteger("Common", "K" + std::to_string(t) + "_" + std::to_string(k),
                                 t * 1000 + k);
        });
    for (auto& t : threads)
        t.join();
    IniFile ini(dir / "config.ini");
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeysEach; ++k)
            EXPECT_EQ(
                ini.ReadString("Common", "K" + std::to_string(t) + "_" + std::to_string(k), "lost"),
                std::to_string(t * 1000 + k));
}

TEST(IniFile, FailedWritesThrowAndChangeNothing) {
    TempDir dir;
    // A "directory" that is a regular file holds even for root.
    const auto notADir = dir.WriteFile("plain", "x");
    // The parent path is a regular file, so config.ini cannot be created under it; the error
    // message must contain the full target path.
    IniFile underFile(notADir / "config.ini");
    try {
        underFile.WriteString("Common", "WepPort", "80");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((notADir / "config.ini").string()), std::string::npos)
            << e.what();
    }
    // A missing parent directory is not created, so the write throws.
    EXPECT_THROW(IniFile(dir / "missing" / "config.ini").WriteInteger("Common", "K", 1),
                 std::runtime_error);

    const auto file = dir.WriteFile("config.ini", "[Common]\nK=1\n");
    IniFile ini(file);
    // A value with a line break would start a new section; it is refused before anything is
    // written, so the file keeps its LF text byte for byte.
    EXPECT_THROW(ini.WriteString("Common", "K", "2\r\n[Evil]\r\nX=1"), std::runtime_error);
    EXPECT_EQ(TempDir::ReadFile(file), "[Common]\nK=1\n");

    // A settings file too large to rewrite whole is refused rather than cut.
    const auto big = dir.WriteFile("big.ini", std::string(kMaxIniFileSize + 1, '\n'));
    EXPECT_THROW(IniFile(big).WriteString("Common", "K", "1"), std::runtime_error);
    EXPECT_EQ(std::filesystem::file_size(big), kMaxIniFileSize + 1);
}
