// The gateway's icon in the notification area (`Ic`: add with Show, remove with Hide), with
// the platform's differences behind one small wrapper that reports clicks as signals: left
// click, double click and right click (with the cursor's position, where the main window pops
// up its tray menu). The main window owns one.
//
// Where the desktop has no notification area, Show only records the wish; the main window
// then stays minimised instead of hiding (see Available).
#pragma once
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

class QSystemTrayIcon;

namespace pellmar::gui {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const QIcon& icon, const QString& tip, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The desktop offers a notification area.
    static bool Available();

    void Show(); // Ic kind 1
    void Hide(); // Ic kind 2
    // The icon is wanted in the notification area (shown where there is one).
    bool Shown() const { return shown_; }
    QString Tip() const;
    QIcon Icon() const;

signals:
    void leftClicked();
    void doubleClicked();
    void rightClicked(QPoint globalPos);

private:
    QSystemTrayIcon* icon_; // owned as a child
    bool shown_ = false;
};

} // namespace pellmar::gui
