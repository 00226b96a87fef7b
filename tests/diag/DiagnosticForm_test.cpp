#include "gateway/windows/DiagnosticForm.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <thread>

#include "FakeDiagSource.h"

using namespace pellmar;
using pellmar::test::FakeDiagSource;

namespace {

QStringList Lines(const TDiagForm& form, const char* area) {
    auto* edit = form.findChild<QPlainTextEdit*>(area);
    if (!edit)
        return {"<no area " + QString(area) + ">"};
    return edit->toPlainText().split('\n');
}

QStringList Strings(std::initializer_list<const char*> lines) {
    QStringList list;
    for (const char* line : lines)
        list.push_back(QString::fromUtf8(line));
    return list;
}

const QString kLinkUp = QString::fromUtf8("Связь с ПО \"Вельтор\" установлена");
const QString kPort1132 = QString::fromUtf8("Порт для связи 1132");
const QString kNoLink = QString::fromUtf8("Нет связи с ПО \"Вельтор\"");

QString Echo(int thread, int n) {
    return QString::fromUtf8("Поступила команда %1").arg(thread * 1000 + n);
}

} // namespace

TEST(DiagnosticForm, EightCaptionedAreasInTwoRows) {
    FakeDiagSource source;
    TDiagForm form(nullptr, source);
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Диагностика"));
    EXPECT_EQ(form.size(), QSize(892, 606));

    struct Expected {
        const char* box;
        const char* caption;
        const char* area;
        int row;
        int column;
    };
    const Expected expected[] = {
        {"VeltorBox", "Связь с ПО \"Вельтор\"", "VeltorArea", 0, 0},
        {"SessionsBox", "Активные соединения", "SessionsArea", 0, 1},
        {"LiveVideoBox", "Просмотр камер", "LiveVideoArea", 0, 2},
        {"ArchiveVideoBox", "Просмотр записей видео", "ArchiveVideoArea", 0, 3},
        {"ConnectionBox", "Зарегистрированные пользователи", "ConnectionsArea", 1, 0},
        {"ProtocolBox", "Просмотр протоколов", "ProtocolArea", 1, 1},
        {"LiveSoundBox", "Прослушивание звука", "LiveSoundArea", 1, 2},
        {"ArchiveSoundBox", "Прослушивание записей звука", "ArchiveSoundArea", 1, 3},
    };
    EXPECT_EQ(form.findChildren<QGroupBox*>().size(), 8);
    EXPECT_EQ(form.findChildren<QPlainTextEdit*>().size(), 8);
    int rowY[2] = {-1, -1};
    int columnX[4] = {-1, -1, -1, -1};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.box);
        auto* box = form.findChild<QGroupBox*>(e.box);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title(), QString::fromUtf8(e.caption));
        EXPECT_EQ(box->size(), QSize(217, e.box == std::string("ConnectionBox") ? 300 : 297));
        auto* area = box->findChild<QPlainTextEdit*>(e.area);
        ASSERT_TRUE(area);
        EXPECT_EQ(area->size(), QSize(217, 281));
        EXPECT_TRUE(area->isReadOnly());
        EXPECT_FALSE(area->focusPolicy() & Qt::TabFocus);
        EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_TRUE(form.rect().contains(box->geometry()));
        // Every box of a row at one height, every box of a column at one place.
        if (rowY[e.row] < 0)
            rowY[e.row] = box->y();
        EXPECT_EQ(box->y(), rowY[e.row]);
        if (columnX[e.column] < 0)
            columnX[e.column] = box->x();
        EXPECT_EQ(box->x(), columnX[e.column]);
    }
    EXPECT_LT(rowY[0] + 297, rowY[1] + 1);
    for (int c = 1; c < 4; ++c)
        EXPECT_GE(columnX[c], columnX[c - 1] + 217);

    auto* timer = form.findChild<QTimer*>("UpdateTimer");
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(source.echo.On());
}

