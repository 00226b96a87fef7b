/*
 * The program's main window. It builds a fixed-size menu and control area in pixels, copies field
 * edits into `MainState` and refills the controls when the state signals a change. Button,
 * check-box and menu actions are passed to `MainState` through `Guarded`. The window starts
 * minimised and, once `HideTimer` ticks, and again whenever it is minimised, it moves into the
 * tray if a notification area exists. Ctrl+Alt+F1 released in any control opens a new diagnostics
 * window. Ending goes out once through `endRequested`.
 */
#include "gateway/windows/PellmarMain.h"

#include "gateway/state/MainState.h"
#include "gateway/windows/DiagnosticForm.h"
#include "gateway/windows/ProtoFormFile.h"
#include "platform/gui/ErrorBox.h"
#include "platform/gui/KeyFilter.h"
#include "platform/gui/TrayIcon.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <cstdio>

namespace pellmar {
namespace {

// Client area (below the menu) in pixels.
constexpr int kClientWidth = 339;
constexpr int kClientHeight = 233;
// The hide timer's single tick after start.
constexpr int kHideDelayMs = 10;
// The controls are laid out in pixels for a font of this size, whatever the desktop's.
constexpr int kFontPixels = 11;

// Captions are written as UTF-8 literals and must be decoded as such.
QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The application's icon: a camera lens on a blue ground.
QIcon AppIcon() {
    // Drawn at run time on a transparent 32×32 pixmap: a rounded blue body, a white ring with a
    // blue centre, and a small red dot at the top right.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 80, 160));
    p.drawRoundedRect(QRectF(1, 5, 30, 22), 5, 5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 16), 8, 8);
    p.setBrush(QColor(30, 80, 160));
    p.drawEllipse(QPointF(16, 16), 4.5, 4.5);
    p.setBrush(QColor(230, 60, 40));
    p.drawEllipse(QPointF(26, 9), 2, 2);
    return QIcon(picture);
}

// The three helpers name a widget and place it at a fixed rectangle in its parent. No layout
// manages them.
QLineEdit* Edit(QWidget* parent, const char* name, const QRect& place) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    return edit;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption, const QRect& place) {
    auto* label = new QLabel(Text(caption), parent);
    label->setObjectName(name);
    label->setGeometry(place);
    return label;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption, const QRect& place) {
    auto* button = new QPushButton(Text(caption), parent);
    button->setObjectName(name);
    button->setGeometry(place);
    return button;
}

// A check box whose caption would be cut at this desktop's font gets a smaller font.
void FitCaption(QCheckBox* box) {
    // Room is the box width minus the indicator, the label spacing and 2 spare pixels. With a
    // 327-pixel box, a 13-pixel indicator and 3-pixel spacing, that is 309. The inherited 11-pixel
    // font shrinks one pixel at a time until the caption fits or 8 pixels is reached.
    const QStyle* style = box->style();
    const int room = box->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) -
                     style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) - 2;
    QFont font = box->font();
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(box->text()) > room)
        font.setPixelSize(font.pixelSize() - 1);
    box->setFont(font);
}

// Setting the same text again would move the caret to the end of a field being typed in. Skipping
// equal text also emits no `textChanged`.
void SetTextKeepingCursor(QLineEdit* edit, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (edit->text() != value)
        edit->setText(value);
}

} // namespace

