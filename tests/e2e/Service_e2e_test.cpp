// The gateway run as a systemd service would run it, with a stand-in for the manager
// (ServiceHelpers.h) in a pid namespace of its own: READY only once the web service listens,
// the watchdog fed, STOPPING at the orderly end, the event log in clear text on the journal's
// stream, and the administrator's Restart and a remote update, after which the manager, not a
// helper, starts the gateway again: never a second copy, and after an update the new version.
#include "GatewayProcessHelpers.h"
#include "ServiceHelpers.h"
#include "gateway/accounts/Accounts.h"
#include "gateway/settings/Settings.h"
#include "platform/FileVersion.h"
#include "support/NotifySocket.h"
#include "support/TempDir.h"
#include "support/VersionStamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = PELLMAR_BIN_DIR;
constexpr FileVersionInfo kRunningVersion{1, 0, 0, 1};
constexpr FileVersionInfo kNewerVersion{1, 0, 0, 2};
constexpr const char* kPassword = "pw";
constexpr const char* kProbe = "e2e.txt";
constexpr std::chrono::microseconds kWatchdog = 400ms;

std::size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

class ServiceGateway : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NamespacedGateway::Possible())
            GTEST_SKIP() << "no pid namespace on this machine; the restart helper and the "
                            "updater would end every gateway";
        WriteStampedCopy(kBin / "Pellmar.exe", dir / "Pellmar.exe", kRunningVersion);
        for (const char* helper : {"Tamblo.exe", "Quendal.exe"})
            fs::copy_file(kBin / helper, dir / helper);
        webPort = PrepareProgramDir(dir);
        WriteAccount(dir.Path(), std::string(kAdministratorName) + "," + kPassword + ",1,1,1",
                     Settings(dir.Path()).AccountKey());
    }

    void TearDown() override {
        EXPECT_EQ(readyTooEarly, 0) << "READY=1 came before the web service answered";
    }

    // On READY=1 the web service must answer at that very moment (only the gateways notify).
    void CheckOnArrival(const NotifySocket::Message& message) {
        if (message.text == "READY=1" && HttpGet(webPort, kProbe).empty())
            ++readyTooEarly;
    }

    // The next notification; empty when none came in time.
    std::string NextNotification() {
        const auto message = notify.Next(60s);
        return message ? message->text : std::string();
    }
    // Waits for the notification `text`, skipping watchdog pings (and counting them).
    bool WaitForNotification(const std::string& text) {
        for (std::string got; !(got = NextNotification()).empty();) {
            if (got == "WATCHDOG=1")
                ++pings;
            if (got == text)
                return true;
            if (got != "WATCHDOG=1")
                ADD_FAILURE() << "unexpected notification " << got << " while waiting for " << text;
        }
        return false;
    }

    void LogInAsAdministrator() {
        const std::string answer =
            HttpGet(webPort, "AuthorizationRequest", {"Login: administrator", PassLine(kPassword)});
        ASSERT_TRUE(HasHeaderLine(answer, "isAdmin:true")) << answer;
    }

    void StopAndCheck() {
        EXPECT_TRUE(manager.Stop()) << "the service did not stop\n" << manager.Journal();
        const std::string journal = manager.Journal();
        EXPECT_EQ(journal.find("Sanitizer"), std::string::npos) << journal;
        EXPECT_EQ(journal.find("runtime error"), std::string::npos) << journal;
    }

    TempDir dir;
    TempDir work; // the notification socket and the test's own files
    std::atomic<std::uint16_t> webPort{0};
    std::atomic<int> readyTooEarly{0};
    NotifySocket notify{work / "notify", [this](const auto& m) { CheckOnArrival(m); }};
    FakeServiceManager manager{dir.Path(), notify, kWatchdog};
    int pings = 0;
};

TEST_F(ServiceGateway, ReadyWhenListeningWatchdogFedStoppingAtTheEndLogInTheJournal) {
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(WaitForNotification("READY=1")) << manager.Journal();
    while (pings < 3)
        ASSERT_TRUE(WaitForNotification("WATCHDOG=1")) << "the watchdog is not fed";
    ASSERT_NO_FATAL_FAILURE(LogInAsAdministrator());

    StopAndCheck();
    EXPECT_TRUE(WaitForNotification("STOPPING=1"));
    EXPECT_EQ(manager.Record(),
              (std::vector<std::string>{"start 1", "exit 1 0", "empty 1 none", "stopped"}));

    // The journal has every event in clear text with its priority; the daily file keeps them
    // scrambled as ever.
    const std::string journal = manager.Journal();
    const std::vector<std::string> lines = {
        "<6>" + BannerText(kRunningVersion),
        "<6>С адреса 127.0.0.1 в систему вошел пользователь под именем administrator.",
        "<6>Завершение работы программы вследствии завершения Windows.",
        "<6>Завершение работы программы."};
    for (const auto& line : lines)
        EXPECT_NE(journal.find(line + "\n"), std::string::npos) << line << "\n" << journal;
    const auto texts = LogTexts(dir.Path());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), BannerText(kRunningVersion));
    EXPECT_EQ(texts.back(), "Завершение работы программы.");
}

