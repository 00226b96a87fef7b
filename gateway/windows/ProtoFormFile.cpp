/*
 * Builds the log settings dialog by hand at fixed pixel positions, draws its two picture buttons,
 * fills the fields from the stored log state when created, and writes them back only through
 * ConfirmLogSettings when OK is pressed. The constructor lays out the widgets, wires the buttons
 * and calls FormCreate last, so every field exists before it is filled. A refused day count keeps
 * the dialog open; a successful OK or Cancel closes it.
 */
#include "gateway/windows/ProtoFormFile.h"

#include "gateway/settings/Settings.h"
#include "gateway/log/LogSettingsChange.h"
#include "platform/gui/ErrorBox.h"
#include "platform/gui/KeyFilter.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>

namespace pellmar {
namespace {

// Client area and control geometry in pixels.
constexpr int kClientWidth = 273;
constexpr int kClientHeight = 146;
constexpr QSize kButtonPicture(72, 22);
// The controls are laid out in pixels for a font of this size, whatever the desktop's.
constexpr int kFontPixels = 11;

enum class Mark { Tick, Cross };

// The picture of a dialog button: a green tick or a red cross, and the word beside it.
QPixmap ButtonPicture(Mark mark, const QString& word) {
    QPixmap picture(kButtonPicture);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF markBox(3, 3, 16, 16);
    if (mark == Mark::Tick) {
        QPainterPath tick;
        tick.moveTo(markBox.left() + 1, markBox.center().y());
        tick.lineTo(markBox.left() + 6, markBox.bottom() - 2);
        tick.lineTo(markBox.right(), markBox.top() + 1);
        p.setPen(QPen(QColor(0, 150, 0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    } else {
        p.setPen(QPen(QColor(210, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(markBox.topLeft() + QPointF(2, 2), markBox.bottomRight() - QPointF(2, 2));
        p.drawLine(markBox.topRight() + QPointF(-2, 2), markBox.bottomLeft() + QPointF(2, -2));
    }
    QFont font = p.font();
    font.setPixelSize(kFontPixels + 1);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRectF(23, 0, kButtonPicture.width() - 23, kButtonPicture.height()),
               Qt::AlignVCenter | Qt::AlignLeft, word);
    return picture;
}

// The button shows only the icon and no text, so the word is also set as its accessible name.
QPushButton* PictureButton(QWidget* parent, const char* name, Mark mark, const QString& word) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon(ButtonPicture(mark, word)));
    button->setIconSize(kButtonPicture);
    button->setAccessibleName(word);
    return button;
}

} // namespace

TProtoForm::TProtoForm(QWidget* owner, Protocol& log, Settings& settings)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      log(log), settings(settings) {
    setObjectName("ProtoForm");
    QFont font = this->font();
    font.setPixelSize(kFontPixels);
    setFont(font);
    setWindowTitle(QString::fromUtf8(kProtoFormCaption));
    setFixedSize(kClientWidth, kClientHeight);

    GroupBox1 = new QGroupBox(QString::fromUtf8("Ведение протокола"), this);
    GroupBox1->setObjectName("GroupBox1");
    // 8 pixels in from each side of the 273-pixel client area.
    GroupBox1->setGeometry(8, 4, 257, 96);

    RepEnableBox = new QCheckBox(QString::fromUtf8("Вести протокол"), GroupBox1);
    RepEnableBox->setObjectName("RepEnableBox");
    RepEnableBox->setGeometry(12, 22, 233, 20);

    Label1 = new QLabel(QString::fromUtf8("Хранить протокол за последние"), GroupBox1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(12, 50, 233, 16);

    RepHistoryField = new QLineEdit(GroupBox1);
    RepHistoryField->setObjectName("RepHistoryField");
    RepHistoryField->setGeometry(12, 68, 56, 21);
    new gui::KeyFilter(RepHistoryField, QString::fromLatin1(gui::kDigits));

    Label2 = new QLabel(QString::fromUtf8("дней"), GroupBox1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(76, 70, 60, 16);

    // The two 82-pixel buttons sit 12 pixels apart, leaving about 48 pixels on either side.
    okButton = PictureButton(this, "okButton", Mark::Tick, QStringLiteral("OK"));
    okButton->setGeometry(48, 110, 82, 28);
    okButton->setDefault(true);
    cancelButton = PictureButton(this, "cancelButton", Mark::Cross, QStringLiteral("Cancel"));
    cancelButton->setGeometry(142, 110, 82, 28);

    // Only OK goes through gui::RunGuarded, since it is the only handler that writes settings;
    // Cancel just closes.
    connect(okButton, &QPushButton::clicked, this,
            [this] { gui::RunGuarded([this] { okButtonClick(); }, this); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClick(); });

    FormCreate();
}

void TProtoForm::FormCreate() {
    RepHistoryField->setText(QString::fromUtf8(kDialogDefaultReportTime.data(),
                                               qsizetype(kDialogDefaultReportTime.size())));
    // The stored state replaces the field contents, so the dialog opens showing what is in effect
    // now.
    const LogDialogState state = ReadLogDialogState(log, settings);
    RepEnableBox->setChecked(state.enabled);
    RepHistoryField->setText(QString::fromStdString(state.days));
}

void TProtoForm::okButtonClick() {
    // Only InvalidLogDays is handled here; any other exception leaves this method and reaches the
    // RunGuarded wrapper set up in the constructor.
    try {
        ConfirmLogSettings(log, settings, RepEnableBox->isChecked(),
                           RepHistoryField->text().toStdString());
    } catch (const InvalidLogDays& e) {
        // Refused: nothing changed; the dialog stays open with the field ready to correct.
        RepHistoryField->setFocus();
        // Focus and selection come before the error box, so once it is dismissed the user can type
        // the new count at once.
        RepHistoryField->selectAll();
        gui::ShowErrorBox(QString::fromUtf8(e.what()), this);
        return;
    }
    // Reached only after ConfirmLogSettings returned, so closing never drops an accepted change.
    close();
}

void TProtoForm::cancelButtonClick() {
    // Nothing is written back: settings change only through okButtonClick.
    close();
}

} // namespace pellmar