TPellmarForm::TPellmarForm(MainState& state, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      state(state) {
    // The pixel font is set before any child exists, so every control inherits it.
    setObjectName("PellmarForm");
    QFont font = this->font();
    font.setPixelSize(kFontPixels);
    setFont(font);
    const QIcon icon = AppIcon();
    setWindowIcon(icon);
    tray = new gui::TrayIcon(icon, Text(kMainCaption), this);

    // The key filter below only covers widgets that already exist, so both builders must run
    // first.
    BuildMenus();
    BuildControls();

    // Key preview: key releases in any control reach the window first.
    for (auto* child : findChildren<QWidget*>())
        child->installEventFilter(this);

    // The client area starts below the menu's hinted height, and the window is fixed to both
    // together.
    const int menuHeight = MenuHeight();
    menuBar->setGeometry(0, 0, kClientWidth, menuHeight);
    client->setGeometry(0, menuHeight, kClientWidth, kClientHeight);
    setFixedSize(kClientWidth, menuHeight + kClientHeight);
    // Centred on the available area of its screen. Without a screen, the system's default position
    // stands.
    if (const QScreen* screen = this->screen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    connect(&state, &MainState::fieldsChanged, this, [this] { RefreshFields(); });
    connect(&state, &MainState::errorRaised, this, [this](const QString& m) { ShowError(m); });
    connect(&state, &MainState::trayIconWanted, this, [this](bool shown) {
        if (shown)
            tray->Show();
        else
            tray->Hide();
    });
    // A quit from the state emits `endRequested` directly without setting `ending`.
    connect(&state, &MainState::quitRequested, this, [this] { emit endRequested(); });
    // Single and double clicks both bring the window back.
    connect(tray, &gui::TrayIcon::leftClicked, this, [this] { TrayLeftClick(); });
    connect(tray, &gui::TrayIcon::doubleClicked, this, [this] { TrayLeftClick(); });
    connect(tray, &gui::TrayIcon::rightClicked, this,
            [this](QPoint where) { TrayRightClick(where); });

    // One tick of 10 ms after start.
    HideTimer = new QTimer(this);
    HideTimer->setObjectName("HideTimer");
    HideTimer->setSingleShot(true);
    HideTimer->setInterval(kHideDelayMs);
    connect(HideTimer, &QTimer::timeout, this, [this] { HideTimerTimer(); });

    setWindowTitle(Text(kMainCaption));
    // An error from the state's start-up is shown in a box instead of leaving the constructor. The
    // fields are then refreshed with whatever the state holds.
    Guarded([this] { this->state.FormCreate(); });
    RefreshFields();
    HideTimer->start();
}

// The timer is stopped so it cannot fire while the window is being torn down.
TPellmarForm::~TPellmarForm() {
    HideTimer->stop();
    // A destructor must not throw, so a standard exception from `FormDestroy` is caught here.
    try {
        state.FormDestroy();
    } catch (const std::exception& e) {
        // The window is going; the error can only be written out.
        std::fprintf(stderr, "%s: %s\n", gui::kApplicationTitle, e.what());
    }
    // Hidden so the icon does not stay in the notification area after the window is gone.
    tray->Hide();
}

int TPellmarForm::MenuHeight() const {
    return menuBar->sizeHint().height();
}

void TPellmarForm::BuildMenus() {
    menuBar = new QMenuBar(this);
    menuBar->setObjectName("MainMenu");
    // Kept inside the window so the geometry computed from `MenuHeight` holds on desktops with a
    // global menu bar.
    menuBar->setNativeMenuBar(false);

    QMenu* file = menuBar->addMenu(Text("Файл"));
    file->setObjectName("FileMenu");
    QAction* exitItem = file->addAction(Text("Выход"));
    exitItem->setObjectName("ExitItem");
    connect(exitItem, &QAction::triggered, this, [this] { ExitItemClick(); });

    QMenu* settings = menuBar->addMenu(Text("Настройки"));
    settings->setObjectName("SettingsMenu");
    QAction* protoItem = settings->addAction(Text("Настройки протокола"));
    protoItem->setObjectName("ProtoItem");
    connect(protoItem, &QAction::triggered, this, [this] { ProtoClick(); });

    // Shown by `TrayRightClick` at the click's screen position.
    trayMenu = new QMenu(this);
    trayMenu->setObjectName("TrayMenu");
    QAction* trayExit = trayMenu->addAction(Text("Выход"));
    trayExit->setObjectName("TrayExit");
    connect(trayExit, &QAction::triggered, this, [this] { TrayExitClick(); });
}

void TPellmarForm::BuildControls() {
    client = new QWidget(this);
    client->setObjectName("ClientArea");

    WebBox = new QGroupBox(Text("Параметры службы WEB"), client);
    WebBox->setObjectName("WebBox");
    // Control positions are relative to their group box; the boxes are relative to the client
    // area.
    WebBox->setGeometry(8, 4, 323, 100);
    PortNumberLabel = Label(WebBox, "PortNumberLabel", "Номер порта", QRect(12, 20, 90, 16));
    PortNumberField = Edit(WebBox, "PortNumberField", QRect(12, 38, 90, 22));
    ObjectNameLabel = Label(WebBox, "ObjectNameLabel", "Название объекта", QRect(112, 20, 199, 16));
    ObjectNameField = Edit(WebBox, "ObjectNameField", QRect(112, 38, 199, 22));
    ServerStartButton = Button(WebBox, "ServerStartButton", "Запуск", QRect(12, 68, 90, 24));
    ServerStopButton = Button(WebBox, "ServerStopButton", "Стоп", QRect(112, 68, 90, 24));

    VeltorBox = new QGroupBox(Text("Параметры связи с \"Вельтор\""), client);
    VeltorBox->setObjectName("VeltorBox");
    VeltorBox->setGeometry(8, 108, 323, 96);
    VeltorAddressLabel =
        Label(VeltorBox, "VeltorAddressLabel", "IP адрес \"Вельтор\"", QRect(12, 20, 140, 16));
    VeltorAddress = Edit(VeltorBox, "VeltorAddress", QRect(12, 38, 140, 22));
    VeltorPortLabel =
        Label(VeltorBox, "VeltorPortLabel", "Порт \"Вельтор\"", QRect(164, 20, 147, 16));
    VeltorPort = Edit(VeltorBox, "VeltorPort", QRect(164, 38, 90, 22));
    SocketStateButton =
        Button(VeltorBox, "SocketStateButton", "Установить связь", QRect(12, 66, 140, 24));

    AutoStartCheckBox =
        new QCheckBox(Text("Включить автозапуск программы при старте Windows"), client);
    AutoStartCheckBox->setObjectName("AutoStartCheckBox");
    AutoStartCheckBox->setGeometry(8, 208, 327, 22);
    FitCaption(AutoStartCheckBox);

    // Typing in the two port fields is limited to `gui::kDigits`, and in the address field to
    // `gui::kDigitsAndPoint`.
    new gui::KeyFilter(PortNumberField, QString::fromLatin1(gui::kDigits));
    new gui::KeyFilter(VeltorPort, QString::fromLatin1(gui::kDigits));
    new gui::KeyFilter(VeltorAddress, QString::fromLatin1(gui::kDigitsAndPoint));

    // The state reads the field texts when its handlers run.
    const auto keep = [this](QLineEdit* edit, std::string MainFields::*field) {
        // Every change is copied into the state's fields. Typing "80" stores "8", then "80".
        // Changes made by `RefreshFields` itself are not copied back.
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString& text) {
            if (!refreshing)
                state.Fields().*field = text.toStdString();
        });
    };
    keep(PortNumberField, &MainFields::PortNumberField);
    keep(ObjectNameField, &MainFields::ObjectNameField);
    keep(VeltorAddress, &MainFields::VeltorAddress);
    keep(VeltorPort, &MainFields::VeltorPort);

    connect(ServerStartButton, &QPushButton::clicked, this, [this] { ServerStartButtonClick(); });
    connect(ServerStopButton, &QPushButton::clicked, this, [this] { ServerStopButtonClick(); });
    connect(SocketStateButton, &QPushButton::clicked, this, [this] { SocketStateButtonClick(); });
    // A change of state counts as a click.
    connect(AutoStartCheckBox, &QCheckBox::toggled, this, [this](bool ticked) {
        // `toggled` also fires for `setChecked`, so without this guard a refresh would count as an
        // operator click.
        if (!refreshing)
            AutoStartCheckBoxClick(ticked);
    });
}

