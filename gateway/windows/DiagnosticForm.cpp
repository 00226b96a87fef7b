// The diagnostics window: eight read-only areas in two rows of four, refreshed by UpdateTimer.
#include "gateway/windows/DiagnosticForm.h"

#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "platform/MainThread.h"

namespace pellmar {
namespace {

// Fixed geometry in pixels, not scaled with the screen's font size.
constexpr int kClientWidth = 892;
constexpr int kClientHeight = 606;
constexpr int kBoxWidth = 217;
constexpr int kBoxHeight = 297;
constexpr int kConnectionBoxHeight = 300; // ConnectionBox is a little taller
constexpr int kAreaWidth = 217;
constexpr int kAreaHeight = 281;
constexpr int kLeftMargin = 6;
constexpr int kBoxSpacing = 4;
constexpr int kTopRowY = 3;
constexpr int kBottomRowY = 303;
constexpr int kFontPixels = 11;
constexpr int kUpdateIntervalMs = 1000;

QString JoinLines(const AreaLines& lines) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines)
        list.push_back(QString::fromStdString(line));
    return list.join('\n');
}

void ReplaceBlockText(QTextDocument* doc, int blockNumber, const QString& text) {
    QTextCursor cursor(doc->findBlockByNumber(blockNumber));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void AppendBlock(QTextDocument* doc, const QString& text) {
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(text);
}

void RemoveBlock(QTextDocument* doc, int blockNumber) {
    QTextCursor cursor(doc->findBlockByNumber(blockNumber));
    cursor.select(QTextCursor::BlockUnderCursor); // with the line break before it
    cursor.removeSelectedText();
}

// The area's caret at the start of its last line: scrolled to its end, and to the left.
void ScrollToEnd(QPlainTextEdit* area) {
    area->moveCursor(QTextCursor::End);
    area->moveCursor(QTextCursor::StartOfBlock);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
}

void SetLines(QPlainTextEdit* area, const AreaLines& lines) {
    area->setPlainText(JoinLines(lines));
    area->horizontalScrollBar()->setValue(0);
}

} // namespace

TDiagForm::TDiagForm(QWidget* owner, DiagSource& source)
    : QWidget(owner, Qt::Window | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint),
      source(source) {
    setWindowTitle("Диагностика");
    setFixedSize(kClientWidth, kClientHeight);
    QFont font = this->font();
    font.setPixelSize(kFontPixels);
    setFont(font);

    auto makeBox = [this](const char* name, const char* caption, int column, int y, int height) {
        auto* box = new QGroupBox(QString::fromUtf8(caption), this);
        box->setObjectName(name);
        box->setGeometry(kLeftMargin + column * (kBoxWidth + kBoxSpacing), y, kBoxWidth, height);
        return box;
    };
    auto makeArea = [](QGroupBox* box, const char* name) {
        auto* area = new QPlainTextEdit(box);
        area->setObjectName(name);
        area->setGeometry(0, box->height() - kAreaHeight, kAreaWidth, kAreaHeight);
        area->setReadOnly(true);
        area->setUndoRedoEnabled(false); // the area is refilled every second
        area->setLineWrapMode(QPlainTextEdit::NoWrap);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setFocusPolicy(Qt::ClickFocus); // not reachable with the Tab key
        return area;
    };
    VeltorBox = makeBox("VeltorBox", "Связь с ПО \"Вельтор\"", 0, kTopRowY, kBoxHeight);
    SessionsBox = makeBox("SessionsBox", "Активные соединения", 1, kTopRowY, kBoxHeight);
    LiveVideoBox = makeBox("LiveVideoBox", "Просмотр камер", 2, kTopRowY, kBoxHeight);
    ArchiveVideoBox = makeBox("ArchiveVideoBox", "Просмотр записей видео", 3, kTopRowY, kBoxHeight);
    ConnectionBox = makeBox("ConnectionBox", "Зарегистрированные пользователи", 0, kBottomRowY,
                            kConnectionBoxHeight);
    ProtocolBox = makeBox("ProtocolBox", "Просмотр протоколов", 1, kBottomRowY, kBoxHeight);
    LiveSoundBox = makeBox("LiveSoundBox", "Прослушивание звука", 2, kBottomRowY, kBoxHeight);
    ArchiveSoundBox =
        makeBox("ArchiveSoundBox", "Прослушивание записей звука", 3, kBottomRowY, kBoxHeight);
    VeltorArea = makeArea(VeltorBox, "VeltorArea");
    SessionsArea = makeArea(SessionsBox, "SessionsArea");
    LiveVideoArea = makeArea(LiveVideoBox, "LiveVideoArea");
    ArchiveVideoArea = makeArea(ArchiveVideoBox, "ArchiveVideoArea");
    ConnectionsArea = makeArea(ConnectionBox, "ConnectionsArea");
    ProtocolArea = makeArea(ProtocolBox, "ProtocolArea");
    LiveSoundArea = makeArea(LiveSoundBox, "LiveSoundArea");
    ArchiveSoundArea = makeArea(ArchiveSoundBox, "ArchiveSoundArea");

    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName("UpdateTimer");
    UpdateTimer->setInterval(kUpdateIntervalMs);
    connect(UpdateTimer, &QTimer::timeout, this, [this] { UpdateTimerTimer(); });

    FormCreate();
}

