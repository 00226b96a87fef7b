// The main window on the offscreen platform: its controls and geometry, the key filters, the
// buttons driving the state, the error box, the hide timer, the tray icon's clicks and menu,
// the menus, and the diagnostics hot key. Also saves a picture of the window and of the log
// settings dialog for the eye (build/artifacts/).
#include "ShellTestHelpers.h"

#include "gateway/windows/DiagnosticForm.h"
#include "gateway/windows/PellmarMain.h"
#include "gateway/windows/ProtoFormFile.h"
#include "platform/gui/ErrorBox.h"
#include "platform/gui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace pellmar::test {
namespace {

// Fixture giving each test a fresh temporary program directory, a fixed clock, a main state and
// the main window over that state. The members are declared so that dir and clock are destroyed
// after state and form.
class PellmarFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings go into config.ini before MainState is built because the window's fields
        // are filled from them when it is created. The port field test expects exactly this
        // "70000".
        WriteSettings(dir.Path(), {{"WepPort", "70000"}, {"ReportTime", "7"}});
        state = std::make_unique<MainState>(TestOptions(dir, clock));
        // The form takes the state by reference, so the state is created first here and destroyed
        // after the form in TearDown.
        form = std::make_unique<TPellmarForm>(*state);
    }
    // Visible error boxes are closed while the form still exists, then the form is destroyed
    // before the state it refers to. Some tests call TearDown and SetUp by hand, so this must
    // leave the fixture ready to be set up again.
    void TearDown() override {
        CloseErrorBoxes();
        form.reset();
        state.reset();
    }

    // Looks up a child by object name. A missing child records a non-fatal failure that names it,
    // and null is still returned to the caller.
    template <class T> T* Find(const char* name) {
        T* widget = form->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Counts only visible top-level message boxes that carry the shared error box object name.
    // Hidden boxes and other message boxes are ignored, so the count matches what the operator
    // would see.
    static std::vector<QMessageBox*> ErrorBoxes() {
        std::vector<QMessageBox*> boxes;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w))
                if (box->objectName() == gui::kErrorBoxName && box->isVisible())
                    boxes.push_back(box);
        return boxes;
    }
    static void CloseErrorBoxes() {
        for (auto* box : ErrorBoxes())
            box->close();
        // Runs the events queued by the closes before the fixture goes on.
        QCoreApplication::processEvents();
    }
    std::vector<TDiagForm*> DiagWindows() {
        // TDiagForm has no meta-object of its own: told apart by its type.
        std::vector<TDiagForm*> found;
        // Only descendants of the main window are searched, so a diagnostics window is found only
        // while it is parented to the form.
        for (auto* w : form->findChildren<QWidget*>())
            if (auto* diag = dynamic_cast<TDiagForm*>(w))
                found.push_back(diag);
        return found;
    }

    TempDir dir;
    // Fixed at kTestNow, so log lines and anything else timed from this clock do not depend on the
    // real time.
    ManualClock clock{kTestNow};
    std::unique_ptr<MainState> state;
    std::unique_ptr<TPellmarForm> form;
};

