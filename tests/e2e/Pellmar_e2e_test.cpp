// The gateway as a program: Pellmar.exe started from a temporary program directory serves a
// file of its htdocs over HTTP, a second start of the same file name ends at once, and the end
// of the desktop session (SIGTERM) or an interrupt (SIGINT) ends it in order, as its event log
// shows. One Pellmar.exe at a time, always ended by the test.
#include "GatewayProcessHelpers.h"
#include "platform/AppCheck.h"
#include "platform/FileVersion.h"
#include "support/Programs.h"
#include "support/TempDir.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kProgram = "Pellmar.exe";

class PellmarProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WaitAlone())
            GTEST_SKIP() << "another Pellmar.exe keeps running on this machine";
        const fs::path bin = PELLMAR_BIN_DIR;
        fs::copy_file(bin / kProgram, dir / kProgram);
        webPort = PrepareProgramDir(dir);
    }

    void TearDown() override {
        for (auto* p : {&gateway, &second})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(30000);
            }
    }

    void Start(QProcess& process) {
        PrepareProgram(process);
        process.start(QString::fromStdString((dir / kProgram).string()), {});
        ASSERT_TRUE(process.waitForStarted(30000));
    }

    // Another gateway on this machine (someone else's test run) makes ours end at once.
    static bool WaitAlone() {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (CountInstances(kProgram) > 0) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(200ms);
        }
        return true;
    }

    // Starts the gateway and waits until it serves. Other test runs on this machine may start
    // or end gateways at any moment (the restart helper's tests end every Pellmar.exe): a
    // start that ended before it served is tried again a few times.
    bool StartServing() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!WaitAlone())
                return false;
            Start(gateway);
            if (WaitListening())
                return true;
            gateway.waitForFinished(30000);
            std::fprintf(stderr, "Pellmar.exe ended before serving (status %d, code %d)\n",
                         int(gateway.exitStatus()), gateway.exitCode());
            for (const auto& entry : fs::directory_iterator(dir.Path()))
                if (entry.path().extension() == ".rpt")
                    fs::remove(entry.path());
        }
        return false;
    }

    // Waits until the web service answers; false when the program ended first.
    bool WaitListening() {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < until) {
            if (gateway.state() == QProcess::NotRunning)
                return false;
            if (!HttpGet(webPort, "e2e.txt").empty())
                return true;
            gateway.waitForFinished(100);
        }
        return false;
    }

    std::string Banner() {
        const auto v = ReadFileVersion(dir / kProgram);
        EXPECT_TRUE(v);
        return v ? BannerText(*v) : std::string();
    }

    TempDir dir;
    std::uint16_t webPort = 0;
    QProcess gateway;
    QProcess second;
};

TEST_F(PellmarProgram, ServesHtdocsRefusesASecondStartAndEndsWithTheSession) {
    ASSERT_TRUE(StartServing());

    const std::string answer = HttpGet(webPort, "e2e.txt");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nserved by the gateway\n"), std::string::npos) << answer;

    // The same file name again: it ends at once, silently, and the first goes on.
    Start(second);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(gateway.state(), QProcess::Running);
    EXPECT_FALSE(HttpGet(webPort, "e2e.txt").empty());

    // The desktop session ends.
    ::kill(static_cast<pid_t>(gateway.processId()), SIGTERM);
    ASSERT_TRUE(gateway.waitForFinished(60000));
    EXPECT_EQ(gateway.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gateway.exitCode(), 0);

    const std::vector<std::string> expected = {
        Banner(),
        "Windows уведомила приложение о своем завершении.",
        "Завершение работы программы вследствии завершения Windows.",
        "Завершение работы программы.",
    };
    EXPECT_EQ(LogTexts(dir.Path()), expected);
    EXPECT_TRUE(HttpGet(webPort, "e2e.txt").empty()); // nothing listens any more
}

TEST_F(PellmarProgram, AnInterruptEndsLikeExit) {
    ASSERT_TRUE(StartServing());
    ::kill(static_cast<pid_t>(gateway.processId()), SIGINT);
    ASSERT_TRUE(gateway.waitForFinished(60000));
    EXPECT_EQ(gateway.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gateway.exitCode(), 0);
    const std::vector<std::string> expected = {Banner(), "Завершение работы программы."};
    EXPECT_EQ(LogTexts(dir.Path()), expected);
}

} // namespace
} // namespace pellmar::test
