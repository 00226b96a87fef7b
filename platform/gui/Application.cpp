#include "platform/gui/Application.h"

#include "platform/gui/ErrorBox.h"

namespace pellmar::gui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    // The main window hides in the notification area: closing an error box or a dialog while
    // it is hidden must not end the program.
    setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

} // namespace pellmar::gui
