/*
 * Tests the daily protocol log. Each WriteProtocol appends one line to the file YYYYMMDD.rpt for
 * the clock's date. A line holds a two-digit kind in clear, then the time and text XORed with a
 * one-byte key, then CR LF. The fixture gives each test a temporary directory and a ManualClock at
 * 2024-03-05 09:05:03, so names and times are predictable. Further tests cover logging turned off,
 * the purge of old files on a day's first line, lines lost when the directory is unusable,
 * concurrent writers, the clear journal copy, and the helpers that parse file names and split or
 * unscramble stored lines.
 */
#include "gateway/log/Protocol.h"

#include "platform/Cp1251.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

using namespace pellmar;
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kKey = 0xA3;

class ProtocolTest : public ::testing::Test {
protected:
    std::string Read(const std::string& name) const { return test::TempDir::ReadFile(dir / name); }
    void Touch(const std::string& name) const { temp.WriteFile(name, "x"); }
    // All entries are listed, directories included, so a test sees both what was created and what
    // was purged.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    test::TempDir temp;
    // This member is initialised after temp because members are built in declaration order;
    // swapping the two would read an unconstructed TempDir.
    fs::path dir = temp.Path();
    ManualClock clock{{2024, 3, 5, 9, 5, 3}};
};

} // namespace

TEST_F(ProtocolTest, WritesTheLineByteForByte) {
    Protocol log(dir, clock, kKey);
    log.WriteProtocol(Protocol::kEvent, "abc");
    // The kind and its space stay in clear; only the time and the text after them are scrambled.
    std::string expected = "00 ";
    for (char c : std::string("09:05:03 abc"))
        expected += static_cast<char>(static_cast<std::uint8_t>(c) ^ kKey);
    expected += "\r\n";
    EXPECT_EQ(Read("20240305.rpt"), expected);
    // The total is 3 bytes for the kind prefix, 12 for "09:05:03 abc" and 2 for CR LF.
    EXPECT_EQ(expected.size(), 3u + 12u + 2u);
}

TEST_F(ProtocolTest, KindsTextsAndTheirStoredForms) {
    Protocol log(dir, clock, kKey);
    log.WriteProtocol(Protocol::kAlarm, "связь потеряна");
    log.WriteProtocol(Protocol::kEvent, "");
    // A kind above 99 is stored as 99, as lines[2] shows.
    log.WriteProtocol(150, "kind too large");
    // CR, LF and tab each become a space, which is why the expected text reads "two  lines and a
    // tab".
    log.WriteProtocol(7, "two\r\nlines\tand a tab");
    const std::string content = Read("20240305.rpt");
    const auto lines = SplitLogLines(content, kKey);
    ASSERT_EQ(lines.size(), 4u);
    // The text is converted to cp1251 before it is scrambled, so the expected form uses ToCp1251.
    EXPECT_EQ(UnscrambleLogLine(lines[0], kKey), "01 09:05:03 " + ToCp1251("связь потеряна"));
    EXPECT_EQ(UnscrambleLogLine(lines[1], kKey), "00 09:05:03 ");
    EXPECT_EQ(UnscrambleLogLine(lines[2], kKey), "99 09:05:03 kind too large");
    // An event is one line however its text arrives.
    EXPECT_EQ(UnscrambleLogLine(lines[3], kKey), "07 09:05:03 two  lines and a tab");
}

TEST_F(ProtocolTest, LoggingOffCreatesAndDeletesNothing) {
    Touch("20000101.rpt");
    Protocol log(dir, clock, kKey);
    // While disabled, a write neither creates today's file nor purges the file dated 2000.
    log.SetEnabled(false);
    log.WriteProtocol(0, "lost");
    EXPECT_EQ(Files(), (std::set<std::string>{"20000101.rpt"}));
    log.SetEnabled(true);
    // Once enabled again, the first line creates today's file and purges the 2000 file under the
    // retention in force.
    log.WriteProtocol(0, "kept");
    EXPECT_EQ(Files(), (std::set<std::string>{"20240305.rpt"}));
}

TEST_F(ProtocolTest, FirstLineOfTheDayPurgesByTheRetention) {
    // Files are dated 1 to 9 May 2024. With today 10 May and 7 days kept, those from the 4th on
    // survive, along with today's new file and the future-dated one.
    for (int day = 1; day <= 9; ++day)
        Touch("2024050" + std::to_string(day) + ".rpt");
    Touch("20231231.rpt");
    Touch("20240511.rpt"); // dated after today (a clock that was wrong): stays
    clock.Set({2024, 5, 10, 8, 0, 0});
    Protocol log(dir, clock, kKey);
    log.SetKeepDays(7);
    log.WriteProtocol(0, "first of the day");
    EXPECT_EQ(Files(), (std::set<std::string>{"20240504.rpt", "20240505.rpt", "20240506.rpt",
                                              "20240507.rpt", "20240508.rpt", "20240509.rpt",
                                              "20240510.rpt", "20240511.rpt"}));
    // Later lines of the same day purge nothing, whatever the retention says now.
    log.SetKeepDays(1);
    // The purge ran with 10 May's first line, and a keep of 1 day would remove more, yet the count
    // stays at 8.
    log.WriteProtocol(0, "second");
    EXPECT_EQ(Files().size(), 8u);
}

