#include "gateway/state/MainState.h"

#include "gateway/state/Polling.h"
#include "platform/FileVersion.h"
#include "platform/MainThread.h"
#include "platform/ProgramDir.h"
#include "platform/ServiceManager.h"
#include "platform/ShellOpen.h"
#include "platform/ShippedNames.h"
#include "platform/ToInt.h"

#include <exception>
#include <mutex>
#include <unistd.h>

namespace pellmar {
namespace {

constexpr std::int64_t kMaxPort = 65535;
constexpr std::int64_t kDesignedWebPort = 80; // the web service's port before any is set

// A port number taken from a field: nothing when the text is no integer or out of range.
std::optional<std::uint16_t> PortInRange(std::int64_t value) {
    if (value < 0 || value > kMaxPort)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Settings read when the gateway starts, before the settings member exists.
std::string ListenAddressOf(std::string given, const std::filesystem::path& programDir) {
    return given.empty() ? Settings(programDir).Read(kListenAddressKey) : given;
}
RouterOptions WithHostNames(RouterOptions options, const std::filesystem::path& programDir) {
    options.site = std::make_shared<SiteCheck>(Settings(programDir).Read(kHostNamesKey));
    return options;
}

} // namespace

std::string BannerVersion(const std::filesystem::path& programDir) {
    const auto v = ReadFileVersion(programDir / kGatewayFileName);
    if (!v)
        return "0.0.0.0";
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
           std::to_string(v->release) + "." + std::to_string(v->build);
}

MainState::MainState(MainStateOptions options, QObject* parent)
    : QObject(parent), programDir_(options.programDir.empty() ? ProgramDir() : options.programDir),
      arguments_(std::move(options.arguments)), autostart_(options.autostartDir),
      bindAddress_(ListenAddressOf(std::move(options.bindAddress), programDir_)),
      timing_(options.timing),
      routerOptions_(WithHostNames(std::move(options.router), programDir_)),
      clock_(options.clock ? *options.clock : systemClock_), settings_(programDir_),
      log_(programDir_, clock_, settings_.LogKey()),
      connections_(
          [this](unsigned kind, const std::string& text) { log_.WriteProtocol(kind, text); }),
      gateway_{programDir_,     settings_, log_,  clock_, connections_,          tables_,
               disconnectLock_, echo_,     *this, *this,  settings_.AccountKey()},
      dispatcher_(connections_, tables_, echo_), webPort_(kDesignedWebPort) {
    tagTimer_.setInterval(timing_.polling);
    archiveUsersTimer_.setInterval(timing_.archiveKeepAlive);
    connect(&tagTimer_, &QTimer::timeout, this, [this] { TagTimerTimer(); });
    connect(&archiveUsersTimer_, &QTimer::timeout, this, [this] { ArchiveUsersTimerTimer(); });
    tables_.onArchiveUsersEmpty = [this] { StopArchiveUsersTimerWhenEmpty(); };
    if (StandardErrorIsJournal() && settings_.LogToJournal())
        log_.SetJournalCopy(STDERR_FILENO);

    // The link opens to the address and port fields and reports its state back here.
    link_ = std::make_unique<LinkConnection>(
        settings_, log_,
        [this] {
            return LinkTarget{fields_.VeltorAddress, fields_.VeltorPort};
        },
        [this](const LinkReport& report) { ShowLink(report); },
        [this](std::string_view packet) { dispatcher_.DispatchPacket(packet); }, timing_.link);
    http::Limits limits;
    limits.maxUnfinishedPerAddress = settings_.PendingPerAddress();
    limits.maxBodiesInFlight = settings_.UploadsInFlight();
    server_ = std::make_unique<http::HttpServer>(MakeHandler(gateway_, routerOptions_),
                                                 MakeDisconnectHandler(gateway_), limits);
    server_->SetBodyRule(MakeBodyRule());
    server_->SetTrustedProxy(settings_.Read(kTrustedProxyKey));
    server_->SetAddressCapNotice([this](const std::string& address) {
        log_.WriteProtocol(
            Protocol::kAlarm,
            "С адреса " + address +
                " открыто слишком много соединений с незавершённым запросом; следующие "
                "соединения с этого адреса закрываются.");
    });
}

MainState::~MainState() {
    if (!destroyed_) {
        try {
            FormDestroy();
        } catch (...) {
            // The program ends anyway; nothing is left to tell.
        }
    }
    tables_.onArchiveUsersEmpty = nullptr;
}

void MainState::FormCreate() {
    PELLMAR_MAIN_THREAD_ONLY();
    // A run begins: requests from connection threads are taken again.
    MainThread::SetRefusing(false);

    // 1. Logging on, echo off, the caption (the window's).
    log_.SetEnabled(true);
    echo_.SetOn(false);

    // 2. The autostart box shows whether the entry exists; ticking it rewrites the entry with
    //    this program's directory and arguments.
    if (autostart_.KeyOpens() && autostart_.Exists())
        AutoStartCheckBoxClick(true);

    // 3. Settings into the fields and the log settings. A ReportTime that is no integer
    //    counts as logging off, like 0.
    fields_.PortNumberField = settings_.Read(kWepPortKey);
    fields_.ObjectNameField = settings_.Read(kObjectNameKey);
    fields_.VeltorAddress = settings_.Read(kVeltorIPKey);
    fields_.VeltorPort = settings_.Read(kVeltorPortKey);
    const std::int32_t keepDays = TryToInt(settings_.Read(kReportTimeKey)).value_or(0);
    log_.SetKeepDays(keepDays);
    if (keepDays < 1)
        log_.SetEnabled(false);

    // 4.-6. Empty tables; the locks and the gate exist with the tables.
    ReleaseTables();
    disconnectLock_.Open();
    NotifyFields();

    // 7. The link, when the address and port are usable.
    link_->OpenAtStartUp();

    // 8. The web service, when the port field holds a port. A text that is no integer, or a
    //    number out of range, leaves the service stopped with the fields editable.
    if (const auto value = TryToInt64(fields_.PortNumberField)) {
        if (const auto port = PortInRange(*value)) {
            webPort_ = *port;
            try {
                server_->Start(*port, bindAddress_);
            } catch (const std::exception& e) {
                // Start-up ends here: no banner.
                emit errorRaised(QString::fromUtf8(e.what()));
                return;
            }
            ShowServiceRunning(true);
            // Under a service manager the service counts as started from here on.
            NotifyReady();
        }
    }

    // 9. The banner.
    log_.WriteProtocol(Protocol::kEvent,
                       std::string(kStartBannerText) + BannerVersion(programDir_) + ".");
}

void MainState::ServeWhileStopping() {
    MainThread::RunPending();
    if (link_)
        link_->WriteQueue();
}

void MainState::ShowLink(const LinkReport& report) {
    if (ShowLinkState(fields_, report.state))
        NotifyFields();
}

void MainState::ShowServiceRunning(bool running) {
    fields_.WebFieldsEnabled = !running;
    fields_.ServerStartEnabled = !running;
    fields_.ServerStopEnabled = running;
    NotifyFields();
}

void MainState::ServerStartButtonClick() {
    PELLMAR_MAIN_THREAD_ONLY();
    // An empty or non-numeric field throws here: nothing else happens.
    const std::int64_t value = ToInt64(fields_.PortNumberField);
    if (const auto port = PortInRange(value)) {
        webPort_ = *port;
        server_->Start(*port, bindAddress_); // cannot listen: throws, nothing is written
        ShowServiceRunning(true);
    }
    settings_.WriteInteger(kWepPortKey, webPort_);
    settings_.Write(kObjectNameKey, fields_.ObjectNameField);
}

void MainState::ServerStopButtonClick() {
    PELLMAR_MAIN_THREAD_ONLY();
    fields_.ServerStopEnabled = false;
    NotifyFields();
    std::exception_ptr stopError;
    try {
        // Connection threads waiting for the main thread or for their link packets are served
        // while they are joined.
        server_->Stop([this] { ServeWhileStopping(); });
    } catch (...) {
        stopError = std::current_exception();
    }
    ShowServiceRunning(false);
    connections_.Clear();
    tables_.ClearAll();
    if (stopError)
        std::rethrow_exception(stopError);
}

void MainState::SocketStateButtonClick() {
    link_->ToggleLink();
}

void MainState::AutoStartCheckBoxClick(bool ticked) {
    fields_.AutoStartChecked = ticked;
    if (!autostart_.KeyOpens())
        return; // no rights: nothing written, nothing said
    if (ticked)
        autostart_.Write(AutostartData(programDir_, arguments_));
    else
        autostart_.Delete();
}

void MainState::TagTimerTimer() {
    PELLMAR_MAIN_THREAD_ONLY();
    if (tagTimerTag_ == kPollingTag) {
        if (!PollMediaRequests(tables_, *this))
            tagTimer_.stop();
        return;
    }
    // Restart mode: hand over to the updater and end.
    tagTimer_.stop();
    emit trayIconWanted(false);
    ShellOpen(programDir_ / kUpdaterFileName);
    emit quitRequested();
}

void MainState::ArchiveUsersTimerTimer() {
    PELLMAR_MAIN_THREAD_ONLY();
    if (!SendArchiveKeepAlives(tables_, *this, clock_))
        archiveUsersTimer_.stop();
}

bool MainState::QueryEndSession() {
    log_.WriteProtocol(Protocol::kEvent, kQueryEndSessionText);
    return true;
}

void MainState::EndSession() {
    if (sessionEnding_)
        return;
    sessionEnding_ = true;
    log_.WriteProtocol(Protocol::kEvent, kEndSessionText);
    emit quitRequested();
}

void MainState::FormDestroy() {
    PELLMAR_MAIN_THREAD_ONLY();
    if (destroyed_)
        return;
    destroyed_ = true;
    NotifyStopping();
    tagTimer_.stop();
    archiveUsersTimer_.stop();

    // 1. The web service, stopped and released. Until the very end, connection threads that
    //    wait for the main thread are served while they are joined.
    std::exception_ptr stopError;
    try {
        server_->Stop([this] { ServeWhileStopping(); });
    } catch (...) {
        stopError = std::current_exception();
    }
    server_.reset();

    // 2.-3. The link closed (its loss line when it was up) and released with its assembly.
    link_->Close();
    link_.reset();

    // 4. The tables and the registry released.
    ReleaseTables();

    // 5.-6. The tray icon removed, the last line.
    emit trayIconWanted(false);
    log_.WriteProtocol(Protocol::kEvent, kProgramEndText);

    // From now on calls for the main thread fail fast.
    MainThread::SetRefusing(true);
    if (stopError)
        std::rethrow_exception(stopError);
}

void MainState::ReleaseTables() {
    // Memory released without the removal operations: no log lines, no timer changes.
    {
        LockGuard guard(connections_.Lock());
        connections_.ClearLocked();
    }
    const auto clear = [](auto& table) {
        LockGuard guard(table.Lock());
        table.ClearLocked();
    };
    clear(tables_.CamUsers);
    clear(tables_.ArchiveUsers);
    clear(tables_.SoundUsers);
    clear(tables_.ProtocolUsers);
}

void MainState::StopArchiveUsersTimerWhenEmpty() {
    // Called by whoever removed the last session, from any thread. A session added meanwhile
    // keeps the timer running.
    const auto stopWhenEmpty = [this] {
        bool empty;
        {
            LockGuard guard(tables_.ArchiveUsers.Lock());
            empty = tables_.ArchiveUsers.SizeLocked() == 0;
        }
        if (empty)
            archiveUsersTimer_.stop();
    };
    try {
        MainThread::Call(stopWhenEmpty);
    } catch (const MainThread::MainThreadUnavailable&) {
        // The program ends; the timer stops with it.
    }
}

// MainWindowPort

std::string MainState::ObjectNameText() {
    return MainThread::Call([this] { return fields_.ObjectNameField; });
}

std::string MainState::VeltorAddressText() {
    return MainThread::Call([this] { return fields_.VeltorAddress; });
}

bool MainState::LinkUp() {
    return MainThread::Call([this] { return link_ && link_->IsUp(); });
}

bool MainState::ConnectionCheckRunning() {
    return MainThread::Call([this] { return link_ && link_->ConnectionCheckRunning(); });
}

void MainState::StartPageAddressChange(const std::string& address) {
    MainThread::Call([this, &address] {
        fields_.VeltorAddress = address;
        NotifyFields();
        if (link_ && !link_->ConnectionCheckRunning())
            link_->ToggleLink();
    });
}

void MainState::AdminAddressChange(const std::string& address) {
    MainThread::Call([this, &address] {
        fields_.VeltorAddress = address;
        NotifyFields();
        if (link_)
            link_->RetargetLink();
    });
}

void MainState::StartPollingTimer() {
    MainThread::Call([this] {
        if (destroyed_ || tagTimer_.isActive())
            return;
        tagTimerTag_ = kPollingTag;
        tagTimer_.setInterval(timing_.polling);
        tagTimer_.start();
    });
}

void MainState::StartArchiveUsersTimer() {
    MainThread::Call([this] {
        if (!destroyed_ && !archiveUsersTimer_.isActive())
            archiveUsersTimer_.start();
    });
}

void MainState::EnterRestartMode() {
    MainThread::Call([this] {
        if (destroyed_)
            return;
        tagTimerTag_ = kRestartTag;
        tagTimer_.setInterval(timing_.restart);
        if (!tagTimer_.isActive())
            tagTimer_.start();
    });
}

void MainState::RemoveTrayIcon() {
    MainThread::Call([this] { emit trayIconWanted(false); });
}

// LinkPort

void MainState::SendPacket(const Bytes& built) {
    // The link is released only after every connection thread has been joined and the
    // timers have stopped, so no sender can meet it half gone.
    if (auto* link = link_.get())
        link->SendPacket(built);
}

void MainState::SendChunkPacket(std::uint16_t command, std::uint32_t chunkCount,
                                std::string_view chunk) {
    if (auto* link = link_.get())
        link->SendChunkPacket(command, chunkCount, chunk);
}

// DiagSource

bool MainState::DiagView::LinkOpen() {
    return state_.link_ && state_.link_->IsOpen();
}
std::uint16_t MainState::DiagView::LinkPort() {
    return state_.link_ ? state_.link_->Port() : std::uint16_t{0};
}
bool MainState::DiagView::WebListening() {
    return state_.WebListening();
}
std::uint16_t MainState::DiagView::WebPort() {
    return state_.server_ ? state_.server_->Port() : std::uint16_t{0};
}
std::vector<std::int32_t> MainState::DiagView::WebThreadIds() {
    return state_.server_ ? state_.server_->ThreadIds() : std::vector<std::int32_t>{};
}

} // namespace pellmar