TEST(DiagnosticForm, ShowsTheStateAndRefreshesEverySecond) {
    FakeDiagSource source;
    TDiagForm form(nullptr, source);
    EXPECT_EQ(Lines(form, "VeltorArea"), QStringList{kNoLink});
    EXPECT_EQ(Lines(form, "SessionsArea"), Strings({"Web-сервер не запущен"}));
    EXPECT_EQ(Lines(form, "ConnectionsArea"), Strings({"Нет пользователей"}));
    EXPECT_EQ(Lines(form, "LiveVideoArea"), Strings({"Просмотр видео не ведется"}));
    EXPECT_EQ(Lines(form, "ArchiveVideoArea"), Strings({"Просмотр записей видео не ведется"}));
    EXPECT_EQ(Lines(form, "LiveSoundArea"), Strings({"Прослушивание звука не ведется"}));
    EXPECT_EQ(Lines(form, "ProtocolArea"), Strings({"Чтение протоколов не производится"}));
    EXPECT_EQ(Lines(form, "ArchiveSoundArea"), Strings({"Записи звука не прослушиваются"}));

    // The timer picks up what changed.
    source.webListening = true;
    source.webPort = 80;
    source.threadIds = {7};
    source.Populate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Lines(form, "SessionsArea").size() == 4; }, 10000));
    EXPECT_EQ(Lines(form, "SessionsArea"),
              Strings({"Web-сервер запущен", "Используется порт 80", "Количество соединений - 1",
                       "1-й поток: ID = 7"}));
    EXPECT_EQ(Lines(form, "ConnectionsArea").front(),
              QString::fromUtf8("Подключено пользователей: 2"));
    EXPECT_EQ(Lines(form, "ProtocolArea").mid(2, 3),
              Strings({"Поток 1:", "Номер системы: 7", "Идентификатор потока: 4000000000"}));
}

TEST(DiagnosticForm, EchoFromOtherThreadsFollowsTheLinkLines) {
    FakeDiagSource source;
    source.linkOpen = true;
    source.linkPort = 1132;
    TDiagForm form(nullptr, source);
    EXPECT_EQ(Lines(form, "VeltorArea"), (QStringList{kLinkUp, kPort1132}));

    constexpr int kThreads = 3;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 1; t <= kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kPerThread; ++n)
                source.echo.Echo(Echo(t, n).toStdString());
        });
    for (auto& thread : threads)
        thread.join(); // the senders never waited for the window
    source.echo.Echo("Получен ответ Вельтора: команда 3");
    const int expectedLines = 2 + kThreads * kPerThread + 1;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Lines(form, "VeltorArea").size() == expectedLines; }, 10000));

    // A refresh rewrites the two link lines and keeps the echo below them.
    form.RefreshAreas();
    const QStringList lines = Lines(form, "VeltorArea");
    ASSERT_EQ(lines.size(), expectedLines);
    EXPECT_EQ(lines[0], kLinkUp);
    EXPECT_EQ(lines[1], kPort1132);
    EXPECT_EQ(lines.last(), QString::fromUtf8("Получен ответ Вельтора: команда 3"));
    int next[kThreads + 1] = {};
    for (int i = 2; i < lines.size() - 1; ++i) {
        const int value = lines[i].section(' ', 2).toInt();
        const int t = value / 1000;
        ASSERT_TRUE(t >= 1 && t <= kThreads) << lines[i].toStdString();
        EXPECT_EQ(value % 1000, next[t]++) << "lines of one thread in the order sent";
    }
    auto* area = form.findChild<QPlainTextEdit*>("VeltorArea");
    EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());

    // The link goes down: only the no-link line stays.
    source.linkOpen = false;
    form.RefreshAreas();
    EXPECT_EQ(Lines(form, "VeltorArea"), QStringList{kNoLink});
    // Up again: the no-link line and the next line give way to the link lines.
    source.echo.Echo("Поступила команда 12");
    source.echo.Echo("Поступила команда 13");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(form, "VeltorArea").size() == 3; }, 10000));
    source.linkOpen = true;
    form.RefreshAreas();
    EXPECT_EQ(Lines(form, "VeltorArea"),
              (QStringList{kLinkUp, kPort1132, QString::fromUtf8("Поступила команда 13")}));
}