TEST_F(PellmarFormTest, ControlsCarryTheirNamesCaptionsAndTheFixedGeometry) {
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Вельтор-ИС"));
    // The height is the client area plus the menu bar. For example, if MenuHeight() returned 21,
    // the expected size would be 339 by 254.
    EXPECT_EQ(form->size(), QSize(339, 233 + form->MenuHeight()));
    // Equal minimum and maximum sizes pin the window, so it cannot be resized.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    // The client area alone keeps the fixed size below the menu bar.
    EXPECT_EQ(Find<QWidget>("ClientArea")->size(), QSize(339, 233));

    const std::pair<const char*, const char*> groups[] = {
        {"WebBox", "Параметры службы WEB"}, {"VeltorBox", "Параметры связи с \"Вельтор\""}};
    for (const auto& [name, caption] : groups)
        EXPECT_EQ(Find<QGroupBox>(name)->title(), QString::fromUtf8(caption)) << name;
    const std::pair<const char*, const char*> labels[] = {
        {"PortNumberLabel", "Номер порта"},
        {"ObjectNameLabel", "Название объекта"},
        {"VeltorAddressLabel", "IP адрес \"Вельтор\""},
        {"VeltorPortLabel", "Порт \"Вельтор\""}};
    for (const auto& [name, caption] : labels)
        EXPECT_EQ(Find<QLabel>(name)->text(), QString::fromUtf8(caption)) << name;
    const std::pair<const char*, const char*> buttons[] = {
        {"ServerStartButton", "Запуск"},
        {"ServerStopButton", "Стоп"},
        {"SocketStateButton", "Установить связь"}};
    for (const auto& [name, caption] : buttons)
        EXPECT_EQ(Find<QPushButton>(name)->text(), QString::fromUtf8(caption)) << name;
    EXPECT_EQ(Find<QCheckBox>("AutoStartCheckBox")->text(),
              QString::fromUtf8("Включить автозапуск программы при старте Windows"));

    // Filled from the settings by FormCreate.
    EXPECT_EQ(Find<QLineEdit>("PortNumberField")->text(), "70000");
    // Object name, Veltor address and Veltor port are not among the keys written in SetUp, so
    // these are the values the window shows without them.
    EXPECT_EQ(Find<QLineEdit>("ObjectNameField")->text(), QString::fromUtf8("Локальная станция"));
    EXPECT_EQ(Find<QLineEdit>("VeltorAddress")->text(), "127.0.0.1");
    EXPECT_EQ(Find<QLineEdit>("VeltorPort")->text(), "1132");

    // The menus.
    auto* exitItem = Find<QAction>("ExitItem");
    auto* protoItem = Find<QAction>("ProtoItem");
    EXPECT_EQ(exitItem->text(), QString::fromUtf8("Выход"));
    EXPECT_EQ(protoItem->text(), QString::fromUtf8("Настройки протокола"));
    QStringList titles;
    // Only the top-level menu titles are compared, and in their order.
    for (auto* action : Find<QMenuBar>("MainMenu")->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Файл"), QString::fromUtf8("Настройки")}));
    // The tray tip repeats the window title.
    EXPECT_EQ(form->Tray().Tip(), QString::fromUtf8("Вельтор-ИС"));
}

TEST_F(PellmarFormTest, KeyFiltersDiscardEveryOtherTypedCharacter) {
    struct Case {
        const char* field;
        const char* typed;
        const char* result;
    };
    const Case cases[] = {
        {"PortNumberField", "8a0.8-0 x", "8080"},
        {"VeltorPort", "1b1.3,2", "1132"},
        {"VeltorAddress", "10.0a.0,.1 ", "10.0.0.1"},
    };
    for (const auto& c : cases) {
        auto* edit = Find<QLineEdit>(c.field);
        // Enabled explicitly so the typing reaches the field whatever state the window left it in.
        // clear() removes the value loaded from the settings.
        edit->setEnabled(true);
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.result) << c.field;
        // Backspace passes; so does the Delete key.
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Backspace at the end of "8080" leaves "808".
        EXPECT_EQ(edit->text(), QString(c.result).chopped(1)) << c.field;
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_Delete);
        // Home then Delete removes the first character, so "808" becomes "08".
        EXPECT_EQ(edit->text(), QString(c.result).chopped(1).mid(1)) << c.field;
    }
    // The site name takes everything.
    auto* name = Find<QLineEdit>("ObjectNameField");
    name->clear();
    QTest::keyClicks(name, "Post 1.a");
    EXPECT_EQ(name->text(), "Post 1.a");
    // Typing alone updates the state's fields at once, with no button pressed.
    EXPECT_EQ(state->Fields().ObjectNameField, "Post 1.a");
}

