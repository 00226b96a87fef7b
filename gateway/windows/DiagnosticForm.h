// `TDiagForm`, the diagnostics window: the link state with the command echo, the web
// service's connection threads, the registered clients and the four session tables, refreshed
// once a second. The main window creates a further one on every Ctrl+Alt+F1 and makes it the
// current one; closing a window hides it (it is not destroyed) and switches the echo off.
#pragma once
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "gateway/state/DiagText.h"

class QGroupBox;
class QPlainTextEdit;
class QTimer;

namespace pellmar {

class TDiagForm : public QWidget {
    Q_OBJECT
public:
    // Runs FormCreate: the areas are filled, UpdateTimer runs and the echo is on and goes to
    // this window.
    TDiagForm(QWidget* owner, DiagSource& source);

    // Refills the areas from the gateway's state (main thread).
    void RefreshAreas();
    // Appends one echo line at the end of VeltorArea (main thread; other threads go through
    // the echo sink).
    void AppendEcho(const QString& line);

    // At most this many lines stay in VeltorArea; the oldest echo lines go first.
    static constexpr int kMaxVeltorAreaLines = 10000;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void UpdateTimerTimer();
    void RefreshVeltorArea(const VeltorAreaHead& head);

    DiagSource& source;
    bool echoOpen = false;
    QTimer* UpdateTimer;
    QGroupBox* VeltorBox;
    QGroupBox* SessionsBox;
    QGroupBox* LiveVideoBox;
    QGroupBox* ArchiveVideoBox;
    QGroupBox* ConnectionBox;
    QGroupBox* ProtocolBox;
    QGroupBox* LiveSoundBox;
    QGroupBox* ArchiveSoundBox;
    QPlainTextEdit* VeltorArea;
    QPlainTextEdit* SessionsArea;
    QPlainTextEdit* LiveVideoArea;
    QPlainTextEdit* ArchiveVideoArea;
    QPlainTextEdit* ConnectionsArea;
    QPlainTextEdit* ProtocolArea;
    QPlainTextEdit* LiveSoundArea;
    QPlainTextEdit* ArchiveSoundArea;
};

} // namespace pellmar
