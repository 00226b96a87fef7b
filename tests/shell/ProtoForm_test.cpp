// The log settings dialog: what it opens with, what confirming and cancelling change, the
// refusal of a day field that is no count of days, and its key filter.
#include "ShellTestHelpers.h"

#include "gateway/settings/Settings.h"
#include "gateway/log/LogSettingsChange.h"
#include "gateway/windows/ProtoFormFile.h"
#include "gateway/log/Protocol.h"
#include "platform/ToInt.h"
#include "platform/gui/ErrorBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace pellmar::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected as the only log text after logging is switched off from the dialog, and absent when
// logging is switched on from off.
constexpr const char* kChangeLine = "Настройки протокола изменены локальным пользователем.";

// The settings member is declared before the log because the log is built with settings.LogKey().
// Both use the same temporary directory.
class ProtoFormTest : public ::testing::Test {
protected:
    // Logging as start-up leaves it for this ReportTime (nothing: the key is missing).
    void Start(std::optional<std::string> reportTime) {
        if (reportTime)
            settings.Write(kReportTimeKey, *reportTime);
        // A missing or unreadable ReportTime gives 0 keep days with logging off. "30" gives 30
        // days with logging on, and "0" gives 0 days with logging off.
        const auto days = TryToInt(settings.Read(kReportTimeKey));
        log.SetKeepDays(days.value_or(0));
        log.SetEnabled(days && *days > 0);
        // The dialog has no parent widget and is owned by the fixture's unique_ptr.
        dialog = std::make_unique<TProtoForm>(nullptr, log, settings);
        dialog->show();
    }
    // Also called at the end of each pass of the refusal test, so every pass starts with no error
    // box. processEvents runs the queued closes.
    void TearDown() override {
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == gui::kErrorBoxName)
                w->close();
        dialog.reset();
        QCoreApplication::processEvents();
    }

    QCheckBox* Box() { return dialog->findChild<QCheckBox*>("RepEnableBox"); }
    QLineEdit* Days() { return dialog->findChild<QLineEdit*>("RepHistoryField"); }
    void Click(const char* button) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    }
    std::string ReportTime() { return settings.Read(kReportTimeKey, "<none>"); }

    TempDir dir;
    ManualClock clock{kTestNow};
    Settings settings{dir.Path()};
    Protocol log{dir.Path(), clock, settings.LogKey()};
    std::unique_ptr<TProtoForm> dialog;
};

TEST_F(ProtoFormTest, TheDialogHasItsCaptionSizeAndControls) {
    Start(std::nullopt);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Настройка протокола"));
    EXPECT_EQ(dialog->size(), QSize(273, 146));
    EXPECT_EQ(dialog->findChild<QGroupBox*>("GroupBox1")->title(),
              QString::fromUtf8("Ведение протокола"));
    EXPECT_EQ(Box()->text(), QString::fromUtf8("Вести протокол"));
    EXPECT_EQ(dialog->findChild<QLabel*>("Label1")->text(),
              QString::fromUtf8("Хранить протокол за последние"));
    EXPECT_EQ(dialog->findChild<QLabel*>("Label2")->text(), QString::fromUtf8("дней"));
    // Picture buttons: no caption, a picture with the word.
    for (const char* name : {"okButton", "cancelButton"}) {
        auto* button = dialog->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->text().isEmpty()) << name;
        EXPECT_FALSE(button->icon().isNull()) << name;
    }
}

TEST_F(ProtoFormTest, LoggingOnOpensTickedWithReportTime) {
    Start("30");
    EXPECT_TRUE(Box()->isChecked());
    EXPECT_EQ(Days()->text(), "30");
}

TEST_F(ProtoFormTest, LoggingOffOpensUntickedWithSeven) {
    Start(std::nullopt);
    EXPECT_FALSE(Box()->isChecked());
    // With logging off, the day field offers 7 rather than the log's keep days of 0.
    EXPECT_EQ(Days()->text(), "7");
}

