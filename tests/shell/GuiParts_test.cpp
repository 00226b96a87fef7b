// The window layers of platform/gui: the session end signals from SIGTERM and SIGINT, the
// error box behind guarded handlers, the key filter, and the tray icon wrapper.
#include "ShellTestHelpers.h"

#include "platform/gui/ErrorBox.h"
#include "platform/gui/KeyFilter.h"
#include "platform/gui/SessionEnd.h"
#include "platform/gui/TrayIcon.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

namespace pellmar::test {
namespace {

TEST(SessionEndWatcher, SigtermEndsTheSessionOnceAndSigintAsksToEnd) {
    gui::SessionEndWatcher watcher;
    QSignalSpy ending(&watcher, &gui::SessionEndWatcher::sessionEnding);
    QSignalSpy interrupt(&watcher, &gui::SessionEndWatcher::interruptRequested);

    ASSERT_EQ(std::raise(SIGTERM), 0); // the process goes on: the handler only writes a byte
    EXPECT_TRUE(EventuallyWithEvents([&] { return ending.count() == 1; }));
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_TRUE(EventuallyWithEvents([&] { return interrupt.count() == 1; }));
    EXPECT_EQ(ending.count(), 1);

    // A second watcher while one lives is refused.
    EXPECT_THROW(gui::SessionEndWatcher(), std::logic_error);
}

TEST(SessionEndWatcher, TheSessionManagersQuitEndsTheSessionInOrder) {
    gui::SessionEndWatcher watcher;
    QSignalSpy ending(&watcher, &gui::SessionEndWatcher::sessionEnding);
    QEvent quit(QEvent::Quit);
    // Taken by the watcher: the application does not close its windows and leave at once.
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &quit));
    EXPECT_EQ(ending.count(), 1);
    std::raise(SIGTERM); // the same end, reported once
    QTest::qWait(100);
    EXPECT_EQ(ending.count(), 1);
}

TEST(SessionEndWatcher, TheFormerHandlersComeBackAfterwards) {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    { gui::SessionEndWatcher watcher; }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
    gui::SessionEndWatcher again; // a new one may follow
}

TEST(ErrorBox, AFailingHandlerIsShownNonModalAndTheCallerGoesOn) {
    const auto boxes = [] {
        std::vector<QMessageBox*> found;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->objectName() == gui::kErrorBoxName && box->isVisible())
                found.push_back(box);
        return found;
    };
    EXPECT_TRUE(gui::RunGuarded([] {}));
    EXPECT_TRUE(boxes().empty());

    EXPECT_FALSE(gui::RunGuarded([] { throw std::runtime_error("Порт занят"); }));
    EXPECT_FALSE(gui::RunGuarded([] { throw 42; }));
    auto shown = boxes();
    ASSERT_EQ(shown.size(), 2u);
    QStringList texts;
    for (auto* box : shown) {
        EXPECT_EQ(box->windowTitle(), "Veltor Web-Server");
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        texts << box->text();
    }
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Порт занят")));
    EXPECT_TRUE(texts.contains("Unknown error"));
    for (auto* box : shown)
        box->close(); // deleted on close
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(boxes().empty());
}

TEST(KeyFilter, OnlyAllowedCharactersAndBackspacePass) {
    QLineEdit edit;
    gui::KeyFilter digits(&edit, gui::kDigits);
    gui::KeyFilter address(&edit, gui::kDigitsAndPoint);
    struct Case {
        const char* typed;
        bool digitsPass;
        bool addressPass;
    };
    const Case cases[] = {
        {"5", true, true},
        {".", false, true},
        {"a", false, false},
        {"\b", true, true},
        {"", true, true},
        {"-", false, false},
        {"\x16", false, false}, // Ctrl+V types a control
                                // character
        {" ", false, false},
        {"٣", false, false}, // a digit of another script
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digits.Accepts(QString::fromUtf8(c.typed)), c.digitsPass) << c.typed;
        EXPECT_EQ(address.Accepts(QString::fromUtf8(c.typed)), c.addressPass) << c.typed;
    }
}

TEST(TrayIcon, ShowAndHideAreRecordedWithTheTip) {
    QPixmap picture(16, 16);
    picture.fill(Qt::blue);
    gui::TrayIcon tray(QIcon(picture), QString::fromUtf8("Вельтор-ИС"));
    EXPECT_FALSE(tray.Shown());
    tray.Show();
    EXPECT_TRUE(tray.Shown());
    tray.Hide();
    EXPECT_FALSE(tray.Shown());
    EXPECT_EQ(tray.Tip(), QString::fromUtf8("Вельтор-ИС"));
}

} // namespace
} // namespace pellmar::test
