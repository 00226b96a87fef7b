/*
 * Wraps a QSystemTrayIcon owned as a child. Its activation reasons become leftClicked,
 * doubleClicked and rightClicked, the last with the cursor's global position. shown_ records
 * whether the icon is wanted, apart from whether the desktop can show it.
 */
#include "platform/gui/TrayIcon.h"

#include <QCursor>
#include <QSystemTrayIcon>

namespace pellmar::gui {

TrayIcon::TrayIcon(const QIcon& icon, const QString& tip, QObject* parent)
    : QObject(parent), icon_(new QSystemTrayIcon(icon, this)) {
    icon_->setToolTip(tip);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                switch (reason) {
                case QSystemTrayIcon::Trigger:
                    emit leftClicked();
                    break;
                case QSystemTrayIcon::DoubleClick:
                    emit doubleClicked();
                    break;
                case QSystemTrayIcon::Context:
                    emit rightClicked(QCursor::pos());
                    break;
                default:
                    break; // other buttons do nothing
                }
            });
}

TrayIcon::~TrayIcon() {
    // Hidden only when it was shown and a notification area exists, since only then did Show
    // display it.
    if (shown_ && Available())
        icon_->hide();
}

bool TrayIcon::Available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::Show() {
    // The wish is kept even without a notification area, so Shown still reports it.
    shown_ = true;
    if (Available())
        icon_->show();
}

void TrayIcon::Hide() {
    shown_ = false;
    icon_->hide();
}

QString TrayIcon::Tip() const {
    return icon_->toolTip();
}
QIcon TrayIcon::Icon() const {
    return icon_->icon();
}

} // namespace pellmar::gui