TEST_F(ProtocolTest, RetentionBoundaryAndNonPositiveDays) {
    Touch("20240503.rpt");
    Touch("20240509.rpt");
    Touch("20240511.rpt");
    clock.Set({2024, 5, 10, 0, 0, 0}); // exactly midnight: a difference equal to 7 keeps
    Protocol log(dir, clock, kKey);
    log.SetKeepDays(7);
    // At 10 May 00:00 the 3 May file is exactly 7 days old, equal to the retention, so it stays.
    log.WriteProtocol(0, "midnight");
    EXPECT_TRUE(fs::exists(dir / "20240503.rpt"));
    clock.Set({2024, 5, 11, 0, 0, 1});
    fs::remove(dir / "20240511.rpt");
    // With zero days kept, the first line of 11 May removes every dated file before today,
    // including 3 and 9 May, and leaves only the new 11 May file.
    log.SetKeepDays(0);
    log.WriteProtocol(0, "zero days");
    EXPECT_EQ(Files(), (std::set<std::string>{"20240511.rpt"}));
}

TEST_F(ProtocolTest, ForeignNamesNeitherStopTheWriteNorThePurge) {
    // These names are not exactly eight valid date digits plus a lowercase .rpt (month 13, seven
    // digits, a suffix, letters, upper case, another extension), so the purge leaves them.
    for (const char* name : {"notes.rpt", "20241345.rpt", "2024050.rpt", "20200101-copy.rpt",
                             "abcdefgh.rpt", ".rpt", "20200101.RPT", "20200101.txt"})
        Touch(name);
    Touch("20200101.rpt");
    fs::create_directory(dir / "20200102.rpt"); // not a file: stays
    clock.Set({2024, 5, 10, 8, 0, 0});
    Protocol log(dir, clock, kKey);
    log.WriteProtocol(0, "written");
    const auto files = Files();
    // The one well-formed old name is purged even with the foreign names around it.
    EXPECT_FALSE(files.count("20200101.rpt"));
    for (const char* name :
         {"notes.rpt", "20241345.rpt", "2024050.rpt", "20200101-copy.rpt", "abcdefgh.rpt", ".rpt",
          "20200101.RPT", "20200101.txt", "20200102.rpt", "20240510.rpt"})
        EXPECT_TRUE(files.count(name)) << name;
}

TEST_F(ProtocolTest, ALineThatCannotBeWrittenIsLostQuietly) {
    Touch("plainfile");
    // A path under a regular file cannot be a directory, so the write fails, and WriteProtocol
    // must not throw.
    Protocol log(dir / "plainfile" / "sub", clock, kKey);
    EXPECT_NO_THROW(log.WriteProtocol(0, "nowhere"));
    Protocol missing(dir / "no-such-dir", clock, kKey);
    EXPECT_NO_THROW(missing.WriteProtocol(1, "nowhere"));
    // A missing directory is not created by a write.
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
}

TEST_F(ProtocolTest, MidnightStartsANewFileAndLeavesTheOldOne) {
    clock.Set({2024, 3, 5, 23, 59, 59});
    Protocol log(dir, clock, kKey);
    log.WriteProtocol(0, "late");
    const std::string before = Read("20240305.rpt");
    // One second later it is past midnight: the next line goes to the new date's file and the
    // earlier file keeps its bytes.
    clock.Set({2024, 3, 6, 0, 0, 0});
    log.WriteProtocol(0, "early");
    EXPECT_EQ(Read("20240305.rpt"), before);
    EXPECT_EQ(UnscrambleLogLine(SplitLogLines(Read("20240306.rpt"), kKey).at(0), kKey),
              "00 00:00:00 early");
}