TEST_F(PellmarFormTest, StartAndStopButtonsDriveTheServiceAndTheControls) {
    auto* start = Find<QPushButton>("ServerStartButton");
    auto* stop = Find<QPushButton>("ServerStopButton");
    auto* port = Find<QLineEdit>("PortNumberField");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());

    // Taken from FreePort so starting the service does not collide with a port already in use.
    const std::uint16_t free = FreePort();
    port->setText(QString::number(free));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(state->WebListening());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_FALSE(port->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>("ObjectNameField")->isEnabled());
    // The port is written back to config.ini under WepPort once the service starts.
    EXPECT_EQ(Settings(dir.Path()).Read("WepPort"), std::to_string(free));

    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(state->WebListening());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(port->isEnabled());
    // A normal stop raises no error box.
    EXPECT_TRUE(ErrorBoxes().empty());
}

TEST_F(PellmarFormTest, AnEmptyPortFieldShowsTheErrorBoxAndTheProgramGoesOn) {
    // Captured so the test can show that a failed start writes nothing to config.ini.
    const std::string before = TempDir::ReadFile(dir / "config.ini");
    Find<QLineEdit>("PortNumberField")->clear();
    QTest::mouseClick(Find<QPushButton>("ServerStartButton"), Qt::LeftButton);
    const auto boxes = ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->windowTitle(), "Veltor Web-Server");
    // The box is not modal, so the window keeps taking input and the second start below can run.
    EXPECT_FALSE(boxes[0]->isModal());
    EXPECT_FALSE(state->WebListening());
    EXPECT_EQ(TempDir::ReadFile(dir / "config.ini"), before);

    // The window still works.
    Find<QLineEdit>("PortNumberField")->setText(QString::number(FreePort()));
    QTest::mouseClick(Find<QPushButton>("ServerStartButton"), Qt::LeftButton);
    EXPECT_TRUE(state->WebListening());
}

TEST_F(PellmarFormTest, HideTimerMinimisesTheWindowIntoTheTray) {
    // ShowInitial leaves the window minimised. The hide timer then hides it into the tray only
    // where TrayIcon::Available() is true.
    form->ShowInitial();
    EXPECT_TRUE(form->isMinimized());
    if (gui::TrayIcon::Available()) {
        // Hiding happens on the timer rather than at once, so the check polls while events are
        // processed.
        EXPECT_TRUE(EventuallyWithEvents([&] { return !form->isVisible(); }));
        EXPECT_TRUE(form->Tray().Shown());
    } else {
        // No notification area: the window stays minimised where the operator finds it.
        QTest::qWait(100);
        // After waiting with events running, the window has neither hidden nor left the minimised
        // state.
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->isMinimized());
        EXPECT_FALSE(form->Tray().Shown());
    }
}

TEST_F(PellmarFormTest, TrayClicksRestoreTheWindowAndTheTrayMenuEndsTheProgram) {
    // Counts every endRequested the form emits during this test.
    QSignalSpy end(form.get(), &TPellmarForm::endRequested);
    form->ShowInitial();
    QTest::qWait(50);
    // Shown by hand so the click handlers below can be tested even without a notification area.
    form->Tray().Show(); // as after hiding where there is a notification area

    // The tray signals are emitted directly, so the test needs no real tray icon. A left click
    // hides the icon and restores the window to normal.
    emit form->Tray().leftClicked();
    EXPECT_FALSE(form->Tray().Shown());
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    form->Tray().Show();
    // A double click also takes the icon out of the tray.
    emit form->Tray().doubleClicked();
    EXPECT_FALSE(form->Tray().Shown());

    // A right click pops up the tray menu at the given point, and the menu's appearance is awaited
    // with events running.
    emit form->Tray().rightClicked(QPoint(100, 100));
    QMenu& menu = form->TrayMenu();
    EXPECT_TRUE(EventuallyWithEvents([&] { return menu.isVisible(); }));
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().at(0)->text(), QString::fromUtf8("Выход"));
    // trigger() runs the action directly. The menu is then hidden so it does not stay open into
    // TearDown.
    menu.actions().at(0)->trigger();
    menu.hide();
    EXPECT_EQ(end.count(), 1);
}

