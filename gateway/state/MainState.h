// The state behind the main window: everything one run of the gateway owns (the fields the
// window shows, the settings, the event log, the client registry and the session tables with
// the gate, the web service, the link with its dispatcher, and the timers `TagTimer` and
// `ArchiveUsersTimer`), and the window's handlers that work on it. The window (`TPellmarForm`)
// holds only widgets and calls these handlers; tests drive them without a window.
//
// It is also what the request handlers reach through the Gateway context: the main window's
// port (every operation carried out on the main thread while the calling connection thread
// waits) and the link's send operations (forwarded to the link, any thread). What the window
// must do in turn (refresh its controls, show or remove the tray icon, end the program, show
// an error) is announced by signals.
//
// Main thread only, except the MainWindowPort and LinkPort operations.
#pragma once
#include "gateway/link/LinkConnection.h"
#include "gateway/log/DiagEcho.h"
#include "gateway/log/Protocol.h"
#include "gateway/sessions/ClientRegistry.h"
#include "gateway/sessions/Dispatcher.h"
#include "gateway/sessions/SessionTables.h"
#include "gateway/settings/Settings.h"
#include "gateway/state/DiagText.h"
#include "gateway/state/MainFields.h"
#include "gateway/web/Gateway.h"
#include "gateway/web/Router.h"
#include "platform/Autostart.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/http/HttpServer.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar {

// Caption of the main window and tip of the tray icon.
inline constexpr const char* kMainCaption = "Вельтор-ИС";

// Event log texts of the start and the end of the program.
inline constexpr std::string_view kStartBannerText = "Старт программы, версия ";
inline constexpr std::string_view kQueryEndSessionText =
    "Windows уведомила приложение о своем завершении.";
inline constexpr std::string_view kEndSessionText =
    "Завершение работы программы вследствии завершения Windows.";
inline constexpr std::string_view kProgramEndText = "Завершение работы программы.";

// Modes of `TagTimer`, selected by its Tag.
inline constexpr int kPollingTag = 0; // live pictures and sound every 500 ms
inline constexpr int kRestartTag = 1; // hand-over to the updater after 1000 ms

// The timers' intervals; tests shorten them.
struct MainTiming {
    std::chrono::milliseconds polling{500};
    std::chrono::milliseconds restart{1000};
    std::chrono::milliseconds archiveKeepAlive{2000};
    LinkTiming link;
};

struct MainStateOptions {
    std::filesystem::path programDir;   // every file of the gateway is named from it
    std::vector<std::string> arguments; // command-line arguments, for the autostart entry
    std::filesystem::path autostartDir = std::filesystem::path(kAutostartDir);
    // Where the web service listens; empty: the ListenAddress setting (every IPv4 address
    // when it is missing).
    std::string bindAddress;
    MainTiming timing;
    RouterOptions router;
    const Clock* clock = nullptr; // not owned; the machine's clock when null
};

// The version banner's numbers: "a.b.c.d" of the file version of programDir/Pellmar.exe,
// "0.0.0.0" when that file carries no version information.
std::string BannerVersion(const std::filesystem::path& programDir);

class MainState : public QObject, public MainWindowPort, public LinkPort {
    Q_OBJECT
public:
    explicit MainState(MainStateOptions options, QObject* parent = nullptr);
    ~MainState() override; // runs FormDestroy unless it ran

    // Handlers of the main window (main thread). Errors they throw are the operator's to see
    // in the error box; the state stays consistent.
    void FormCreate();
    void ServerStartButtonClick();
    void ServerStopButtonClick();
    void SocketStateButtonClick();
    void AutoStartCheckBoxClick(bool ticked);
    void TagTimerTimer();
    void ArchiveUsersTimerTimer();
    bool QueryEndSession();
    void EndSession();
    void FormDestroy();

    // What the window shows and edits; after changing a field the window calls nothing: the
    // handlers read the fields when they run.
    MainFields& Fields() { return fields_; }

