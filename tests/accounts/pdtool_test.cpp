// pdtool run as the operator runs it: a real process with its password on standard input.
#include "gateway/settings/Settings.h"
#include "gateway/wire/CRC32.h"
#include "gateway/log/Protocol.h"
#include "gateway/accounts/Accounts.h"
#include "platform/Cp1251.h"
#include "support/TempDir.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <filesystem>

using namespace pellmar;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    // -1 marks a process that did not exit normally, for example one that crashed.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built pdtool from PELLMAR_BIN_DIR with the input on standard input. Closing the channel
// lets the tool see the end of its input; the waits are bounded so a hung tool fails the test.
ToolRun Pdtool(const std::vector<std::string>& args, const std::string& input = {},
               bool closeInput = true) {
    QProcess process;
    QStringList arguments;
    for (const auto& arg : args)
        arguments << QString::fromStdString(arg);
    process.start(QString(PELLMAR_BIN_DIR) + "/pdtool", arguments);
    EXPECT_TRUE(process.waitForStarted(30000));
    process.write(input.data(), static_cast<qint64>(input.size()));
    if (closeInput)
        process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    ToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

std::uint32_t Checksum(std::string_view cp1251) {
    return StreamCRC32(cp1251, static_cast<std::int64_t>(cp1251.size()), 1024, 0);
}

} // namespace

TEST(Pdtool, CreatesTheFirstAdministratorAccount) {
    test::TempDir dir;
    // The trailing newline ends the password and is not part of it.
    const ToolRun run = Pdtool({"account", dir.Path().string(), "administrator"}, "Тайна-1\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("mnt.pdt"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Тайна"), std::string::npos); // the password is never echoed
    EXPECT_EQ(
        CheckLogin(dir.Path(), "administrator", Checksum(ToCp1251("Тайна-1")), kDefaultAccountKey),
        0);
    // With no settings file the default key applies, and the administrator gets rights 1,1,1.
    EXPECT_EQ(ReadAccount(dir / "mnt.pdt", kDefaultAccountKey), "Тайна-1,1,1,1");
}

TEST(Pdtool, ResetsAUserWithRightsAndTheConfiguredKey) {
    test::TempDir dir;
    // A "$" prefix is a hex form, so the key is 0x21.
    Settings(dir.Path()).Write(kAccountKeyKey, "$21");
    ASSERT_EQ(Pdtool({"account", dir.Path().string(), "bob"}, "first\r\n").exitCode, 0);
    // A bare account command gives rights 0,0,0, and "\r\n" is stripped like "\n".
    EXPECT_EQ(ReadAccount(dir / "ket3bob.pdt", 0x21), "first,0,0,0");
    const ToolRun run = Pdtool({"account", dir.Path().string(), "bob", "1", "0", "15"}, "second");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadAccount(dir / "ket3bob.pdt", 0x21), "second,1,0,15");
    EXPECT_EQ(CheckLogin(dir.Path(), "bob", Checksum("second"), 0x21), 0);
    // The checksum under the default key fails, which shows the file really uses the configured
    // key.
    EXPECT_EQ(CheckLogin(dir.Path(), "bob", Checksum("second"), kDefaultAccountKey), -1);
}

TEST(Pdtool, PasswordKeepsTheRightsAndMakesOnlyTheAdministratorAnew) {
    test::TempDir dir;
    const std::string d = dir.Path().string();
    ASSERT_EQ(Pdtool({"account", d, "bob", "5", "0", "200"}, "old\n").exitCode, 0);
    ToolRun run = Pdtool({"password", d, "bob"}, "новый\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadAccount(dir / "ket3bob.pdt", kDefaultAccountKey), "новый,5,0,200");

    // Without an account: the administrator's is made (rights 1 1 1), anybody else's is not.
    run = Pdtool({"password", d, "administrator"}, "admin-pw\n");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadAccount(dir / "mnt.pdt", kDefaultAccountKey), "admin-pw,1,1,1");
    run = Pdtool({"password", d, "eve"}, "pw\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no account"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "ket3eve.pdt"));
}