TEST_F(PellmarFormTest, ExitTheCloseBoxAndTheStatesQuitRequestEndTheProgram) {
    {
        QSignalSpy end(form.get(), &TPellmarForm::endRequested);
        Find<QAction>("ExitItem")->trigger();
        EXPECT_EQ(end.count(), 1);
    }
    TearDown();
    SetUp();
    {
        QSignalSpy end(form.get(), &TPellmarForm::endRequested);
        form->show();
        // Closing a shown window through its close box ends the program too.
        form->close();
        EXPECT_EQ(end.count(), 1);
    }
    TearDown();
    SetUp();
    {
        QSignalSpy end(form.get(), &TPellmarForm::endRequested);
        // An end of session requested in the state also reaches the form as endRequested.
        state->EndSession();
        EXPECT_EQ(end.count(), 1);
    }
}

TEST_F(PellmarFormTest, TheLogSettingsItemOpensAFurtherDialogEachTime) {
    Find<QAction>("ProtoItem")->trigger();
    Find<QAction>("ProtoItem")->trigger();
    // Each trigger creates a new dialog as a child of the form, and none is reused.
    const auto dialogs = form->findChildren<TProtoForm*>();
    ASSERT_EQ(dialogs.size(), 2);
    for (auto* dialog : dialogs) {
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->isWindow());
        // Not modal, so both dialogs stay open and the main window stays usable.
        EXPECT_FALSE(dialog->isModal());
    }
}

TEST_F(PellmarFormTest, CtrlAltF1OpensADiagnosticsWindowAndOtherF1KeysDoNothing) {
    auto* field = Find<QLineEdit>("ObjectNameField");
    struct Case {
        Qt::KeyboardModifiers modifiers;
        std::size_t windowsAfter;
    };
    // The counts are cumulative over the cases in order. Plain, Ctrl and Alt F1 open nothing,
    // Ctrl+Alt opens the first window, and adding Shift still opens a second.
    const Case cases[] = {
        {Qt::NoModifier, 0},
        {Qt::ControlModifier, 0},
        {Qt::AltModifier, 0},
        {Qt::ControlModifier | Qt::AltModifier, 1},
        {Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, 2},
    };
    for (const auto& c : cases) {
        // Only a key release is sent, so the hot key is exercised on release.
        QTest::keyRelease(field, Qt::Key_F1, c.modifiers); // reaches the window first
        EXPECT_EQ(DiagWindows().size(), c.windowsAfter) << c.modifiers.toInt();
    }
    // Opening diagnostics also switches the state's echo on.
    EXPECT_TRUE(state->Echo().On());
    for (auto* diag : DiagWindows())
        EXPECT_TRUE(diag->isVisible());
    // Released on the window itself.
    QTest::keyRelease(form.get(), Qt::Key_F1, Qt::ControlModifier | Qt::AltModifier);
    // A third window opens, so the hot key works whether the focused field or the window gets the
    // release.
    EXPECT_EQ(DiagWindows().size(), 3u);
}

TEST_F(PellmarFormTest, FieldsFollowTheStateAndTheAutostartBoxCountsAsAClick) {
    // The fields are changed directly on the state, and the window reads them when fieldsChanged
    // is emitted.
    state->Fields().VeltorAddress = "10.1.1.1";
    state->Fields().SocketStateButtonCaption = "Разорвать связь";
    // A single flag disables both the address field and the port field.
    state->Fields().LinkFieldsEnabled = false;
    emit state->fieldsChanged();
    EXPECT_EQ(Find<QLineEdit>("VeltorAddress")->text(), "10.1.1.1");
    EXPECT_FALSE(Find<QLineEdit>("VeltorAddress")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>("VeltorPort")->isEnabled());
    EXPECT_EQ(Find<QPushButton>("SocketStateButton")->text(), QString::fromUtf8("Разорвать связь"));

    // The entry sits in the autostart directory that TestOptions gave the state.
    Autostart entry(dir / "autostart");
    auto* box = Find<QCheckBox>("AutoStartCheckBox");
    // A real click both ticks the box and creates the autostart entry.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(state->Fields().AutoStartChecked);
    EXPECT_TRUE(entry.Exists());
    box->setChecked(false); // a change of state by program counts too
    EXPECT_FALSE(entry.Exists());
}

