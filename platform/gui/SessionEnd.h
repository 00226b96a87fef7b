// The end of the desktop session and the operator's interrupt, as signals on the main thread.
// SIGTERM, and the session manager's end of the program where the platform has one, mean
// that the session ends (the gateway then logs the two session-end lines and ends in order);
// SIGINT means the operator asked the program to end, like "Выход".
//
// The session manager ends a program by sending the application a Quit event (the gateway
// itself never asks for one: it leaves its event loop directly). Its earlier request to save
// data is not taken as the end: it also comes for a mere checkpoint of a running session.
//
// The signal handlers only write one byte into a self-pipe; a QSocketNotifier on the main
// thread turns the byte into the Qt signal. One watcher at a time; the entry point creates it.
#pragma once
#include <QObject>

class QSocketNotifier;

namespace pellmar::gui {

class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionEndWatcher(QObject* parent = nullptr); // installs the handlers
    ~SessionEndWatcher() override;                         // restores the previous ones
    SessionEndWatcher(const SessionEndWatcher&) = delete;
    SessionEndWatcher& operator=(const SessionEndWatcher&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void sessionEnding();      // SIGTERM or the session manager's end
    void interruptRequested(); // SIGINT

private:
    void ReadPipe();
    void SessionEnds();

    int readFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool sessionSignalled_ = false; // the session's end is reported once
};

} // namespace pellmar::gui