TEST_F(ServiceGateway, JournalCopyCanBeTurnedOff) {
    Settings(dir.Path()).Write(kLogToJournalKey, "0");
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(WaitForNotification("READY=1")) << manager.Journal();
    StopAndCheck();
    EXPECT_EQ(manager.Journal().find("<6>"), std::string::npos) << manager.Journal();
    EXPECT_EQ(LogTexts(dir.Path()).front(), BannerText(kRunningVersion)) << "the file is kept";
}

TEST_F(ServiceGateway, RestartLeavesTheNewStartToTheServiceManager) {
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(WaitForNotification("READY=1")) << manager.Journal();
    const auto first = manager.Running();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(LogInAsAdministrator());

    HttpGet(webPort, "Restart"); // the answer may or may not leave before the gateway ends
    // The helper ends the gateway (SIGKILL); the manager starts the next one.
    ASSERT_TRUE(manager.WaitForRecord("start 2")) << manager.Journal();
    ASSERT_TRUE(WaitForNotification("READY=1")) << manager.Journal();
    const auto second = manager.Running();
    ASSERT_EQ(second.size(), 1u) << "one gateway, started by the manager alone";
    EXPECT_NE(second, first);
    EXPECT_TRUE(Eventually([&] { return manager.Running("Tamblo.exe").empty(); }));
    const auto record = manager.Record();
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 2),
              (std::vector<std::string>{"start 1", "exit 1 137"}));
    EXPECT_EQ(Count(record, "start "), 2u);
    EXPECT_EQ(Count(record, "sigkill"), 0u);
    const std::string journal = manager.Journal();
    EXPECT_NE(journal.find("Tamblo: the service manager starts the gateway again"),
              std::string::npos)
        << journal;

    StopAndCheck();
    EXPECT_EQ(Count(manager.Record(), "start "), 2u) << "no gateway started behind the manager";
    const std::vector<std::string> expected = {
        BannerText(kRunningVersion),
        "С адреса 127.0.0.1 в систему вошел пользователь под именем administrator.",
        "С адреса 127.0.0.1 поступила команда перезагрузки программы.",
        BannerText(kRunningVersion),
    };
    const auto texts = LogTexts(dir.Path());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4), expected);
}

TEST_F(ServiceGateway, UpdateIsInPlaceBeforeTheServiceManagerStartsTheGatewayAgain) {
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(WaitForNotification("READY=1")) << manager.Journal();
    ASSERT_NO_FATAL_FAILURE(LogInAsAdministrator());

    const fs::path newer = work / "Pellmar.exe";
    WriteStampedCopy(kBin / "Pellmar.exe", newer, kNewerVersion);
    std::string answer = HttpPost(webPort, "update", {"Update: Server"}, TempDir::ReadFile(newer));
    ASSERT_TRUE(HasStatus(answer, 200)) << answer.substr(0, 200);
    ASSERT_TRUE(fs::exists(dir / "Pellmar.exe~"));
    answer = HttpPost(webPort, "update", {"Update: Complete"}, "");
    EXPECT_TRUE(HasStatus(answer, 200)) << answer;

    // The gateway ends in order after handing over; the manager waits for the updater before
    // it starts the next gateway, which is the new version.
    ASSERT_TRUE(manager.WaitForRecord("start 2")) << manager.Journal();
    ASSERT_TRUE(WaitForNotification("STOPPING=1"));
    ASSERT_TRUE(WaitForNotification("READY=1")) << manager.Journal();
    const auto record = manager.Record();
    EXPECT_EQ(std::vector<std::string>(record.begin(), record.begin() + 2),
              (std::vector<std::string>{"start 1", "exit 1 0"}));
    EXPECT_NE(std::find(record.begin(), record.end(), "empty 1 none"), record.end())
        << "the gateway started again before the update was in place";
    EXPECT_EQ(Count(record, "sigkill"), 0u);
    EXPECT_EQ(ReadFileVersion(dir / "Pellmar.exe"), kNewerVersion);
    EXPECT_EQ(manager.Running().size(), 1u);
    const std::string journal = manager.Journal();
    EXPECT_NE(journal.find("Quendal: 1 file(s) replaced, 0 failed"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Quendal: the service manager starts the gateway again"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find("<6>" + BannerText(kNewerVersion)), std::string::npos) << journal;

    StopAndCheck();
    EXPECT_EQ(Count(manager.Record(), "start "), 2u) << "no gateway started behind the manager";
}

} // namespace
} // namespace pellmar::test
