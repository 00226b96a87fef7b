/*
 * Turns SIGTERM, SIGINT and the application's Quit event into Qt signals on the main thread. The
 * constructor opens a non-blocking self-pipe, watches its read end with a QSocketNotifier and
 * installs handlers that each write one byte into the write end. ReadPipe drains the pipe and
 * emits sessionEnding for 'T' and interruptRequested for any other byte. gWriteFd is shared with
 * the handlers and holds a descriptor only while a watcher lives, so a second watcher is refused.
 * sessionEnding is emitted at most once.
 */
#include "platform/gui/SessionEnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace pellmar::gui {
namespace {

// Bytes the handlers write into the pipe.
constexpr char kTermByte = 'T';
constexpr char kIntByte = 'I';

volatile sig_atomic_t gWriteFd = -1; // write end of the self-pipe while a watcher lives
struct sigaction gOldTerm {};
struct sigaction gOldInt {};

// Only async-signal-safe work happens here; errno is saved and restored so the interrupted code
// keeps its own value.
extern "C" void OnSignal(int signo) {
    const int saved = errno;
    const char byte = signo == SIGTERM ? kTermByte : kIntByte;
    if (gWriteFd >= 0)
        (void)::write(gWriteFd, &byte, 1); // a full pipe already carries the news
    errno = saved;
}

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent) {
    if (gWriteFd >= 0)
        throw std::logic_error("only one session end watcher at a time");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the session end pipe");
    readFd_ = fds[0];
    gWriteFd = fds[1];

    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadPipe(); });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &gOldTerm);
    ::sigaction(SIGINT, &action, &gOldInt);

    // The session manager's end arrives as a Quit event to the application.
    QCoreApplication::instance()->installEventFilter(this);
}

SessionEndWatcher::~SessionEndWatcher() {
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    ::sigaction(SIGINT, &gOldInt, nullptr);
    const int writeFd = gWriteFd;
    gWriteFd = -1;
    delete notifier_;
    ::close(writeFd);
    ::close(readFd_);
}

void SessionEndWatcher::SessionEnds() {
    if (sessionSignalled_)
        return; // reported once
    sessionSignalled_ = true;
    emit sessionEnding();
}

bool SessionEndWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        SessionEnds(); // the program ends in order from there, not at once
        // Swallowing Quit keeps QApplication from leaving its event loop by itself; the
        // sessionEnding handlers end the program instead.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void SessionEndWatcher::ReadPipe() {
    char bytes[64];
    for (;;) {
        // The read end is non-blocking, so the loop stops once the pipe is empty; draining every
        // byte keeps the notifier from firing again for old bytes.
        const ssize_t n = ::read(readFd_, bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] == kTermByte) {
                SessionEnds();
            } else {
                emit interruptRequested();
            }
        }
    }
}

} // namespace pellmar::gui
