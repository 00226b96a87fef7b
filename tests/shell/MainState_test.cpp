// The main state without a window: start-up from the settings, the start and stop buttons,
// the timers, the session end and the orderly end, the main window's port for connection
// threads, and the autostart box.
#include "ShellTestHelpers.h"

#include "gateway/settings/Settings.h"
#include "platform/FileVersion.h"
#include "platform/ProgramDir.h"
#include "platform/ToInt.h"

#include <QSignalSpy>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pellmar::test {
namespace {

using ::testing::ElementsAre;

// Fixture for tests that build a MainState over a fresh temporary program directory and a manual
// clock set to kTestNow. Make and FormCreate are separate steps, so a test can attach signal spies
// or write settings before start-up runs.
class MainStateTest : public ::testing::Test {
protected:
    // A main state over the temporary program directory; FormCreate not yet run.
    MainState& Make() {
        // Replaces any earlier state. TestOptions ties the new one to this fixture's directory and
        // clock.
        state = std::make_unique<MainState>(TestOptions(dir, clock));
        return *state;
    }
    // The settings are written before FormCreate because start-up reads them. Writing them
    // afterwards would not change what start-up did.
    MainState& Create(const std::map<std::string, std::string>& settings) {
        WriteSettings(dir.Path(), settings);
        Make().FormCreate();
        return *state;
    }
    std::string Setting(std::string_view key) { return Settings(dir.Path()).Read(key, "<none>"); }

    // Destroys the state before the fixture's members go, while its directory still exists.
    void TearDown() override { state.reset(); }