TEST(Pdtool, CheckTellsWhetherAPasswordIsTheUsers) {
    test::TempDir dir;
    const std::string d = dir.Path().string();
    // The "0x33" key form is accepted too.
    Settings(dir.Path()).Write(kAccountKeyKey, "0x33");
    ASSERT_EQ(Pdtool({"account", d, "administrator"}, "Тайна-1\n").exitCode, 0);
    const struct {
        std::string user, input;
        int exitCode;
    } cases[] = {
        {"administrator", "Тайна-1\n", 0}, {"administrator", "Тайна-1\r\n", 0},
        {"administrator", "Тайна-2\n", 1}, {"administrator", "\n", 1},
        {"bob", "Тайна-1\n", 1},  // no account
        {"administrator", "", 1}, // no password at all
    };
    for (const auto& c : cases) {
        const ToolRun run = Pdtool({"check", d, c.user}, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.user << " " << c.input << run.err;
        // Checked for every case, whatever the outcome.
        EXPECT_EQ(run.out.find("Тайна"), std::string::npos);
    }
}

TEST(Pdtool, RefusesBadUsageAndWritesNothing) {
    test::TempDir dir;
    const std::string d = dir.Path().string();
    const std::vector<std::vector<std::string>> usages = {
        {},
        {"frobnicate"},
        {"account"},
        {"account", d},
        {"account", d, "bob", "1"},
        {"account", d, "../x"},
        {"account", d, "a/b"},
        {"account", d, ""},
        {"account", d, "bob", "x", "0", "0"},
        {"account", d, "bob", "256", "0", "0"},
        {"account", d, "bob", "-1", "0", "0"},
        {"account", d, "a,b"},
        {"password", d},
        {"password", d, "bob", "1", "1", "1"},
        {"password", d, "../x"},
        {"check", d},
        {"check", d, "a/b"},
        {"log"},
        {"log", "a.rpt", d, "extra"},
    };
    for (const auto& args : usages) {
        const ToolRun run = Pdtool(args, "pw\n");
        // Every misuse gives exit code 2 and a usage text on standard error.
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args[0]) << " " << args.size();
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
    // A comma in the password would break the record format, so it counts as misuse.
    EXPECT_EQ(Pdtool({"account", d, "bob"}, "pass,word\n").exitCode, 2);
    // Not one of the refused runs left a file behind.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(Pdtool, ReportsFailures) {
    test::TempDir dir;
    // Empty input gives no password, a missing directory cannot take the file, and a missing log
    // file is named in the error. All of these exit 1, unlike misuse.
    EXPECT_EQ(Pdtool({"account", dir.Path().string(), "bob"}, "").exitCode, 1); // no password
    EXPECT_EQ(Pdtool({"account", (dir / "missing").string(), "bob"}, "pw\n").exitCode, 1);
    EXPECT_FALSE(fs::exists(dir / "ket3bob.pdt"));
    const ToolRun run = Pdtool({"log", (dir / "20240101.rpt").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("20240101.rpt"), std::string::npos);
}

TEST(Pdtool, PrintsALogFileUnscrambled) {
    test::TempDir dir;
    test::TempDir other;
    Settings(other.Path()).Write(kLogKeyKey, "77");
    // A fixed clock gives every entry the same time and names the day's file.
    ManualClock clock({2024, 3, 5, 9, 5, 3});
    // The same three entries are written under the default key and under key 77, which the
    // settings of the other directory hold.
    for (auto [path, key] : {std::pair{dir.Path(), kDefaultLogKey}, {other.Path(), 77}}) {
        Protocol log(path, clock, static_cast<std::uint8_t>(key));
        log.WriteProtocol(Protocol::kEvent, "Старт программы, версия 1.0.0.1.");
        log.WriteProtocol(Protocol::kAlarm, "С адреса 10.0.0.7 поступили неверные данные ®©");
        log.WriteProtocol(Protocol::kEvent, "");
    }
    // One line per entry: a two-digit kind (00 event, 01 alarm), the time and the text, including
    // an empty one.
    const std::string expected = "00 09:05:03 Старт программы, версия 1.0.0.1.\n"
                                 "01 09:05:03 С адреса 10.0.0.7 поступили неверные данные ®©\n"
                                 "00 09:05:03 \n";
    ToolRun run = Pdtool({"log", (dir / "20240305.rpt").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    // The key comes from config.ini of the program directory, by default the file's own.
    run = Pdtool({"log", (other / "20240305.rpt").string()});
    EXPECT_EQ(run.out, expected);
    run = Pdtool({"log", (other / "20240305.rpt").string(), dir.Path().string()});
    // The settings directory given holds no key, so the default key is wrong for this file. The
    // output differs, but the run still succeeds.
    EXPECT_NE(run.out, expected);
    EXPECT_EQ(run.exitCode, 0);
}
