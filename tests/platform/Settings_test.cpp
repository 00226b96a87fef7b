/*
 * Tests Settings, which reads and writes keys of section Common in config.ini under a given
 * directory. Each known key has a default when it is missing. The scrambling keys AccountKey and
 * LogKey accept decimal, '$' hex or '0x' hex from 0 to 255 and fall back to their defaults
 * otherwise. LogToJournal is off only for a value that reads as zero.
 */
#include "gateway/settings/Settings.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

using namespace pellmar;
using pellmar::test::TempDir;

TEST(Settings, DefaultsWithoutAFile) {
    TempDir dir;
    const Settings settings(dir.Path());
    EXPECT_EQ(settings.Read(kWepPortKey), "80");
    EXPECT_EQ(settings.Read(kObjectNameKey), "Локальная станция");
    EXPECT_EQ(settings.Read(kVeltorIPKey), "127.0.0.1");
    EXPECT_EQ(settings.Read(kVeltorPortKey), "1132");
    EXPECT_EQ(settings.Read(kReportTimeKey), "0");
    // A caller can pass its own default, which here replaces the built-in 0 for ReportTime.
    EXPECT_EQ(settings.Read(kReportTimeKey, kDialogDefaultReportTime), "7");
    EXPECT_EQ(settings.Read(kListenAddressKey), "0.0.0.0"); // every IPv4 address
    EXPECT_EQ(settings.Read(kHostNamesKey), "");
    EXPECT_EQ(settings.Read(kTrustedProxyKey), "");
    EXPECT_EQ(settings.Read("Unknown"), "");
    EXPECT_EQ(settings.AccountKey(), 0x5C);
    EXPECT_EQ(settings.LogKey(), 0xA3);
    EXPECT_FALSE(std::filesystem::exists(dir / "config.ini"));
}

TEST(Settings, WritesSectionCommonOfConfigIni) {
    TempDir dir;
    Settings settings(dir.Path());
    settings.WriteInteger(kWepPortKey, 8080);
    settings.Write(kObjectNameKey, "Склад №2");
    settings.WriteInteger(kReportTimeKey, 7);
    // Deleting after writing leaves no ReportTime line, so it reads as the default 0 and the file
    // holds only the two other keys.
    settings.Delete(kReportTimeKey);
    EXPECT_EQ(Settings(dir.Path()).Read(kWepPortKey), "8080");
    EXPECT_EQ(Settings(dir.Path()).Read(kObjectNameKey), "Склад №2");
    EXPECT_EQ(Settings(dir.Path()).Read(kReportTimeKey), "0");
    EXPECT_EQ(TempDir::ReadFile(dir / "config.ini"),
              "[Common]\r\nWepPort=8080\r\nObjectName=\xD1\xEA\xEB\xE0\xE4 \xB9"
              "2\r\n");
}

TEST(Settings, ScramblingKeysFallBackWhenInvalid) {
    struct Case {
        const char* text;
        std::uint8_t account;
    } cases[] = {
        {"17", 17},    {"0", 0},     {"255", 255},  {"$FF", 255}, {"0x10", 16},
        {"256", 0x5C}, {"-1", 0x5C}, {"abc", 0x5C}, {"", 0x5C},   {"12abc", 0x5C},
    };
    TempDir dir;
    Settings settings(dir.Path());
    // Each case overwrites AccountKey. '256' and '-1' are out of range and '12abc' has trailing
    // junk, so, like non-numbers and empty text, they give the default.
    for (const auto& c : cases) {
        settings.Write(kAccountKeyKey, c.text);
        EXPECT_EQ(settings.AccountKey(), c.account) << "'" << c.text << "'";
    }
    settings.Write(kLogKeyKey, "0x01");
    EXPECT_EQ(settings.LogKey(), 1);
    settings.Write(kLogKeyKey, "999");
    EXPECT_EQ(settings.LogKey(), kDefaultLogKey);
}

TEST(Settings, JournalCopyIsOffOnlyForZero) {
    TempDir dir;
    Settings settings(dir.Path());
    EXPECT_TRUE(settings.LogToJournal()) << "on without the key";
    const struct {
        const char* text;
        bool on;
    } cases[] = {{"0", false}, {" 0", false}, {"$0", false}, {"1", true},
                 {"-1", true}, {"", true},    {"no", true},  {"off", true}};
    // ' 0' and '$0' count as zero as well, so leading blanks and '$' hex are accepted; empty text
    // and words leave the copy on.
    for (const auto& c : cases) {
        settings.Write(kLogToJournalKey, c.text);
        EXPECT_EQ(settings.LogToJournal(), c.on) << "'" << c.text << "'";
    }
}
