// `TPellmarForm`, the main window: the operator's control panel of the web service (port,
// site name, start and stop), of the link (address, port, the link button), the autostart box,
// the menu with exit and the log settings, the hidden hot key of the diagnostics window, and
// the icon in the notification area where the window hides right after start.
//
// The window holds widgets and their handlers only; the state lives in MainState, whose
// handlers the widgets call and whose signals the window follows (fields refreshed, tray icon
// shown or removed, program ended, errors shown in the error box). The entry point creates
// one; its construction runs FormCreate and its destruction FormDestroy.
#pragma once
#include <QPoint>
#include <QWidget>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;

namespace pellmar {

class MainState;
namespace gui {
class TrayIcon;
}

class TPellmarForm : public QWidget {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate; the HideTimer runs from now on.
    explicit TPellmarForm(MainState& state, QWidget* parent = nullptr);
    ~TPellmarForm() override; // FormDestroy

    // The initial state after FormCreate: shown minimised.
    void ShowInitial();

    gui::TrayIcon& Tray() { return *tray; }
    QMenu& TrayMenu() { return *trayMenu; }
    // Height of the menu bar above the client area.
    int MenuHeight() const;

    // Handlers.
    void ServerStartButtonClick();
    void ServerStopButtonClick();
    void SocketStateButtonClick();
    void AutoStartCheckBoxClick(bool ticked);
    void ExitItemClick();
    void TrayExitClick();
    void ProtoClick();
    void HideTimerTimer();
    // Minimised: into the notification area (where there is one).
    void HideToTray();
    // Tray icon: left button released or double click, right button released.
    void TrayLeftClick();
    void TrayRightClick(QPoint globalPos);
    // Ctrl+Alt+F1 (Shift allowed): a further diagnostics window.
    void OpenDiagnostics();

signals:
    // The program must end (Выход, the close box, the end of the session, the updater).
    void endRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void RefreshFields();
    void ShowError(const QString& message);
    void Guarded(const std::function<void()>& handler);
    // FormKeyUp: true when the key release opened a diagnostics window.
    bool FormKeyUp(int key, Qt::KeyboardModifiers modifiers);

    MainState& state;
    bool refreshing = false; // fields are being written from the state
    bool ending = false;

    QMenuBar* menuBar;
    QWidget* client;
    QGroupBox* WebBox;
    QLabel* PortNumberLabel;
    QLineEdit* PortNumberField;
    QLabel* ObjectNameLabel;
    QLineEdit* ObjectNameField;
    QPushButton* ServerStartButton;
    QPushButton* ServerStopButton;
    QGroupBox* VeltorBox;
    QLabel* VeltorAddressLabel;
    QLineEdit* VeltorAddress;
    QLabel* VeltorPortLabel;
    QLineEdit* VeltorPort;
    QPushButton* SocketStateButton;
    QCheckBox* AutoStartCheckBox;
    QMenu* trayMenu;
    QTimer* HideTimer;
    gui::TrayIcon* tray;
};

} // namespace pellmar
