/*
 * Holds what the settings windows share: modal running through a replaceable runner, a pixel-sized
 * form font, a hand-drawn button, and a dialog base. The dialog base adds transparent labels, a
 * title rule and message-box helpers. RunForm uses an installed runner if there is one and
 * otherwise calls exec. The box helpers turn string numbers into text and show the boxes parented
 * to the form.
 */
#include "ui/forms/settings/settings_form_base.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "net/wire/messages.h"
#include "ui/widgets/artwork.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/window_metrics.h"

namespace podrix::ui {
namespace {

// A function-local static, empty until SetFormRunner installs a runner.
std::function<int(CSettingsDialog&)>& Runner() {
    static std::function<int(CSettingsDialog&)> runner;
    return runner;
}

}  // namespace

void SetFormRunner(std::function<int(CSettingsDialog& form)> runner) {
    Runner() = std::move(runner);
}

int RunForm(CSettingsDialog& form) {
    if (Runner()) return Runner()(form);
    return form.exec();
}

QFont FormFont(double pointSize) {
    QFont font = BoxFont();
    // Points at 96 DPI as pixels, so the layout holds on every screen.
    font.setPixelSize(static_cast<int>(pointSize * 96.0 / 72.0 + 0.5));
    return font;
}

CSettingsButton::CSettingsButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(FormFont(10.5));
    setCursor(Qt::PointingHandCursor);
    // Neither default nor auto-default, so Enter never clicks a settings button.
    setAutoDefault(false);
    setDefault(false);
}

void CSettingsButton::SetGrey(bool grey) {
    m_grey = grey;
    update();
}

void CSettingsButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // Grey while SetGrey(true) is in force, otherwise the blue fill.
    const QColor fill = m_grey ? QColor(160, 160, 160) : QColor(89, 160, 234);
    p.fillRect(r, fill);
    // The raised edge: light above and left, dark below and right; the other way when pressed.
    const bool down = isDown();
    const QColor light = fill.lighter(140), dark = fill.darker(160);
    p.setPen(down ? dark : light);
    // The edge lines sit one pixel inside the frame drawn after them, so the frame stays unbroken.
    p.drawLine(r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-1, 1));
    p.drawLine(r.topLeft() + QPoint(1, 1), r.bottomLeft() + QPoint(1, -1));
    p.setPen(down ? light : dark);
    p.drawLine(r.bottomLeft() + QPoint(1, -1), r.bottomRight() + QPoint(-1, -1));
    p.drawLine(r.topRight() + QPoint(-1, 1), r.bottomRight() + QPoint(-1, -1));
    p.setPen(QColor(100, 100, 255));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(Qt::white);
    p.setFont(font());
    // The text moves down and right by one pixel while pressed, to match the sunken edge.
    p.drawText(r.translated(down ? 1 : 0, down ? 1 : 0), Qt::AlignCenter | Qt::TextSingleLine,
               text());
}

CSettingsDialog::CSettingsDialog(int bitmapId, const QString& caption, QWidget* parent)
    : CFormDialog(bitmapId, caption, parent) {}

int CSettingsDialog::Top(int y) const {
    // Example: y 60 with a 30 px caption gives 30.
    return y - CaptionHeight();
}

QLabel* CSettingsDialog::AddLabel(const QString& text, QRect where, double pointSize, bool bold) {
    auto* label = new QLabel(text, this);
    QFont font = FormFont(pointSize);
    font.setBold(bold);
    label->setFont(font);
    // Plain text, so strings holding markup characters are shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->setGeometry(where);
    return label;
}

void CSettingsDialog::paintEvent(QPaintEvent* event) {
    CFormDialog::paintEvent(event);
    QPainter p(this);
    // The line under the title.
    const int right = m_ruleRight > 0 ? m_ruleRight : width() - 20;
    p.fillRect(QRect(20, m_ruleY, right - 20, 2), QColor(47, 127, 200, 90));
}

// Renders the widget as it is now and writes the image as PNG; returns false if writing fails.
bool CSettingsDialog::SaveScreenshot(const QString& path) {
    return grab().save(path, "PNG");
}

void CSettingsDialog::BoxMid(int stringId, int kind) {
    PodrixMessageBoxMid(QString::fromStdString(MessageUtf8(stringId)), kind, this).Run();
}

void CSettingsDialog::BoxMidText(const std::string& text, int kind) {
    PodrixMessageBoxMid(QString::fromStdString(text), kind, this).Run();
}

void CSettingsDialog::BoxSmall(int stringId) {
    PodrixMessageSmall(QString::fromStdString(MessageUtf8(stringId)), this).Run();
}

void CSettingsDialog::BoxSystem(const std::string& text) {
    ShowSystemBox(this, QString::fromStdString(text));
}

bool CSettingsDialog::BoxAsk(const std::string& caption, const std::string& text) {
    return AskOkCancel(this, QString::fromStdString(caption), QString::fromStdString(text));
}

}  // namespace podrix::ui
