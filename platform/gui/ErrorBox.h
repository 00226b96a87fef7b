// The error box: an error that reaches the event loop from a window handler is shown to the
// operator in a non-modal message box titled with the application's title, and written on
// standard error; the event loop never blocks on it and the program goes on.
//
// Window handlers report through ShowErrorBox; Application::notify catches whatever escapes
// a handler all the same and reports it here.
#pragma once
#include <QString>

#include <exception>
#include <functional>

class QMessageBox;
class QWidget;

namespace pellmar::gui {

// The application's title: the task list's name and the title of every error box.
inline constexpr const char* kApplicationTitle = "Veltor Web-Server";
// objectName of every error box, so that tests can find them among the top-level widgets.
inline constexpr const char* kErrorBoxName = "ErrorBox";

// Shows the message (non-modal, deleted when closed) and writes it on stderr.
QMessageBox* ShowErrorBox(const QString& message, QWidget* parent = nullptr);

// The text shown for a caught exception.
QString ErrorText(const std::exception_ptr& error);

// Runs the handler; an exception it throws is shown in the error box instead of travelling on.
// Returns false when the handler failed.
bool RunGuarded(const std::function<void()>& handler, QWidget* parent = nullptr);

} // namespace pellmar::gui
