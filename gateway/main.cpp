// Entry point of the gateway Pellmar.exe. At most one gateway runs per machine: when another
// process of the shipped file name is running, this one ends at once, without a window or a
// log line. Otherwise it creates the application (the offscreen platform where there is no
// display), the state of this run and the main window, whose creation performs the whole
// start-up, and runs the event loop until the program is told to end: "Выход" or SIGINT, the
// end of the desktop session (SIGTERM or the session manager), or the hand-over to the updater.
// Destroying the main window then ends the run in order. Under a service manager (systemd)
// the event loop also feeds its watchdog.
#include "gateway/state/MainState.h"
#include "gateway/windows/PellmarMain.h"
#include "platform/AppCheck.h"
#include "platform/MainThread.h"
#include "platform/ProgramDir.h"
#include "platform/ServiceManager.h"
#include "platform/ShippedNames.h"
#include "platform/gui/Application.h"
#include "platform/gui/ErrorBox.h"
#include "platform/gui/SessionEnd.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace pellmar;

// Without a display the program runs on Qt's offscreen platform: no window is seen, the web
// service and the link work as usual. A platform chosen explicitly is kept.
void ChoosePlatform() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Every live frame is a fresh part of a few hundred kilobytes, freed when its last viewer has
// written it. With the allocator's default thresholds such blocks are mapped and unmapped, or
// the heap's top is handed back and taken again, many times a second, and every page taken
// again is faulted in and cleared by the kernel. The gateway keeps up to a few frames' worth
// of freed memory instead.
void KeepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

int Run(int argc, char** argv) {
    // The arguments as started, for the autostart entry (Qt takes its own out of argv).
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    ChoosePlatform();
    gui::Application app(argc, argv);
    MainThread::Init();
    gui::SessionEndWatcher sessionEnd;
    ServiceWatchdog watchdog; // under a service manager: fed while the event loop turns

    MainStateOptions options;
    options.programDir = ProgramDir();
    options.arguments = arguments;
    MainState state(std::move(options));
    auto form = std::make_unique<TPellmarForm>(state);

    QObject::connect(form.get(), &TPellmarForm::endRequested, &app, [&app] { app.exit(0); });
    QObject::connect(&sessionEnd, &gui::SessionEndWatcher::sessionEnding, &state, [&state] {
        if (state.QueryEndSession()) // the session may end, always
            state.EndSession();
    });
    QObject::connect(&sessionEnd, &gui::SessionEndWatcher::interruptRequested, form.get(),
                     [&form] { form->ExitItemClick(); });

    form->ShowInitial();
    const int result = app.exec();
    form.reset(); // FormDestroy
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (CountInstances(kGatewayFileName) >= 2)
        return 0;
    std::signal(SIGPIPE, SIG_IGN); // a client that went away fails the write, nothing more
    KeepFreedMemory();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", gui::kApplicationTitle, e.what());
        return 1;
    }
}