    TempDir dir;
    ManualClock clock{kTestNow};
    // Declared after dir and clock, so even without TearDown it would be destroyed before them.
    std::unique_ptr<MainState> state;
};

// Settings and fields hold ports as decimal text, so tests compare against this form.
std::string Port(std::uint16_t port) {
    return std::to_string(port);
}

TEST_F(MainStateTest, StartUpFillsTheFieldsStartsTheServiceAndWritesTheBanner) {
    // A port nothing listens on now, so the service's own listener can take it.
    const std::uint16_t port = FreePort();
    std::filesystem::create_directories(dir / "htdocs");
    dir.WriteFile("htdocs/robots.txt", "User-agent: *\r\n");
    // ReportTime 7 switches logging on and sets the log's keep days to 7, as checked below.
    auto& s = Create({{"WepPort", Port(port)}, {"ReportTime", "7"}});

    const MainFields& f = s.Fields();
    EXPECT_EQ(f.PortNumberField, Port(port));
    // Keys that are missing read as their defaults.
    EXPECT_EQ(f.ObjectNameField, "Локальная станция");
    EXPECT_EQ(f.VeltorAddress, "127.0.0.1");
    EXPECT_EQ(f.VeltorPort, "1132");
    EXPECT_TRUE(s.Log().Enabled());
    EXPECT_EQ(s.Log().KeepDays(), 7);

    // The look of a running service, and a real listener behind it serving htdocs.
    EXPECT_FALSE(f.WebFieldsEnabled);
    EXPECT_FALSE(f.ServerStartEnabled);
    EXPECT_TRUE(f.ServerStopEnabled);
    EXPECT_TRUE(s.WebListening());
    // The options are spelled out in full. The request may wait up to 30 seconds for the answer.
    const std::string answer = HttpGet(
        port, "robots.txt", {},
        {.from = {}, .halfClose = false, .limit = std::chrono::seconds(30), .runEvents = true});
    // rfind at position 0 is a prefix test: the answer must begin with the 200 status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("User-agent: *"), std::string::npos);

    // No Pellmar.exe in the directory: no version information.
    EXPECT_THAT(LogTexts(dir.Path()), ElementsAre("Старт программы, версия 0.0.0.0."));
    // Start-up writes no settings of its own.
    EXPECT_EQ(Setting("WepPort"), Port(port));
    // The field shows the default name, but the key stays absent on disk: defaults are not written
    // back.
    EXPECT_EQ(Setting("ObjectName"), "<none>");
}

TEST_F(MainStateTest, TheBannerCarriesTheFileVersionOfPellmarExe) {
    // The test program is stamped like the gateway; a copy of it plays Pellmar.exe.
    const auto self = ProgramFile();
    const auto expected = ReadFileVersion(self);
    ASSERT_TRUE(expected);
    std::filesystem::copy_file(self, dir / "Pellmar.exe");
    // The four parts are joined with points, for example 1.2.3.4.
    const std::string text =
        std::to_string(expected->major) + "." + std::to_string(expected->minor) + "." +
        std::to_string(expected->release) + "." + std::to_string(expected->build);
    EXPECT_EQ(BannerVersion(dir.Path()), text);

    // ReportTime 3 turns logging on, so the banner is written and can be read.
    Create({{"WepPort", Port(FreePort())}, {"ReportTime", "3"}});
    EXPECT_THAT(LogTexts(dir.Path()), ElementsAre("Старт программы, версия " + text + "."));
}

TEST_F(MainStateTest, ReportTimeThatIsNotAPositiveCountLeavesLoggingOff) {
    // nullptr stands for a settings file with no ReportTime line at all.
    for (const char* reportTime :
         std::initializer_list<const char*>{"0", "-3", "abc", "", nullptr}) {
        // SCOPED_TRACE cannot take a null pointer, so the missing key is named in words.
        SCOPED_TRACE(reportTime ? reportTime : "missing");
        // Each case gets its own directory, so a log written by an earlier case cannot be read
        // here.
        TempDir other;
        std::map<std::string, std::string> keys{{"WepPort", Port(FreePort())}};
        if (reportTime)
            keys["ReportTime"] = reportTime;
        WriteSettings(other.Path(), keys);
        MainState s(TestOptions(other, clock));
        s.FormCreate();
        EXPECT_FALSE(s.Log().Enabled());
        // With logging off, the web service still starts.
        EXPECT_TRUE(s.WebListening());
        // FormDestroy is called explicitly because ending is when the end line would be written.
        s.FormDestroy();
        // Neither the banner nor the end line: no log file at all.
        EXPECT_TRUE(ReadLog(other.Path()).empty());
    }
}

TEST_F(MainStateTest, APortOutOfRangeOrNotANumberLeavesTheServiceStoppedWithoutError) {
    // 70000 and 65536 lie above the 16-bit port range, -1 is negative, and "abc" and "" are not
    // numbers.
    for (const char* wepPort : {"70000", "65536", "-1", "abc", ""}) {
        SCOPED_TRACE(wepPort);
        TempDir other;
        WriteSettings(other.Path(), {{"WepPort", wepPort}, {"ReportTime", "7"}});
        MainState s(TestOptions(other, clock));
        // The spy is attached before FormCreate so that any error raised during start-up would be
        // counted.
        QSignalSpy errors(&s, &MainState::errorRaised);
        s.FormCreate();
        EXPECT_FALSE(s.WebListening());
        EXPECT_TRUE(s.Fields().ServerStartEnabled);
        EXPECT_FALSE(s.Fields().ServerStopEnabled);
        EXPECT_TRUE(s.Fields().WebFieldsEnabled);
        // A bad port is silent: no error box, only the stopped look.
        EXPECT_EQ(errors.count(), 0);
        // Start-up went on to the end.
        EXPECT_THAT(LogTexts(other.Path()), ElementsAre("Старт программы, версия 0.0.0.0."));
    }
}

TEST_F(MainStateTest, AStartUpThatCannotListenShowsTheErrorAndWritesNoBanner) {
    // Holds a port open, so the service's listen on it fails.
    Listener taken;
    // The state is built before the settings are written. This still works because only FormCreate
    // reads them.
    Make();
    QSignalSpy errors(state.get(), &MainState::errorRaised);
    WriteSettings(dir.Path(), {{"WepPort", Port(taken.Port())}, {"ReportTime", "7"}});
    state->FormCreate();
    ASSERT_EQ(errors.count(), 1);
    EXPECT_FALSE(errors.at(0).at(0).toString().isEmpty());
    EXPECT_FALSE(state->WebListening());
    EXPECT_TRUE(state->Fields().ServerStartEnabled);
    EXPECT_TRUE(state->Fields().WebFieldsEnabled);
    // Unlike a bad port number, a failed listen stops start-up before the banner, so the log stays
    // empty.
    EXPECT_TRUE(ReadLog(dir.Path()).empty());
}

// ListenAddress chooses where the web service listens (every IPv4 address when it is
// missing), HostNames the names it answers to; both are read when the gateway starts.
TEST_F(MainStateTest, ListenAddressAndHostNamesComeFromTheSettings) {
    std::filesystem::create_directories(dir / "htdocs");
    dir.WriteFile("htdocs/probe.txt", "served");
    // The status line of a GET to the loopback address of `from`'s family; empty when
    // nothing listens there.
    const auto served = [](std::uint16_t port, const std::string& from,
                           const std::string& host = "127.0.0.1") -> std::string {
        try {
            // Any runtime_error from the exchange, a refused connection included, reads as an
            // empty status line.
            return StatusLine(Exchange(
                port, "GET /probe.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n", {.from = from}));
        } catch (const std::runtime_error&) {
            return "";
        }
    };
    // `reached` are source addresses that must be served. `unreached` are those whose connection
    // must fail.
    const struct {
        const char* listen; // nullptr: no ListenAddress line
        std::vector<std::string> reached, unreached;
    } cases[] = {
        {nullptr, {"127.0.0.1", "127.0.0.2"}, {"::1"}},
        {"127.0.0.1", {"127.0.0.1", "127.0.0.2"}, {"::1"}},
        {"::1", {"::1"}, {"127.0.0.1"}},
        {"::", {"::1", "127.0.0.1", "127.0.0.2"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen ? c.listen : "(missing)");
        // A new port for each case, since the previous case's MainState has just closed its
        // listener.
        const std::uint16_t port = FreePort();
        std::map<std::string, std::string> settings{{"WepPort", Port(port)},
                                                    {"HostNames", "gw.example"}};
        if (c.listen)
            settings["ListenAddress"] = c.listen;
        WriteSettings(dir.Path(), settings);
        MainStateOptions options = TestOptions(dir, clock);
        // bindAddress is cleared so that only the settings choose where to listen in these cases.
        options.bindAddress.clear();
        MainState s(std::move(options));
        s.FormCreate();
        ASSERT_TRUE(s.WebListening());
        for (const auto& from : c.reached) {
            EXPECT_EQ(served(port, from), "HTTP/1.1 200 OK") << from;
            EXPECT_EQ(served(port, from, "gw.example"), "HTTP/1.1 200 OK") << from;
            // A Host that is neither listed in HostNames nor the loopback literal gets 421 rather
            // than the page.
            EXPECT_EQ(served(port, from, "evil.example"), "HTTP/1.1 421 Misdirected Request")
                << from;
        }
        for (const auto& from : c.unreached)
            EXPECT_EQ(served(port, from), "") << from;
    }
    // An address it cannot listen on is the operator's to see; the service stays stopped.
    WriteSettings(dir.Path(), {{"WepPort", Port(FreePort())}, {"ListenAddress", "gateway"}});
    MainStateOptions options = TestOptions(dir, clock);
    options.bindAddress.clear();
    MainState s(std::move(options));
    QSignalSpy errors(&s, &MainState::errorRaised);
    s.FormCreate();
    ASSERT_EQ(errors.count(), 1);
    EXPECT_NE(errors.at(0).at(0).toString().indexOf("gateway"), -1);
    EXPECT_FALSE(s.WebListening());
}

TEST_F(MainStateTest, TheLinkIsTriedOnlyForAUsableAddressAndPort) {
    struct Case {
        const char* address;
        const char* port;
        bool attempt;
    };
    // Plays the remote peer. Only the last case connects to it.
    Listener veltor;
    const std::string veltorPort = Port(veltor.Port());
    // The cases are: an octet over 255, only three octets, an empty octet, a port over 65535, and
    // a port that is not a number. Only the last pair is usable.
    const Case cases[] = {
        {"300.1.1.1", veltorPort.c_str(), false},
        {"192.168.1", veltorPort.c_str(), false},
        {"1..2.3", veltorPort.c_str(), false},
        {"127.0.0.1", "70000", false},
        {"127.0.0.1", "abc", false},
        {"127.0.0.1", veltorPort.c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + c.port);
        TempDir other;
        // WepPort 70000 keeps the web service stopped, so only the link is exercised.
        WriteSettings(other.Path(),
                      {{"WepPort", "70000"}, {"VeltorIP", c.address}, {"VeltorPort", c.port}});
        MainState s(TestOptions(other, clock));
        s.FormCreate();
        // The link is tried at most once at start-up, and only for a dotted quad with a port in
        // range.
        EXPECT_EQ(s.Link()->ConnectAttempts(), c.attempt ? 1u : 0u);
        EXPECT_EQ(s.Link()->ConnectPending(), c.attempt);
        if (c.attempt) {
            EXPECT_TRUE(EventuallyWithEvents([&] { return s.Link()->IsUp(); }));
        }
    }
}

// The window's words for each state the link reports, whatever the order; the window is
// told only of a change.
TEST(LinkWords, EachStateShowsItsCaptionAndFieldStateAndOnlyAChangeIsTold) {
    struct Step {
        LinkState state;
        const char* caption;
        bool fieldsEnabled;
        bool changed;
    };
    // Connecting and Down share the caption "Установить связь". Only a move between Up and a state
    // that is not Up counts as a change. For example Up then Up is false, but Up then Connecting
    // is true. The first three steps report no change because fresh fields already show the not-Up
    // look.
    const Step steps[] = {
        {LinkState::Connecting, "Установить связь", true, false},
        {LinkState::Down, "Установить связь", true, false},
        {LinkState::Connecting, "Установить связь", true, false},
        {LinkState::Up, "Разорвать связь", false, true},
        {LinkState::Up, "Разорвать связь", false, false},
        {LinkState::Down, "Установить связь", true, true},
        {LinkState::Up, "Разорвать связь", false, true},
        {LinkState::Connecting, "Установить связь", true, true},
    };
    // Fresh fields: the starting point of the step sequence.
    MainFields fields;
    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(step++);
        // ShowLinkState returns whether the fields were altered, which decides whether the window
        // is told.
        EXPECT_EQ(ShowLinkState(fields, s.state), s.changed);
        EXPECT_EQ(fields.SocketStateButtonCaption, s.caption);
        EXPECT_EQ(fields.LinkFieldsEnabled, s.fieldsEnabled);
    }
}

TEST_F(MainStateTest, TheLinkOpensToTheFieldsAndItsStateIsShownInTheWindowsFields) {
    Listener veltor; // accepts into its backlog: enough for the link to come up
    auto& s = Create(
        {{"WepPort", "70000"}, {"VeltorIP", "127.0.0.1"}, {"VeltorPort", Port(veltor.Port())}});
    // Attached after start-up, so it counts only changes caused by the link.
    QSignalSpy changed(&s, &MainState::fieldsChanged);
    ASSERT_TRUE(EventuallyWithEvents([&] { return s.Link()->IsUp(); }));
    EXPECT_EQ(s.Link()->Port(), veltor.Port());
    EXPECT_EQ(s.Fields().SocketStateButtonCaption, "Разорвать связь");
    EXPECT_FALSE(s.Fields().LinkFieldsEnabled);
    // Coming up changes the fields once, whatever intermediate states the link passed through.
    EXPECT_EQ(changed.count(), 1);

    // While the link is up, the button closes it.
    s.SocketStateButtonClick(); // closed by the operator
    EXPECT_EQ(s.Fields().SocketStateButtonCaption, "Установить связь");
    EXPECT_TRUE(s.Fields().LinkFieldsEnabled);
    EXPECT_EQ(changed.count(), 2);

    // The button opens to what the fields hold now.
    Listener other;
    // While the link is down its fields are enabled. The next click reads the port from them.
    s.Fields().VeltorPort = Port(other.Port());
    s.SocketStateButtonClick();
    ASSERT_TRUE(EventuallyWithEvents([&] { return s.Link()->IsUp(); }));
    EXPECT_EQ(s.Link()->Port(), other.Port());
    EXPECT_EQ(s.Fields().SocketStateButtonCaption, "Разорвать связь");
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(MainStateTest, StartAndStopFollowThePortField) {
    // WepPort 70000 leaves the service stopped at start-up, so the start button is what opens it.
    auto& s = Create({{"WepPort", "70000"}, {"ObjectName", "Склад"}});
    ASSERT_FALSE(s.WebListening());

    const std::uint16_t first = FreePort();
    s.Fields().PortNumberField = Port(first);
    s.Fields().ObjectNameField = "Склад 2";
    // A successful start writes both the port and the object name to the settings.
    s.ServerStartButtonClick();
    EXPECT_TRUE(s.WebListening());
    EXPECT_TRUE(CanConnect(first));
    EXPECT_FALSE(s.Fields().ServerStartEnabled);
    EXPECT_FALSE(s.Fields().WebFieldsEnabled);
    EXPECT_TRUE(s.Fields().ServerStopEnabled);
    EXPECT_EQ(Setting("WepPort"), Port(first));
    EXPECT_EQ(Setting("ObjectName"), "Склад 2");

    s.ServerStopButtonClick();
    EXPECT_FALSE(s.WebListening());
    // After stopping, the port no longer accepts connections, not just the flag.
    EXPECT_FALSE(CanConnect(first));
    EXPECT_TRUE(s.Fields().ServerStartEnabled);
    EXPECT_TRUE(s.Fields().WebFieldsEnabled);
    EXPECT_FALSE(s.Fields().ServerStopEnabled);

    // Stop, change the port, start: the new port listens and is kept.
    const std::uint16_t second = FreePort();
    s.Fields().PortNumberField = Port(second);
    s.ServerStartButtonClick();
    EXPECT_TRUE(CanConnect(second));
    EXPECT_EQ(Setting("WepPort"), Port(second));
}

TEST_F(MainStateTest, APortOf70000IsNotStartedButTheSettingsAreWrittenWithThePreviousPort) {
    const std::uint16_t port = FreePort();
    // A free port, so the service starts listening here and its port is in the settings.
    auto& s = Create({{"WepPort", Port(port)}});
    s.ServerStopButtonClick();
    s.Fields().PortNumberField = "70000";
    s.Fields().ObjectNameField = "Пост 1";
    // The port 70000 is not started and raises no exception. The object name is still saved, and
    // WepPort keeps the last good port.
    s.ServerStartButtonClick();
    EXPECT_FALSE(s.WebListening());
    EXPECT_TRUE(s.Fields().ServerStartEnabled);
    EXPECT_EQ(Setting("WepPort"), Port(port));
    EXPECT_EQ(Setting("ObjectName"), "Пост 1");
}

TEST_F(MainStateTest, AnEmptyOrNonNumericPortFieldFailsAndWritesNothing) {
    auto& s = Create({{"WepPort", "70000"}});
    // The config file's bytes before the attempt, to show the failed starts left it untouched.
    const std::string before = TempDir::ReadFile(dir / "config.ini");
    for (const char* text : {"", "12a"}) {
        s.Fields().PortNumberField = text;
        // A port text that does not convert makes the click itself throw, and the caller sees it.
        EXPECT_THROW(s.ServerStartButtonClick(), ConvertError);
        EXPECT_FALSE(s.WebListening());
        EXPECT_EQ(TempDir::ReadFile(dir / "config.ini"), before);
    }
}

TEST_F(MainStateTest, APortInUseFailsTheStartAndWritesNothing) {
    Listener taken;
    auto& s = Create({{"WepPort", "70000"}});
    const std::string before = TempDir::ReadFile(dir / "config.ini");
    s.Fields().PortNumberField = Port(taken.Port());
    // A port already taken makes the click throw too, and nothing is saved.
    EXPECT_THROW(s.ServerStartButtonClick(), std::runtime_error);
    EXPECT_FALSE(s.WebListening());
    EXPECT_TRUE(s.Fields().ServerStartEnabled);
    EXPECT_TRUE(s.Fields().WebFieldsEnabled);
    EXPECT_EQ(TempDir::ReadFile(dir / "config.ini"), before);
}

TEST_F(MainStateTest, StopLogsOneLeavingLinePerUserAndEmptiesEveryTable) {
    auto& s = Create({{"WepPort", Port(FreePort())}, {"ReportTime", "7"}});
    s.Connections().AddConnection("10.0.0.1", "administrator");
    s.Connections().AddConnection("10.0.0.2", "ivanov");
    s.Connections().AddConnection("10.0.0.3", "petrov");
    s.Tables().AddCamUser(11, 1);
    s.Tables().AddArchiveUser(500, 12, 2, 0);
    s.Tables().AddSoundUser(13, 1);
    s.Tables().AddProtocolUser(600, 14, 0);

    s.ServerStopButtonClick();
    const auto texts = LogTexts(dir.Path());
    // The banner plus one leaving line for each of the three connections.
    ASSERT_EQ(texts.size(), 4u);
    // The last entry leaves first.
    EXPECT_NE(texts[1].find("10.0.0.3"), std::string::npos);
    EXPECT_NE(texts[2].find("10.0.0.2"), std::string::npos);
    EXPECT_NE(texts[3].find("10.0.0.1"), std::string::npos);
    EXPECT_TRUE(s.Connections().Snapshot().empty());
    EXPECT_TRUE(s.Tables().CamUsers.Snapshot().empty());
    EXPECT_TRUE(s.Tables().ArchiveUsers.Snapshot().empty());
    EXPECT_TRUE(s.Tables().SoundUsers.Snapshot().empty());
    EXPECT_TRUE(s.Tables().ProtocolUsers.Snapshot().empty());
}

TEST_F(MainStateTest, TheSessionEndWritesItsLinesThenTheEndLineInOrder) {
    auto& s = Create({{"WepPort", Port(FreePort())}, {"ReportTime", "7"}});
    QSignalSpy quit(&s, &MainState::quitRequested);
    QSignalSpy tray(&s, &MainState::trayIconWanted);
    // QueryEndSession agrees to end. EndSession then asks the application to quit exactly once.
    EXPECT_TRUE(s.QueryEndSession());
    s.EndSession();
    EXPECT_EQ(quit.count(), 1);
    s.FormDestroy();
    EXPECT_FALSE(s.WebListening());
    ASSERT_GE(tray.count(), 1);
    // The last tray signal asks for the icon to be removed.
    EXPECT_FALSE(tray.last().at(0).toBool());
    EXPECT_THAT(LogTexts(dir.Path()),
                ElementsAre("Старт программы, версия 0.0.0.0.",
                            "Windows уведомила приложение о своем завершении.",
                            "Завершение работы программы вследствии завершения Windows.",
                            "Завершение работы программы."));
}

TEST_F(MainStateTest, EndingWhileTheLinkIsUpLogsTheLossBeforeTheEndLine) {
    Listener veltor; // accepts into its backlog: enough for the link to come up
    auto& s = Create({{"WepPort", "70000"},
                      {"ReportTime", "7"},
                      {"VeltorIP", "127.0.0.1"},
                      {"VeltorPort", Port(veltor.Port())}});
    ASSERT_TRUE(EventuallyWithEvents([&] { return s.Link()->IsUp(); }));
    s.FormDestroy();
    // Ending drops the link object. Its loss is logged before the end line, as checked next.
    EXPECT_EQ(s.Link(), nullptr);
    EXPECT_THAT(LogTexts(dir.Path()),
                ElementsAre("Старт программы, версия 0.0.0.0.",
                            "Связь с ПО \"Вельтор\" установлена.",
                            "Связь с ПО \"Вельтор\" потеряна!!!", "Завершение работы программы."));
}

TEST_F(MainStateTest, PollingTimerRunsWhileThereAreViewersOrListeners) {
    auto& s = Create({{"WepPort", "70000"}});
    // Starting the timer puts it in polling mode with a 20 ms interval.
    s.StartPollingTimer();
    EXPECT_TRUE(s.TagTimer().isActive());
    EXPECT_EQ(s.TagTimerTag(), kPollingTag);
    EXPECT_EQ(s.TagTimer().interval(), 20);

    s.Tables().AddCamUser(5, 1);
    // A direct call stands in for a tick. With a camera viewer present, the timer keeps running.
    s.TagTimerTimer();
    EXPECT_TRUE(s.TagTimer().isActive());
    s.Tables().RemoveCamUsers(5);
    // A sound listener alone also keeps it running.
    s.Tables().AddSoundUser(6, 2);
    s.TagTimerTimer();
    EXPECT_TRUE(s.TagTimer().isActive());
    s.Tables().RemoveSoundUsers(6);
    // Nobody left: the next tick (here, the timer's own) stops it.
    EXPECT_TRUE(EventuallyWithEvents([&] { return !s.TagTimer().isActive(); }));
}

TEST_F(MainStateTest, RestartModeRemovesTheTrayIconStartsTheUpdaterAndEnds) {
    // The updater: a script of the program directory that leaves a mark.
    const auto marker = dir / "updater-ran";
    // A shell script under the updater's name. It creates the marker file when run.
    const auto updater =
        dir.WriteFile("Quendal.exe", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // Owner read, write and execute, so the script can be started.
    std::filesystem::permissions(updater, std::filesystem::perms::owner_all);

    auto& s = Create({{"WepPort", "70000"}});
    QSignalSpy tray(&s, &MainState::trayIconWanted);
    QSignalSpy quit(&s, &MainState::quitRequested);
    s.StartPollingTimer();
    // The polling timer that is running now switches to restart mode.
    s.EnterRestartMode(); // the running timer switches its mode
    EXPECT_EQ(s.TagTimerTag(), kRestartTag);
    EXPECT_TRUE(EventuallyWithEvents([&] { return quit.count() == 1; }));
    // When restart mode ends, the timer is stopped.
    EXPECT_FALSE(s.TagTimer().isActive());
    // Exactly one tray signal is emitted, asking for the icon to be removed.
    ASSERT_EQ(tray.count(), 1);
    EXPECT_FALSE(tray.at(0).at(0).toBool());
    // The updater runs as a separate process, so its marker appears only after some time.
    EXPECT_TRUE(EventuallyWithEvents([&] { return std::filesystem::exists(marker); }));
}

TEST_F(MainStateTest, ArchiveTimerStopsWhenAConnectionThreadRemovesTheLastSession) {
    auto& s = Create({{"WepPort", "70000"}});
    s.Tables().AddArchiveUser(77, 3, 1, 0);
    s.Tables().AddArchiveUser(78, 4, 1, 0);
    std::atomic<bool> started{false};
    // The call returns only once the main thread has run it. The test therefore runs events until
    // `started` is set, and only then joins.
    std::thread starter([&] {
        s.StartArchiveUsersTimer(); // carried out on the main thread
        started = true;
    });
    EXPECT_TRUE(EventuallyWithEvents([&] { return started.load(); }));
    starter.join();
    EXPECT_TRUE(s.ArchiveUsersTimer().isActive());

    // Removing one of two leaves the timer running; removing the last stops it.
    bool done = false;
    // Removing a session that is not the last needs no main-thread work. This thread is joined at
    // once, without running events.
    std::thread worker([&] {
        s.Tables().RemoveArchiveUsers(77);
        done = true;
    });
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(s.ArchiveUsersTimer().isActive());
    std::atomic<bool> removed{false};
    std::thread last([&] {
        // Removing the last session needs the main thread to stop the timer. Events are run until
        // this thread returns.
        s.Tables().RemoveArchiveUsers(78); // waits for the main thread to stop the timer
        removed = true;
    });
    EXPECT_TRUE(EventuallyWithEvents([&] { return removed.load(); }));
    last.join();
    EXPECT_FALSE(s.ArchiveUsersTimer().isActive());
}

TEST_F(MainStateTest, ConnectionThreadsReachTheFieldsThroughTheMainThread) {
    // "1.2.3" is not a dotted quad, so start-up tries no link.
    auto& s = Create({{"WepPort", "70000"}, {"ObjectName", "Объект"}, {"VeltorIP", "1.2.3"}});
    QSignalSpy changed(&s, &MainState::fieldsChanged);
    std::string name, address;
    bool linkUp = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // Each call from this thread is carried out on the main thread, which the test keeps
        // serving with EventuallyWithEvents.
        name = s.ObjectNameText();
        s.AdminAddressChange("300.0.0.1"); // no dotted quad: the link is not opened
        address = s.VeltorAddressText();
        linkUp = s.LinkUp();
        done = true;
    });
    EXPECT_TRUE(EventuallyWithEvents([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(name, "Объект");
    EXPECT_EQ(address, "300.0.0.1");
    EXPECT_FALSE(linkUp);
    // The address change reaches the window as at least one fields change.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(s.Link()->ConnectAttempts(), 0u);
}

TEST_F(MainStateTest, TheStartPageAddressChangeOpensTheLinkWhenNoCheckRuns) {
    Listener veltor;
    auto& s =
        Create({{"WepPort", "70000"}, {"VeltorIP", "1.2.3"}, {"VeltorPort", Port(veltor.Port())}});
    // Precondition: no connection check is running, the case in which the address change opens the
    // link itself.
    ASSERT_FALSE(s.Link()->ConnectionCheckRunning());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        s.StartPageAddressChange("127.0.0.1");
        done = true;
    });
    EXPECT_TRUE(EventuallyWithEvents([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(s.Fields().VeltorAddress, "127.0.0.1");
    // Exactly one attempt, made to the new address and the port from the settings.
    EXPECT_EQ(s.Link()->ConnectAttempts(), 1u);
    EXPECT_TRUE(EventuallyWithEvents([&] { return s.Link()->IsUp(); }));
}

TEST_F(MainStateTest, AfterTheEndConnectionThreadCallsFailFast) {
    auto& s = Create({{"WepPort", "70000"}});
    s.FormDestroy();
    // After the end, a call from another thread throws instead of waiting for a main thread that
    // no longer serves it.
    std::thread worker([&] { EXPECT_THROW(s.ObjectNameText(), std::runtime_error); });
    worker.join();
}

// Tests of the autostart entry. MakeWith sets the program's arguments and the settings but does
// not run FormCreate, so a test can prepare the entry first.
class AutostartTest : public MainStateTest {
protected:
    std::filesystem::path Entry() { return dir / "autostart" / "VeltorWebServer.desktop"; }
    MainState& MakeWith(std::vector<std::string> arguments) {
        auto options = TestOptions(dir, clock);
        options.arguments = std::move(arguments);
        WriteSettings(dir.Path(), {{"WepPort", "70000"}});
        state = std::make_unique<MainState>(std::move(options));
        return *state;
    }
};

TEST_F(AutostartTest, AnExistingEntryIsTickedAndRewrittenWithThisDirectoryAndArguments) {
    auto& s = MakeWith({"-x", "y"});
    // An entry pointing elsewhere, written before start-up reads it.
    Autostart(dir / "autostart").Write("/old/place/Pellmar.exe");
    s.FormCreate();
    EXPECT_TRUE(s.Fields().AutoStartChecked);
    // Start-up ticks the box and rewrites the entry. It becomes this directory's Pellmar.exe
    // followed by the arguments, joined with spaces.
    EXPECT_EQ(Autostart(dir / "autostart").Read(), (dir.Path() / "Pellmar.exe").string() + " -x y");

    // Unticking deletes the entry file. Ticking writes it again.
    s.AutoStartCheckBoxClick(false);
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    s.AutoStartCheckBoxClick(true);
    EXPECT_TRUE(std::filesystem::exists(Entry()));
}

TEST_F(AutostartTest, WithoutAnEntryTheBoxStaysUntickedAndNothingIsWritten) {
    auto& s = MakeWith({});
    s.FormCreate();
    EXPECT_FALSE(s.Fields().AutoStartChecked);
    // Start-up only reads: with no entry, none is created.
    EXPECT_FALSE(std::filesystem::exists(Entry()));
}

TEST_F(AutostartTest, AMissingAutostartDirectoryIsNeitherCreatedNorReported) {
    auto options = TestOptions(dir, clock);
    // The autostart directory is pointed at a path that does not exist.
    options.autostartDir = dir / "no-such-dir";
    WriteSettings(dir.Path(), {{"WepPort", "70000"}});
    MainState s(std::move(options));
    s.FormCreate();
    EXPECT_FALSE(s.Fields().AutoStartChecked);
    s.AutoStartCheckBoxClick(true); // the operator's click shows, nothing is written
    EXPECT_TRUE(s.Fields().AutoStartChecked);
    // Ticking the box neither creates the directory nor raises an error.
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-dir"));
}

} // namespace
} // namespace pellmar::test