// The link button through the main state to the link and back: the window shows what the link
// reports, in the window's own words. Also a picture of the window with the link up.
TEST_F(PellmarFormTest, TheLinkButtonAndFieldsFollowTheLinksState) {
    Listener veltor; // accepts into its backlog: enough for the link to come up
    state->Fields().VeltorAddress = "127.0.0.1";
    // Points the link at the local listener so the connection can come up without a real device.
    state->Fields().VeltorPort = std::to_string(veltor.Port());
    emit state->fieldsChanged();
    auto* button = Find<QPushButton>("SocketStateButton");
    QTest::mouseClick(button, Qt::LeftButton);
    // The link comes up asynchronously. ASSERT stops the test here if it never does, instead of
    // checking captions of a link that is down.
    ASSERT_TRUE(EventuallyWithEvents([&] { return state->Link()->IsUp(); }));
    EXPECT_EQ(button->text(), QString::fromUtf8("Разорвать связь"));
    EXPECT_FALSE(Find<QLineEdit>("VeltorAddress")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>("VeltorPort")->isEnabled());

    // The artifacts directory is a sibling of the binary directory.
    const auto artifacts = std::filesystem::path(PELLMAR_BIN_DIR).parent_path() / "artifacts";
    std::filesystem::create_directories(artifacts);
    form->showNormal();
    QTest::qWait(50);
    const std::string platform = QGuiApplication::platformName().toStdString();
    EXPECT_TRUE(form->grab().save(QString::fromStdString(
        (artifacts / ("main-window-link-up-" + platform + ".png")).string())));

    QTest::mouseClick(button, Qt::LeftButton); // closed by the operator
    // Closed by the operator, the link is not open at all. The caption reverts and the link fields
    // are enabled again.
    EXPECT_FALSE(state->Link()->IsOpen());
    EXPECT_EQ(button->text(), QString::fromUtf8("Установить связь"));
    EXPECT_TRUE(Find<QLineEdit>("VeltorAddress")->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>("VeltorPort")->isEnabled());
}

TEST_F(PellmarFormTest, PicturesOfTheMainWindowAndTheLogDialog) {
    const auto artifacts = std::filesystem::path(PELLMAR_BIN_DIR).parent_path() / "artifacts";
    std::filesystem::create_directories(artifacts);
    form->showNormal();
    QTest::qWait(50);
    // Named by the platform: offscreen, or xcb under Xvfb.
    const std::string platform = QGuiApplication::platformName().toStdString();
    const QPixmap window = form->grab();
    // Dividing by the device pixel ratio compares logical pixels. At ratio 2, a 339 by 254 window
    // grabs as 678 by 508 and still compares equal.
    EXPECT_EQ(window.size() / window.devicePixelRatio(), form->size());
    EXPECT_TRUE(window.save(
        QString::fromStdString((artifacts / ("main-window-" + platform + ".png")).string())));

    // Where there is a notification area (Xvfb with a tray): the screen after hiding to it.
    if (gui::TrayIcon::Available()) {
        // Calling the timer handler directly performs the hide without waiting for the timer.
        form->HideTimerTimer(); // as right after start
        EXPECT_TRUE(EventuallyWithEvents([&] { return !form->isVisible(); }));
        // Pauses with events running before the whole screen is grabbed.
        QTest::qWait(500);
        // Window id 0 grabs the whole screen, not only this program's window.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(screen.save(
            QString::fromStdString((artifacts / ("tray-" + platform + ".png")).string())));
    }

    Find<QAction>("ProtoItem")->trigger();
    // findChild returns the one dialog, since ProtoItem was triggered once in this test.
    auto* dialog = form->findChild<TProtoForm*>();
    ASSERT_NE(dialog, nullptr);
    QTest::qWait(50);
    EXPECT_TRUE(dialog->grab().save(
        QString::fromStdString((artifacts / ("log-dialog-" + platform + ".png")).string())));
}

} // namespace
} // namespace pellmar::test
