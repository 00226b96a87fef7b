// The administrator's remote care of a running gateway, end to end with the real programs:
// the restart through Tamblo.exe, the hand-over of a newer gateway to Quendal.exe, and files
// for the Veltor server forwarded as one update bundle. Every scenario runs its programs in a
// pid namespace of its own, because the helpers end gateways by name; the event log of the
// program directory tells what each gateway did.
#include "GatewayProcessHelpers.h"
#include "gateway/settings/Settings.h"
#include "gateway/accounts/Accounts.h"
#include "platform/FileVersion.h"
#include "support/TempDir.h"
#include "support/VersionStamp.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kBin = PELLMAR_BIN_DIR;
constexpr FileVersionInfo kRunningVersion{1, 0, 0, 1};
constexpr FileVersionInfo kNewerVersion{1, 0, 0, 2};
constexpr const char* kPassword = "pw";
constexpr const char* kProbe = "e2e.txt";
// Both helpers wait about a second: Tamblo sleeps 1000 ms, the gateway's restart mode is a
// 1000 ms timer, which as a coarse timer may fire up to 5 % early.
constexpr auto kAboutASecond = 900ms;

const std::string kLoginLine =
    "С адреса 127.0.0.1 в систему вошел пользователь под именем administrator.";
const std::string kEndLine = "Завершение работы программы.";

std::size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

class AdministeredGateway : public ::testing::Test {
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

    // Starts the namespace with the gateway; its pid once it serves, 0 when it does not.
    pid_t StartGateway(NamespacedGateway::Parent parent = NamespacedGateway::Parent::Reaps) {
        if (!gateway.Start(parent))
            return 0;
        const pid_t pid = gateway.WaitServing(webPort, kProbe);
        // The banner follows the web service's start: a login before it would be logged first.
        Eventually([&] {
            const auto lines = LogTexts(dir.Path());
            return !lines.empty() && lines.back() == BannerText(kRunningVersion);
        });
        return pid;
    }

    void LogInAsAdministrator() {
        const std::string answer =
            HttpGet(webPort, "AuthorizationRequest", {"Login: administrator", PassLine(kPassword)});
        ASSERT_TRUE(HasHeaderLine(answer, "isAdmin:true")) << answer;
    }

    std::vector<std::string> WaitForLog(std::size_t lines) {
        Eventually([&] { return LogTexts(dir.Path()).size() >= lines; });
        return LogTexts(dir.Path());
    }

    // Ends the last gateway in order; no program of the namespace reported a fault.
    void StopAndCheckOutput() {
        EXPECT_TRUE(gateway.Stop()) << "the gateway did not end on an interrupt";
        const std::string output = gateway.ErrorOutput();
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    }

    TempDir dir;
    TempDir work; // files of the test itself, outside the program directory
    std::uint16_t webPort = 0;
    NamespacedGateway gateway{dir.Path()};
};

TEST_F(AdministeredGateway, RestartEndsTheGatewayAndTheHelperStartsItAgain) {
    const pid_t first = StartGateway();
    ASSERT_NE(first, 0) << gateway.ErrorOutput();
    ASSERT_NO_FATAL_FAILURE(LogInAsAdministrator());

    const auto sent = Clock::now();
    // The answer may or may not leave before the helper ends the gateway.
    HttpGet(webPort, "Restart");
    // A new gateway serves alone: the first one has been ended.
    ASSERT_NE(gateway.WaitServing(webPort, kProbe, first), 0) << "no gateway serves again\n"
                                                              << gateway.ErrorOutput();
    EXPECT_GE(Clock::now() - sent, kAboutASecond) << "the helper pauses before the new start";
    EXPECT_TRUE(Eventually([&] { return gateway.Running("Tamblo.exe").empty(); }))
        << "the helper did not end";

    // The first gateway was ended from outside: no end line before the new banner.
    const std::vector<std::string> expected = {
        BannerText(kRunningVersion),
        kLoginLine,
        "С адреса 127.0.0.1 поступила команда перезагрузки программы.",
        BannerText(kRunningVersion),
    };
    EXPECT_EQ(WaitForLog(expected.size()), expected);

    // The new gateway is a whole one: it ends in order like the first would have.
    StopAndCheckOutput();
    auto ended = expected;
    ended.push_back(kEndLine);
    EXPECT_EQ(LogTexts(dir.Path()), ended);
}

TEST_F(AdministeredGateway, RestartSucceedsWhileTheEndedGatewayIsNotYetReaped) {
    // The first gateway's parent never reaps it: once the helper has ended it, it stays in
    // the process table as a zombie, still under its name. It runs no more, so the new
    // gateway must not take it for a running one and end itself.
    const pid_t first = StartGateway(NamespacedGateway::Parent::NeverReaps);
    ASSERT_NE(first, 0) << gateway.ErrorOutput();
    ASSERT_NO_FATAL_FAILURE(LogInAsAdministrator());
    HttpGet(webPort, "Restart");
    EXPECT_NE(gateway.WaitServing(webPort, kProbe, first), 0)
        << "no gateway serves after the restart\n"
        << gateway.ErrorOutput();
    StopAndCheckOutput();
}

