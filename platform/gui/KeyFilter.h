// Key-press filter of an edit field: a character typed into the field that is not one of the
// allowed characters (backspace always is) is discarded before it reaches the field. Only
// typed characters are filtered: keys without a character (arrows, Delete, Home) pass, and so
// does text pasted through the field's context menu. Ctrl combinations that stand for a
// control character (such as Ctrl+V) are characters too and are discarded.
// The main window and the log settings dialog install one on each numeric field.
#pragma once
#include <QObject>
#include <QString>

class QWidget;

namespace pellmar::gui {

inline constexpr const char* kDigits = "0123456789";
inline constexpr const char* kDigitsAndPoint = "0123456789.";

class KeyFilter : public QObject {
public:
    // Installs itself on the field (and is owned by it).
    KeyFilter(QWidget* field, const QString& allowed);

    // Whether a key press with this text reaches the field.
    bool Accepts(const QString& typed) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString allowed_;
};

} // namespace pellmar::gui
