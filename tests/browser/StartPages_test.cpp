// The start pages as a real browser gets them: headless Chromium loads the bare address of a
// gateway program. With the link to the Veltor server down it has to authenticate: without
// credentials the page does not load, a user sees the notice, the administrator the notice and
// the address form; the form's query, sent with the administrator's credentials, points the
// gateway at a simulated Veltor server, and with the link up the page is the applet page named
// after the site. Chromium takes the credentials from the URL (http://user:password@host/);
// it sends the request without them first and repeats it with them after the 401.
//
// The gateway runs under a file name other than Pellmar.exe: the single-instance guard then
// neither counts it nor ends it, so the test may run beside any other gateway of the machine.
// Screenshots are kept under artifacts/browser/ of the build tree.
#include "gateway/settings/Settings.h"
#include "gateway/log/Protocol.h"
#include "gateway/accounts/Accounts.h"
#include "platform/Cp1251.h"
#include "support/HttpClient.h"
#include "support/Ports.h"
#include "support/Programs.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "tools/veltor-sim/VeltorSim.h"

#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pellmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = PELLMAR_BIN_DIR;
const fs::path kChromium = "/usr/bin/chromium";
const fs::path kArtifacts = fs::path(PELLMAR_BIN_DIR).parent_path() / "artifacts" / "browser";
constexpr const char* kGatewayName = "StartPageGateway";
constexpr const char* kProbe = "browser-probe.txt";
const std::string kSiteName = "Склад №3";
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

const std::string kNoLinkNotice = "<p>Отсутствует связь с сервером \"Вельтор\"</p>";
const std::string kRetryNotice = "<p>Повторите попытку позже</p>";
const std::string kFormNotice =
    "<p>В этом поле можно ввести (если требуется) адрес другого сервера \"Вельтор\"</p>";
// The address form as Chromium serialises it.
const std::string kForm = "<form method=\"GET\" action=\"index.htm\">\n"
                          "<input type=\"text\" maxlength=\"15\" size=\"17\" name=\"ip\">\n"
                          "<input type=\"submit\" value=\"OK\">\n"
                          "</form>";
// Chromium's account of a page that stayed at 401.
constexpr const char* kAuthFailed = "net::ERR_INVALID_AUTH_CREDENTIALS";

struct BrowserRun {
    bool finished = false;
    std::string dom; // standard output: the serialised DOM
    std::string log; // standard error
};

// One headless Chromium run with a fresh profile: the DOM of url on standard output and,
// when a file is given, a screenshot of the window.
BrowserRun LoadPage(const std::string& url, const fs::path& screenshot = {}) {
    TempDir profile;
    QStringList args = {"--headless",
                        "--no-sandbox",
                        "--disable-gpu",
                        "--disable-quic",
                        "--no-first-run",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "--disable-sync",
                        "--lang=ru", // an operator's browser; the pages name no charset
                        QString::fromStdString("--user-data-dir=" + profile.Path().string()),
                        QString("--window-size=%1,%2").arg(kWidth).arg(kHeight),
                        "--dump-dom"};
    if (!screenshot.empty())
        args << QString::fromStdString("--screenshot=" + screenshot.string());
    args << QString::fromStdString(url);
    QProcess chromium;
    chromium.start(QString::fromStdString(kChromium.string()), args);
    BrowserRun run;
    run.finished = chromium.waitForStarted(30000) && chromium.waitForFinished(120000);
    if (!run.finished) {
        chromium.kill();
        chromium.waitForFinished(30000);
    }
    run.dom = chromium.readAllStandardOutput().toStdString();
    run.log = chromium.readAllStandardError().toStdString();
    return run;
}

// Dark pixels of a screenshot that has the window's size; -1 when it is no such picture.
int DarkPixels(const fs::path& png) {
    QImage image(QString::fromStdString(png.string()));
    if (image.isNull() || image.width() != kWidth || image.height() != kHeight)
        return -1;
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++dark;
    return dark;
}

class StartPagesInABrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium))
            GTEST_SKIP() << kChromium << " is missing (scripts/setup installs chromium)";
        fs::copy_file(kBin / "Pellmar.exe", dir / kGatewayName);
        if (fs::exists(kBin / "htdocs"))
            fs::copy(kBin / "htdocs", dir / "htdocs", fs::copy_options::recursive);
        fs::create_directories(dir / "htdocs");
        dir.WriteFile(std::string("htdocs/") + kProbe, "served\n");
        fs::create_directories(kArtifacts);

        webPort = FreePort();
        Settings settings(dir.Path());
        settings.WriteInteger(kWepPortKey, webPort);
        settings.Write(kReportTimeKey, "7");
        settings.Write(kObjectNameKey, kSiteName);
        settings.Write(kVeltorIPKey, "127.0.0.1");
        settings.WriteInteger(kVeltorPortKey, FreePort()); // nobody answers there
        WriteAccount(dir.Path(), "administrator,pw,1,1,1", settings.AccountKey());
        WriteAccount(dir.Path(), "bob,bobpw,0,0,0", settings.AccountKey());
    }

    void TearDown() override {
        if (gateway.state() != QProcess::NotRunning) {
            gateway.kill();
            gateway.waitForFinished(30000);
        }
    }

    void StartGateway() {
        PrepareProgram(gateway);
        gateway.start(QString::fromStdString((dir / kGatewayName).string()), {});
        ASSERT_TRUE(gateway.waitForStarted(30000));
        ASSERT_TRUE(Eventually([&] {
            return gateway.state() == QProcess::NotRunning || !HttpGet(webPort, kProbe).empty();
        }));
        ASSERT_EQ(gateway.state(), QProcess::Running) << "the gateway ended before serving";
    }

    // An interrupt ends the gateway like "Выход"; a clean end (sanitizers included) is 0.
    void StopGateway() {
        ::kill(static_cast<pid_t>(gateway.processId()), SIGINT);
        ASSERT_TRUE(gateway.waitForFinished(60000));
        EXPECT_EQ(gateway.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(gateway.exitCode(), 0);
    }

    std::string Url(const std::string& credentials = {}, const std::string& path = {}) const {
        return "http://" + (credentials.empty() ? "" : credentials + "@") +
               "127.0.0.1:" + std::to_string(webPort) + "/" + path;
    }

    // The event log lines of the directory as "kk text" (kind and text, no time), UTF-8.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::uint8_t key = Settings(dir.Path()).LogKey();
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().extension() == ".rpt") {
                const std::string content = TempDir::ReadFile(entry.path());
                for (const auto line : SplitLogLines(content, key)) {
                    const std::string plain = FromCp1251(UnscrambleLogLine(line, key));
                    if (plain.size() > 12)
                        lines.push_back(plain.substr(0, 3) + plain.substr(12));
                }
            }
        return lines;
    }

    std::size_t CountLog(const std::string& line) const {
        const auto lines = LogLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    TempDir dir;
    std::uint16_t webPort = 0;
    QProcess gateway;
};

