// The gateway's application object: a QApplication whose event delivery catches every error
// that a handler lets escape and shows it in the error box, so that the event loop and the
// program go on, as the window toolkit the gateway was designed for did. The entry point
// creates one.
#pragma once
#include <QApplication>

namespace pellmar::gui {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace pellmar::gui
