// `TProtoForm`, the log settings dialog: switches the event log on or off and sets for how
// many days log files stay. The main window's "Настройки протокола" creates a new one each
// time and shows it without blocking; the dialog reads the current state when it is created
// and changes it only when confirmed with okButton (see LogSettingsChange). A day field that
// is no count of days while logging is ticked is refused: the dialog stays open and says why.
// Closing hides the dialog.
#pragma once
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pellmar {

class Protocol;
class Settings;

inline constexpr const char* kProtoFormCaption = "Настройка протокола";

class TProtoForm : public QWidget {
    Q_OBJECT
public:
    // Runs FormCreate.
    TProtoForm(QWidget* owner, Protocol& log, Settings& settings);

    void okButtonClick();
    void cancelButtonClick();

private:
    void FormCreate();

    Protocol& log;
    Settings& settings;
    QGroupBox* GroupBox1;
    QCheckBox* RepEnableBox;
    QLabel* Label1;
    QLineEdit* RepHistoryField;
    QLabel* Label2;
    QPushButton* okButton;
    QPushButton* cancelButton;
};

} // namespace pellmar