TEST(DiagnosticForm, EchoKeepsTheLinkLinesAndTheNewestLines) {
    FakeDiagSource source;
    source.linkOpen = true;
    source.linkPort = 1132;
    TDiagForm form(nullptr, source);
    const int total = TDiagForm::kMaxVeltorAreaLines + 50;
    for (int n = 0; n < total; ++n)
        form.AppendEcho(QString::number(n));
    const QStringList lines = Lines(form, "VeltorArea");
    ASSERT_EQ(lines.size(), TDiagForm::kMaxVeltorAreaLines);
    EXPECT_EQ(lines[0], kLinkUp);
    EXPECT_EQ(lines[1], kPort1132);
    EXPECT_EQ(lines[2], QString::number(total - (TDiagForm::kMaxVeltorAreaLines - 2)));
    EXPECT_EQ(lines.last(), QString::number(total - 1));
}

TEST(DiagnosticForm, ClosingStopsTheEchoAndANewWindowStartsEmpty) {
    FakeDiagSource source;
    source.linkOpen = true;
    source.linkPort = 1132;
    TDiagForm older(nullptr, source);
    TDiagForm first(nullptr, source);
    older.show();
    first.show();
    source.echo.Echo("Поступила команда 3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(first, "VeltorArea").size() == 3; }, 10000));
    EXPECT_EQ(Lines(older, "VeltorArea").size(), 2) << "echo goes to the current window only";

    // A line on its way while the window closes is dropped with the rest.
    source.echo.Echo("Поступила команда 4");
    first.close();
    EXPECT_FALSE(source.echo.On());
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(first.findChild<QTimer*>("UpdateTimer")->isActive());
    source.echo.Echo("Поступила команда 5");
    QTest::qWait(50);
    EXPECT_EQ(Lines(first, "VeltorArea").size(), 3);
    EXPECT_EQ(Lines(older, "VeltorArea").size(), 2);
    EXPECT_TRUE(older.findChild<QTimer*>("UpdateTimer")->isActive());

    TDiagForm second(nullptr, source);
    EXPECT_TRUE(source.echo.On());
    EXPECT_EQ(Lines(second, "VeltorArea"), (QStringList{kLinkUp, kPort1132}));
    source.echo.Echo("Поступила команда 6");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(second, "VeltorArea").size() == 3; }, 10000));
    EXPECT_EQ(Lines(second, "VeltorArea").last(), QString::fromUtf8("Поступила команда 6"));
    EXPECT_EQ(Lines(first, "VeltorArea").size(), 3);

    // Closing an older window switches the echo off for the current one too.
    older.close();
    EXPECT_FALSE(source.echo.On());
}

TEST(DiagnosticForm, LinesForAWindowAlreadyGoneAreDropped) {
    FakeDiagSource source;
    {
        TDiagForm form(nullptr, source);
        source.echo.Echo("Поступила команда 3"); // queued for the window
    }
    source.echo.Echo("Поступила команда 4"); // the sink outlives the window
    // The queued lines find no window and are dropped (a window used after it was destroyed
    // is caught by the address sanitizer).
    QTest::qWait(50);
    EXPECT_TRUE(source.echo.On());
}

TEST(DiagnosticForm, Screenshot) {
    FakeDiagSource source;
    source.linkOpen = true;
    source.linkPort = 1132;
    source.webListening = true;
    source.webPort = 80;
    source.threadIds = {1, 2, 5};
    source.Populate();
    TDiagForm form(nullptr, source);
    form.AppendEcho(QString::fromUtf8("Поступила команда 3"));
    form.AppendEcho(QString::fromUtf8("Получен ответ Вельтора: команда 3"));
    form.show();
    const auto dir = std::filesystem::path(PELLMAR_BIN_DIR).parent_path() / "artifacts";
    std::filesystem::create_directories(dir);
    const auto file = dir / "diag.png";
    const QImage image = form.grab().toImage();
    for (auto* area : form.findChildren<QPlainTextEdit*>()) // text from the left edge
        EXPECT_EQ(area->horizontalScrollBar()->value(), 0) << area->objectName().toStdString();
    EXPECT_EQ(image.size(), QSize(892, 606));
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
}