TEST_F(ProtocolTest, ConcurrentWritersNeitherMixNorLoseLines) {
    Protocol log(dir, clock, kKey);
    // Eight threads write 500 lines each, and the even threads use kind 0 while the odd ones use
    // kind 1.
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.WriteProtocol(t % 2, "поток " + std::to_string(t) + " строка " +
                                             std::to_string(i) + " ®©конец");
        });
    for (auto& thread : threads)
        thread.join();
    const std::string content = Read("20240305.rpt");
    const auto lines = SplitLogLines(content, kKey);
    // Exactly 4000 lines shows none was lost or merged, and interleaved bytes would also break the
    // checks below.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> seen;
    for (auto line : lines) {
        const std::string plain = FromCp1251(UnscrambleLogLine(line, kKey));
        // Characters 2 to 11 are the space, the time and the space that follow the two-digit kind.
        ASSERT_EQ(plain.substr(0, 12).substr(2), " 09:05:03 ") << plain;
        ASSERT_TRUE(plain.ends_with(" ®©конец")) << plain;
        // What follows the 12-character prefix names the thread and line, so 4000 distinct values
        // show every line arrived once.
        seen.insert(plain.substr(12));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// The journal's copy: clear text with the syslog priority of the kind, the daily file byte
// for byte as without the copy, nothing while logging is off.
TEST_F(ProtocolTest, JournalCopyIsClearTextBesideTheUnchangedFile) {
    // The pipe's read end collects what the journal copy writes; the write end is closed before
    // reading, so read stops at end of stream.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    test::TempDir plainDir;
    Protocol withCopy(dir, clock, kKey);
    Protocol withoutCopy(plainDir.Path(), clock, kKey);
    // Only withCopy gets the descriptor, while withoutCopy writes the same lines to another
    // directory for the byte comparison below.
    withCopy.SetJournalCopy(pipeFds[1]);
    for (Protocol* log : {&withCopy, &withoutCopy}) {
        log->WriteProtocol(Protocol::kEvent, "Старт программы, версия 1.0.0.1.");
        log->WriteProtocol(Protocol::kAlarm, "Связь с ПО \"Вельтор\" потеряна");
        log->WriteProtocol(7, "two\r\nlines");
    }
    withCopy.SetEnabled(false);
    withCopy.WriteProtocol(Protocol::kEvent, "logging is off");
    withCopy.SetEnabled(true);
    // A descriptor of -1 turns the copy off, so "only in the file" never reaches the pipe.
    withCopy.SetJournalCopy(-1);
    withCopy.WriteProtocol(Protocol::kEvent, "only in the file");
    withoutCopy.WriteProtocol(Protocol::kEvent, "only in the file");
    ::close(pipeFds[1]);

    std::string copied;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        copied.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // Each copied line is UTF-8 clear text with <6> for kEvent and kind 7 and <4> for kAlarm. CR
    // LF becomes two spaces and a single LF ends the line.
    EXPECT_EQ(copied, "<6>Старт программы, версия 1.0.0.1.\n"
                      "<4>Связь с ПО \"Вельтор\" потеряна\n"
                      "<6>two  lines\n");
    // Both files hold the same four lines, so equal bytes show the copy left the file unchanged.
    EXPECT_EQ(Read("20240305.rpt"), test::TempDir::ReadFile(plainDir / "20240305.rpt"));
}

TEST(ProtocolFileDate, ReadsOnlyEightDigitDates) {
    using namespace std::chrono;
    // A date comes back only for exactly eight digits forming a valid date, alone or followed by
    // .rpt.
    EXPECT_EQ(ProtocolFileDate("20240305.rpt"), year{2024} / March / 5);
    EXPECT_EQ(ProtocolFileDate("20240229.rpt"), year{2024} / February / 29);
    EXPECT_EQ(ProtocolFileDate("19991231"), year{1999} / December / 31);
    // There is no 29 February in 2023 and no day 00, so those names fail just as the malformed
    // ones do.
    for (const char* name :
         {"20241345.rpt", "20230229.rpt", "20240300.rpt", "2024030.rpt", "", "notes.rpt",
          "2024-03-05.rpt", "20240305.rpt.bak", "+2024030.rpt", "20240305x.rpt"})
        EXPECT_EQ(ProtocolFileDate(name), std::nullopt) << name;
}

TEST(LogLines, SplitOnlyAtRealLineEnds) {
    // cp1251 0xAE 0xA9 ("®©") scramble with 0xA3 to CR LF inside the body.
    std::string content;
    for (const char* text : {"®©", "a®©00 b", ""}) {
        std::string body = "03:04:05 " + ToCp1251(text);
        for (char& c : body)
            c = static_cast<char>(static_cast<std::uint8_t>(c) ^ kKey);
        content += "00 " + body + "\r\n";
    }
    content += "01 \x93\x90\x99"; // a file cut inside the time of its last line ("03:")
    const auto lines = SplitLogLines(content, kKey);
    // There are four lines: the CR LF bytes that scrambling produced inside the bodies are not
    // line ends, and the cut last line still counts.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(FromCp1251(UnscrambleLogLine(lines[0], kKey)), "00 03:04:05 ®©");
    EXPECT_EQ(FromCp1251(UnscrambleLogLine(lines[1], kKey)), "00 03:04:05 a®©00 b");
    EXPECT_EQ(UnscrambleLogLine(lines[2], kKey), "00 03:04:05 ");
    EXPECT_EQ(UnscrambleLogLine(lines[3], kKey), "01 03:");
    EXPECT_TRUE(SplitLogLines("", kKey).empty());
    // An input too short to hold the kind prefix comes back unchanged.
    EXPECT_EQ(UnscrambleLogLine("0", kKey), "0");
}