TEST_F(ProtoFormTest, UntickAndConfirmRemovesReportTimeAndTheChangeLineIsTheLast) {
    Start("30");
    Box()->setChecked(false);
    Click("okButton");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(log.Enabled());
    // Unticking keeps the day count of 30 in the log even though ReportTime is removed from the
    // settings.
    EXPECT_EQ(log.KeepDays(), 30);
    EXPECT_EQ(ReportTime(), "<none>");
    // Written after the change but absent from the log, so the change line stays the last and only
    // text.
    log.WriteProtocol(Protocol::kEvent, "после выключения"); // logging has stopped
    EXPECT_THAT(LogTexts(dir.Path()), ElementsAre(kChangeLine));
}

TEST_F(ProtoFormTest, TickTenAndConfirmWhileOffStartsLoggingWithoutAChangeLine) {
    Start(std::nullopt);
    Box()->setChecked(true);
    Days()->setText("10");
    Click("okButton");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(log.Enabled());
    EXPECT_EQ(log.KeepDays(), 10);
    EXPECT_EQ(ReportTime(), "10");
    EXPECT_THAT(LogTexts(dir.Path()), IsEmpty());
}

TEST_F(ProtoFormTest, ADayFieldThatIsNoCountIsRefusedAndTheDialogStaysOpen) {
    // Empty, zero, letters and a negative count are each tried against a directory, settings, log
    // and dialog of their own, so one refusal cannot affect the next.
    for (const char* days : {"", "0", "abc", "-2"}) {
        SCOPED_TRACE(days);
        TempDir other;
        Settings otherSettings(other.Path());
        otherSettings.Write(kReportTimeKey, "30");
        Protocol otherLog(other.Path(), clock, otherSettings.LogKey());
        TProtoForm form(nullptr, otherLog, otherSettings);
        form.show();
        // setText goes past the key filter the way a paste would.
        form.findChild<QLineEdit*>("RepHistoryField")->setText(days); // pasted
        QTest::mouseClick(form.findChild<QPushButton*>("okButton"), Qt::LeftButton);
        EXPECT_TRUE(form.isVisible());
        // A refused confirm changes neither the settings nor the log, and it writes no log line.
        EXPECT_EQ(otherSettings.Read(kReportTimeKey), "30");
        EXPECT_EQ(otherLog.KeepDays(), 7);
        EXPECT_TRUE(ReadLog(other.Path()).empty());
        int boxes = 0;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->objectName() == gui::kErrorBoxName && box->isVisible()) {
                ++boxes;
                EXPECT_EQ(box->text(), QString::fromUtf8(kInvalidDaysText.data(),
                                                         qsizetype(kInvalidDaysText.size())));
            }
        EXPECT_EQ(boxes, 1);
        // Closes this pass's error box so the next pass counts exactly one. The fixture's own
        // dialog is null here, so resetting it does nothing.
        TearDown();
    }
}

// With the box unticked the day field is not checked, so an empty field is accepted.
TEST_F(ProtoFormTest, AnEmptyDayFieldWithLoggingUntickedIsFine) {
    Start("30");
    Box()->setChecked(false);
    Days()->clear();
    Click("okButton");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(ReportTime(), "<none>");
}

// Cancel hides the dialog and discards both edits.
TEST_F(ProtoFormTest, CancelChangesNothing) {
    Start("30");
    Box()->setChecked(false);
    Days()->setText("5");
    Click("cancelButton");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(log.Enabled());
    EXPECT_EQ(ReportTime(), "30");
    EXPECT_THAT(LogTexts(dir.Path()), IsEmpty());
}

TEST_F(ProtoFormTest, TypingALetterOrAFullStopIntoTheDayFieldHasNoEffect) {
    Start(std::nullopt);
    Days()->clear();
    QTest::keyClicks(Days(), "1a.4 ,");
    // Only digits pass the filter: "1a.4 ," becomes "14".
    EXPECT_EQ(Days()->text(), "14");
}

TEST(LogDaysOf, CountsOfAtLeastOneDay) {
    // Whole decimal counts of at least 1 are accepted, and leading zeros are allowed, so "0030"
    // gives 30. Zero, negatives, a suffix, blanks and a value too large ("99999999999") give
    // nullopt.
    EXPECT_EQ(LogDaysOf("7"), 7);
    EXPECT_EQ(LogDaysOf("0030"), 30);
    EXPECT_EQ(LogDaysOf("1"), 1);
    for (const char* text : {"", "0", "-1", "7d", "99999999999", " "})
        EXPECT_EQ(LogDaysOf(text), std::nullopt) << text;
}

} // namespace
} // namespace pellmar::test
