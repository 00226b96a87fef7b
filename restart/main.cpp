// Entry point of the restart helper: the window toolkit, the window (whose creation does
// all the work) and a message loop that ends at once.
#include <QApplication>

#include <csignal>
#include <cstdlib>

#include "restart/ProcessKiller.h"

int main(int argc, char** argv) {
    // Started detached by a gateway that it is about to end: a closed standard error must not
    // end the helper before the gateway is started again.
    std::signal(SIGPIPE, SIG_IGN);
    // Without a display the helper must still restart the gateway.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    pellmar::TForm1 form;
    form.show();
    return app.exec();
}