void TDiagForm::FormCreate() {
    RefreshAreas();
    UpdateTimer->start();
    echoOpen = true;
    // Lines come from the main thread and from connection threads; they are queued to the
    // main thread in arrival order, and the caller never waits. A window gone meanwhile
    // drops them.
    source.Echo().SetSink([form = QPointer<TDiagForm>(this)](const std::string& line) {
        MainThread::Post([form, text = QString::fromStdString(line)] {
            if (form)
                form->AppendEcho(text);
        });
    });
    source.Echo().SetOn(true);
}

void TDiagForm::UpdateTimerTimer() {
    RefreshAreas();
}

void TDiagForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept(); // hidden, not destroyed
}

void TDiagForm::FormClose() {
    UpdateTimer->stop();
    echoOpen = false;
    source.Echo().SetOn(false);
}

void TDiagForm::RefreshAreas() {
    const DiagAreaTexts texts = BuildDiagAreas(source);
    RefreshVeltorArea(texts.veltor);
    SetLines(SessionsArea, texts.sessions);
    SetLines(ConnectionsArea, texts.connections);
    SetLines(LiveVideoArea, texts.liveVideo);
    SetLines(ArchiveVideoArea, texts.archiveVideo);
    SetLines(LiveSoundArea, texts.liveSound);
    SetLines(ProtocolArea, texts.protocol);
    SetLines(ArchiveSoundArea, texts.archiveSound);
}

void TDiagForm::RefreshVeltorArea(const VeltorAreaHead& head) {
    if (!head.keepEcho) {
        SetLines(VeltorArea, head.lines); // the echo so far is lost
        return;
    }
    // The head takes the place of the first lines; the echo below them stays. An empty area
    // is one empty line.
    QTextDocument* doc = VeltorArea->document();
    QTextCursor edit(doc);
    edit.beginEditBlock();
    for (std::size_t i = 0; i < head.lines.size(); ++i) {
        const QString line = QString::fromStdString(head.lines[i]);
        const int block = static_cast<int>(i);
        if (block < doc->blockCount())
            ReplaceBlockText(doc, block, line);
        else
            AppendBlock(doc, line);
    }
    edit.endEditBlock();
    ScrollToEnd(VeltorArea);
}

void TDiagForm::AppendEcho(const QString& line) {
    if (!echoOpen)
        return; // a line still on its way when the window was closed
    VeltorArea->appendPlainText(line);
    QTextDocument* doc = VeltorArea->document();
    // The oldest echo line goes; the two status lines stay.
    constexpr int kStatusLines = 2;
    while (doc->blockCount() > kMaxVeltorAreaLines)
        RemoveBlock(doc, kStatusLines);
}

} // namespace pellmar