TEST_F(StartPagesInABrowser,
       WithoutTheLinkOnlyAuthenticatedUsersSeeTheNoticeAndOnlyTheAdministratorTheForm) {
    ASSERT_NO_FATAL_FAILURE(StartGateway());

    // No credentials: the gateway's challenge, which the browser cannot answer.
    const std::string challenge = HttpGet(webPort, "");
    EXPECT_EQ(challenge.rfind("HTTP/1.1 401 ", 0), 0u) << challenge;
    EXPECT_NE(challenge.find("\r\nWWW-Authenticate: Basic realm=\"ZOK\"\r\n"), std::string::npos)
        << challenge;
    BrowserRun run = LoadPage(Url());
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.log.find(kAuthFailed), std::string::npos) << run.log;
    EXPECT_EQ(run.dom.find("<p>"), std::string::npos) << run.dom;

    // A user: the notice without the form.
    run = LoadPage(Url("bob:bobpw"));
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.dom.find(kNoLinkNotice + "\n" + kRetryNotice + "\n</body></html>"),
              std::string::npos)
        << run.dom << run.log;
    EXPECT_EQ(run.dom.find("<form"), std::string::npos) << run.dom;

    // The administrator: the notice and the address form.
    const fs::path shot = kArtifacts / "no-link-administrator.png";
    fs::remove(shot);
    run = LoadPage(Url("administrator:pw"), shot);
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.dom.find(kNoLinkNotice + "\n" + kRetryNotice + "\n" + kFormNotice + "\n" + kForm),
              std::string::npos)
        << run.dom << run.log;
    EXPECT_GT(DarkPixels(shot), 1000) << "the notices and the form are drawn: " << shot;

    // A wrong password: refused like none, with an alarm in the log.
    EXPECT_EQ(CountLog("01 С адреса 127.0.0.1 поступили неверные данные авторизации!!!"), 0u);
    run = LoadPage(Url("administrator:wrong"));
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.log.find(kAuthFailed), std::string::npos) << run.log;
    EXPECT_EQ(run.dom.find("<p>"), std::string::npos) << run.dom;
    EXPECT_EQ(CountLog("01 С адреса 127.0.0.1 поступили неверные данные авторизации!!!"), 1u);

    StopGateway();
}

TEST_F(StartPagesInABrowser, TheAdministratorsAddressFormLinksTheGatewayAndTheAppletPageFollows) {
    SimOptions options;
    options.port = 0;
    options.cameras = 1;
    options.microphones = 0;
    options.fps = 1;
    options.width = 64;
    options.height = 48;
    VeltorSim sim(options);
    sim.Start();
    // The server listens on 127.0.0.1 only: at 127.0.0.2 the link cannot come up.
    Settings(dir.Path()).Write(kVeltorIPKey, "127.0.0.2");
    Settings(dir.Path()).WriteInteger(kVeltorPortKey, sim.Port());
    ASSERT_NO_FATAL_FAILURE(StartGateway());

    // What the address form sends, with the administrator's credentials.
    BrowserRun run = LoadPage(Url("administrator:pw", "index.htm?ip=127.0.0.1"));
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(sim.WaitForConnections(1, 60s)) << "the gateway did not turn to the new address";
    ASSERT_TRUE(Eventually([&] { return CountLog("00 Связь с ПО \"Вельтор\" установлена.") == 1; }))
        << "the link did not come up";
    EXPECT_EQ(Settings(dir.Path()).Read(kVeltorIPKey), "127.0.0.1") << "the address is kept";
    EXPECT_GE(CountLog("00 С адреса 127.0.0.1 поступила команда смены IP-адреса "
                       "подключенного видеосервера \"Вельтор\"."),
              1u);

    // With the link up, anyone gets the applet page, named after the site.
    const fs::path shot = kArtifacts / "applet.png";
    fs::remove(shot);
    run = LoadPage(Url(), shot);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.dom.rfind("<html><head><title>" + kSiteName + "</title>", 0), 0u)
        << run.dom << run.log;
    EXPECT_NE(run.dom.find("<applet code=\"VeltorWeb.class\" archive=\"VeltorWeb.jar\" "
                           "width=\"100%\" height=\"100%\">\n<param name=\"Name\" value=\"" +
                           kSiteName + "\">\n</applet>"),
              std::string::npos)
        << run.dom;
    // No browser of today runs applets: the page is an empty window.
    EXPECT_GE(DarkPixels(shot), 0) << shot;

    StopGateway();
    sim.Stop();
}

} // namespace
} // namespace pellmar::test