    Settings& GetSettings() { return settings_; }
    Protocol& Log() { return log_; }
    const Clock& GetClock() const { return clock_; }
    ClientRegistry& Connections() { return connections_; }
    SessionTables& Tables() { return tables_; }
    Gate& DisconnectLock() { return disconnectLock_; }
    DiagEcho& Echo() { return echo_; }
    Gateway& Context() { return gateway_; }
    DiagSource& Diag() { return diag_; }
    const std::filesystem::path& ProgramDirectory() const { return programDir_; }

    // Null after FormDestroy.
    LinkConnection* Link() { return link_.get(); }
    http::HttpServer* Server() { return server_.get(); }
    // The port the web service was last given (Server's DefaultPort).
    std::int64_t WebPort() const { return webPort_; }
    bool WebListening() const { return server_ && server_->Listening(); }

    QTimer& TagTimer() { return tagTimer_; }
    int TagTimerTag() const { return tagTimerTag_; }
    QTimer& ArchiveUsersTimer() { return archiveUsersTimer_; }
    bool Destroyed() const { return destroyed_; }

    // MainWindowPort: any thread, carried out on the main thread.
    std::string ObjectNameText() override;
    std::string VeltorAddressText() override;
    bool LinkUp() override;
    bool ConnectionCheckRunning() override;
    void StartPageAddressChange(const std::string& address) override;
    void AdminAddressChange(const std::string& address) override;
    void StartPollingTimer() override;
    void StartArchiveUsersTimer() override;
    void EnterRestartMode() override;
    void RemoveTrayIcon() override;

    // LinkPort: forwarded to the link; dropped once it is closed. Any thread.
    void SendPacket(const Bytes& built) override;
    void SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                         std::string_view chunk) override;

signals:
    void fieldsChanged();              // refresh the controls from Fields()
    void trayIconWanted(bool shown);   // Ic kind 1 (true) or kind 2 (false)
    void quitRequested();              // end the program in order
    void errorRaised(QString message); // show in the error box

private:
    // What the diagnostics window may ask of this run.
    class DiagView : public DiagSource {
    public:
        explicit DiagView(MainState& state) : state_(state) {}
        bool LinkOpen() override;
        std::uint16_t LinkPort() override;
        bool WebListening() override;
        std::uint16_t WebPort() override;
        std::vector<std::int32_t> WebThreadIds() override;
        ClientRegistry& Registry() override { return state_.connections_; }
        SessionTables& Tables() override { return state_.tables_; }
        DiagEcho& Echo() override { return state_.echo_; }

    private:
        MainState& state_;
    };

    void NotifyFields() { emit fieldsChanged(); }
    // The pump of the web service's stop: the calls and the link packets connection threads
    // wait for.
    void ServeWhileStopping();
    // The link's report turned into the window's caption and field states.
    void ShowLink(const LinkReport& report);
    void ShowServiceRunning(bool running);
    void StopArchiveUsersTimerWhenEmpty();
    void ReleaseTables();

    const std::filesystem::path programDir_;
    const std::vector<std::string> arguments_;
    const Autostart autostart_;
    const std::string bindAddress_;
    const MainTiming timing_;
    const RouterOptions routerOptions_;
    SystemClock systemClock_;
    const Clock& clock_;

    MainFields fields_;
    Settings settings_;
    Protocol log_;
    ClientRegistry connections_;
    SessionTables tables_;
    Gate disconnectLock_{"DisconnectLock"};
    DiagEcho echo_;
    Gateway gateway_;
    DiagView diag_{*this};
    Dispatcher dispatcher_;
    std::unique_ptr<LinkConnection> link_;
    std::unique_ptr<http::HttpServer> server_;
    std::int64_t webPort_;

    QTimer tagTimer_; // TagTimer
    int tagTimerTag_ = kPollingTag;
    QTimer archiveUsersTimer_; // ArchiveUsersTimer
    bool destroyed_ = false;
    bool sessionEnding_ = false;
};

} // namespace pellmar
