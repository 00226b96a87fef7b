/*
 * Reports errors to the operator. ShowErrorBox writes the message on stderr and opens a non-modal
 * box that deletes itself when closed. ErrorText turns a caught exception into text, and
 * RunGuarded joins them for whatever a handler throws.
 */
#include "platform/gui/ErrorBox.h"

#include <QMessageBox>

#include <cstdio>
#include <stdexcept>

namespace pellmar::gui {

QMessageBox* ShowErrorBox(const QString& message, QWidget* parent) {
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, message.toUtf8().constData());
    // Flushed at once, so the line reaches stderr before the box is shown.
    std::fflush(stderr);
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle),
                                message, QMessageBox::Ok, parent);
    box->setObjectName(kErrorBoxName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setModal(false);
    box->show();
    return box;
}

QString ErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // An exception whose what() is empty still gets a word; one not derived from
        // std::exception gets "Unknown error".
        return text.isEmpty() ? QStringLiteral("Error") : text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool RunGuarded(const std::function<void()>& handler, QWidget* parent) {
    try {
        handler();
        return true;
    } catch (...) {
        ShowErrorBox(ErrorText(std::current_exception()), parent);
        return false;
    }
}

} // namespace pellmar::gui