void TPellmarForm::RefreshFields() {
    const MainFields& f = state.Fields();
    // The flag covers every control update below, so none of them writes back into the state.
    refreshing = true;
    SetTextKeepingCursor(PortNumberField, f.PortNumberField);
    SetTextKeepingCursor(ObjectNameField, f.ObjectNameField);
    SetTextKeepingCursor(VeltorAddress, f.VeltorAddress);
    SetTextKeepingCursor(VeltorPort, f.VeltorPort);
    PortNumberField->setEnabled(f.WebFieldsEnabled);
    ObjectNameField->setEnabled(f.WebFieldsEnabled);
    ServerStartButton->setEnabled(f.ServerStartEnabled);
    ServerStopButton->setEnabled(f.ServerStopEnabled);
    VeltorAddress->setEnabled(f.LinkFieldsEnabled);
    VeltorPort->setEnabled(f.LinkFieldsEnabled);
    SocketStateButton->setText(QString::fromStdString(f.SocketStateButtonCaption));
    AutoStartCheckBox->setChecked(f.AutoStartChecked);
    refreshing = false;
}

void TPellmarForm::ShowError(const QString& message) {
    gui::ShowErrorBox(message, this);
}

// Every state handler called from the window goes through `gui::RunGuarded` with this window as
// the parent.
void TPellmarForm::Guarded(const std::function<void()>& handler) {
    gui::RunGuarded(handler, this);
}