TEST_F(AdministeredGateway, UpdateHandsOverToTheUpdaterWhichStartsTheNewerGateway) {
    const pid_t first = StartGateway();
    ASSERT_NE(first, 0) << gateway.ErrorOutput();
    ASSERT_NO_FATAL_FAILURE(LogInAsAdministrator());

    const fs::path newer = work / "Pellmar.exe";
    WriteStampedCopy(kBin / "Pellmar.exe", newer, kNewerVersion);
    const std::string newerBytes = TempDir::ReadFile(newer);
    std::string answer = HttpPost(webPort, "update", {"Update: Server"}, newerBytes);
    ASSERT_TRUE(HasStatus(answer, 200)) << answer.substr(0, 200);
    ASSERT_TRUE(fs::exists(dir / "Pellmar.exe~")) << "a newer gateway is kept for the updater";
    EXPECT_EQ(fs::file_size(dir / "Pellmar.exe~"), newerBytes.size());

    const auto sent = Clock::now();
    answer = HttpPost(webPort, "update", {"Update: Complete"}, "");
    EXPECT_TRUE(HasStatus(answer, 200)) << "the answer comes before the gateway ends\n" << answer;
    ASSERT_TRUE(Eventually([&] {
        const auto running = gateway.Running();
        return std::count(running.begin(), running.end(), first) == 0;
    })) << "the gateway did not end after the update";
    EXPECT_GE(Clock::now() - sent, kAboutASecond) << "the gateway ends about a second later";

    const pid_t second = gateway.WaitServing(webPort, kProbe, first);
    ASSERT_NE(second, 0) << "the updater started no gateway\n" << gateway.ErrorOutput();
    const auto installed = ReadFileVersion(dir / "Pellmar.exe");
    ASSERT_TRUE(installed);
    EXPECT_EQ(BannerText(*installed), BannerText(kNewerVersion));
    EXPECT_FALSE(fs::exists(dir / "Pellmar.exe~"));
    EXPECT_TRUE(Eventually([&] { return gateway.Running("Quendal.exe").empty(); }))
        << "the updater did not end";
    EXPECT_NE(gateway.ErrorOutput().find("Quendal: 1 file(s) replaced, 0 failed"),
              std::string::npos)
        << gateway.ErrorOutput();

    // The old gateway ended in order; the new one writes the new version in its banner.
    const std::vector<std::string> expected = {
        BannerText(kRunningVersion),
        kLoginLine,
        "С адреса 127.0.0.1 поступила команда обновления сервера.",
        "С адреса 127.0.0.1 поступило уведомление о завершении обновления.",
        kEndLine,
        BannerText(kNewerVersion),
    };
    EXPECT_EQ(WaitForLog(expected.size()), expected);
    StopAndCheckOutput();
}

TEST_F(AdministeredGateway, VeltorFilesReachTheServerAsOneBundleInThreeChunks) {
    SimOptions options;
    options.port = 0;
    options.cameras = 1;
    options.microphones = 0;
    options.fps = 1;
    options.width = 64;
    options.height = 48;
    VeltorSim sim(options);
    sim.Start();
    Settings(dir.Path()).WriteInteger(kVeltorPortKey, sim.Port());

    ASSERT_NE(StartGateway(), 0) << gateway.ErrorOutput();
    // Chunks given to a link that is down are dropped: wait until the gateway has seen its
    // link come up.
    const std::string linkUp = "Связь с ПО \"Вельтор\" установлена.";
    ASSERT_TRUE(Eventually([&] { return Count(LogTexts(dir.Path()), linkUp) == 1; }))
        << gateway.ErrorOutput();
    ASSERT_NO_FATAL_FAILURE(LogInAsAdministrator());

    const std::vector<std::pair<std::string, std::size_t>> files = {{"abcde", 150000},
                                                                    {"abcdef", 60000}};
    for (const auto& [name, size] : files) {
        const std::string content(size, static_cast<char>('0' + name.size()));
        const std::string answer =
            HttpPost(webPort, "updateVeltor", {"FileName: " + name}, content);
        ASSERT_TRUE(HasStatus(answer, 200)) << answer;
        EXPECT_EQ(fs::file_size(dir / "VeltorUpdate" / name), size);
    }
    const std::string answer = HttpPost(webPort, "updateVeltor", {"Update: Complete"}, "");
    EXPECT_TRUE(HasStatus(answer, 200)) << answer;

    ASSERT_TRUE(Eventually([&] { return !sim.Bundles().empty(); }))
        << "no bundle reached the server";
    const auto bundles = sim.Bundles();
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles[0].error, "");
    std::vector<std::pair<std::string, std::size_t>> received;
    for (const auto& file : bundles[0].files)
        received.emplace_back(file.name, file.size);
    std::sort(received.begin(), received.end()); // directory order is the file system's
    EXPECT_EQ(received, files);

    // 4 + (4 + 5 + 4 + 150000) + (4 + 6 + 4 + 60000) = 210031 bytes in chunks of 100000.
    std::vector<std::vector<std::pair<std::string, std::int64_t>>> chunks;
    std::vector<std::uint16_t> commands;
    for (const auto& request : sim.Requests())
        if (request.command >= 13 && request.command <= 15) {
            commands.push_back(request.command);
            chunks.push_back(request.fields);
        }
    ASSERT_EQ(commands, (std::vector<std::uint16_t>{13, 14, 15}));
    using Fields = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(chunks[0], (Fields{{"chunkCount", 3}, {"chunkSize", 100000}}));
    EXPECT_EQ(chunks[1], (Fields{{"chunkSize", 100000}}));
    EXPECT_EQ(chunks[2], (Fields{{"chunkSize", 10031}}));
    EXPECT_FALSE(fs::exists(dir / "VeltorUpdate")) << "the collected files are gone";

    EXPECT_EQ(Count(LogTexts(dir.Path()),
                    "С адреса 127.0.0.1 поступила команда обновления ПО \"Вельтор\"."),
              3u);
    StopAndCheckOutput();
    sim.Stop();
}

} // namespace
} // namespace pellmar::test
