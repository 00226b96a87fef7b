/*
 * Discards a key press whose text holds a character outside the allowed set: Accepts decides, and
 * eventFilter swallows the press by returning true.
 */
#include "platform/gui/KeyFilter.h"

#include <QKeyEvent>
#include <QWidget>

namespace pellmar::gui {
namespace {

constexpr QChar kBackspace = QChar(0x08);
constexpr QChar kDelete = QChar(0x7F); // the Delete key, which types no character

} // namespace

KeyFilter::KeyFilter(QWidget* field, const QString& allowed) : QObject(field), allowed_(allowed) {
    field->installEventFilter(this);
}

bool KeyFilter::Accepts(const QString& typed) const {
    // Empty text, as from the arrows or Home, passes; with kDigits, "7" passes and "a" is refused.
    for (const QChar c : typed)
        if (c != kBackspace && c != kDelete && !allowed_.contains(c))
            return false;
    return true;
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!Accepts(key->text()))
            return true; // discarded
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pellmar::gui