// Only minimised here; the later `HideTimer` tick moves it into the tray.
void TPellmarForm::ShowInitial() {
    showMinimized();
}

void TPellmarForm::ServerStartButtonClick() {
    Guarded([this] { state.ServerStartButtonClick(); });
}

void TPellmarForm::ServerStopButtonClick() {
    Guarded([this] { state.ServerStopButtonClick(); });
}

void TPellmarForm::SocketStateButtonClick() {
    Guarded([this] { state.SocketStateButtonClick(); });
}

void TPellmarForm::AutoStartCheckBoxClick(bool ticked) {
    Guarded([this, ticked] { state.AutoStartCheckBoxClick(ticked); });
}

void TPellmarForm::ExitItemClick() {
    // One-shot: Exit, the tray's Exit and the close box emit `endRequested` at most once together.
    // `ending` also stops `HideToTray`.
    if (ending)
        return;
    ending = true;
    emit endRequested();
}

void TPellmarForm::TrayExitClick() {
    ExitItemClick();
}

void TPellmarForm::ProtoClick() {
    // A new dialog on each click, given the state's log and settings.
    auto* dialog = new TProtoForm(this, state.Log(), state.GetSettings());
    dialog->show();
}

void TPellmarForm::OpenDiagnostics() {
    // A new window on each Ctrl+Alt+F1, owned by this window. Closed ones are only hidden, so they
    // remain until this window is destroyed.
    auto* diag = new TDiagForm(this, state.Diag());
    diag->show();
}

void TPellmarForm::HideTimerTimer() {
    HideTimer->stop(); // for good
    // Minimising here also passes through `changeEvent`.
    if (!isMinimized())
        showMinimized();
    HideToTray();
}

void TPellmarForm::HideToTray() {
    // Only a minimised window moves to the tray, and none once ending has begun.
    if (!isMinimized() || ending)
        return;
    // Without a notification area the window stays minimised, where the operator finds it.
    if (!gui::TrayIcon::Available())
        return;
    // The icon appears before the window hides, so the window stays reachable.
    tray->Show();
    hide();
}

void TPellmarForm::TrayLeftClick() {
    // The icon is shown only while the window is hidden.
    tray->Hide();
    showNormal();
    raise();
    activateWindow();
}

void TPellmarForm::TrayRightClick(QPoint globalPos) {
    trayMenu->popup(globalPos);
}

bool TPellmarForm::FormKeyUp(int key, Qt::KeyboardModifiers modifiers) {
    // Ctrl and Alt must both be held with F1; further modifiers such as Shift are not checked.
    if (key != Qt::Key_F1 || !(modifiers & Qt::ControlModifier) || !(modifiers & Qt::AltModifier))
        return false;
    OpenDiagnostics();
    return true;
}

// The close is accepted, then handled as a program exit rather than a plain close.
void TPellmarForm::closeEvent(QCloseEvent* event) {
    // The close box ends the program like "Выход".
    event->accept();
    ExitItemClick();
}

void TPellmarForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // The toolkit minimises as usual first; then the window goes into the tray.
        QTimer::singleShot(0, this, [this] { HideToTray(); });
    }
}

void TPellmarForm::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeated releases are ignored, so a held key opens one window, not many.
    if (!event->isAutoRepeat() && FormKeyUp(event->key(), event->modifiers()))
        return;
    QWidget::keyReleaseEvent(event);
}

bool TPellmarForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true stops the event, so a handled release in a control does not also reach
        // `keyReleaseEvent` and open a second window.
        if (!key->isAutoRepeat() && FormKeyUp(key->key(), key->modifiers()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace pellmar
