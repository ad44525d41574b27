/*
 * Builds the time-setting window over the CDlgTimeSet logic: the date and time labels in a clock
 * font, a hint, the continent and zone lists, and the calibrate and close buttons. Button clicks,
 * list choices and a one-second timer are all forwarded to the logic. The logic reaches the device
 * and server through off-thread wrappers and calls Refresh to copy its date, time and selections
 * back into the widgets. m_busy and m_closing keep the timer, the buttons and a window close from
 * acting while a calibration runs or after the form has ended.
 */
#include "ui/forms/settings/time_settings_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>

namespace podrix::ui {
namespace {

QFont ClockFont() {
    // The clock's face, with the form font's faces behind it for any glyph it lacks.
    QFont font = FormFont(15);
    QStringList families{QStringLiteral("华文琥珀")};
    families << font.families();
    // If the form font lists no families, the one named family is added as the fallback face, so
    // the list never holds the clock face alone.
    if (families.size() == 1) families << font.family();
    font.setFamilies(families);
    font.setBold(true);
    return font;
}

}  // namespace

CDlgTimeSetWindow::CDlgTimeSetWindow(const SettingsContext& context, QWidget* parent)
    : CSettingsDialog(174, QString::fromUtf8(CDlgTimeSet::kTitle), parent),
      m_device(*context.device),
      m_server(*context.server),
      m_logic(*this, m_device, m_server, *context.control) {
    setFixedSize(420, 300);
    AddLabel(QString::fromUtf8(CDlgTimeSet::kTitle), QRect(24, 14, 200, 30), 15.5, true);
    m_date = AddLabel(QString(), QRect(40, 58, 220, 32), 15);
    m_time = AddLabel(QString(), QRect(260, 58, 130, 32), 15);
    m_date->setFont(ClockFont());
    m_time->setFont(ClockFont());
    QLabel* hint = AddLabel(QString::fromUtf8(CDlgTimeSet::kHint), QRect(30, 100, 360, 44), 10.5);
    hint->setWordWrap(true);
    m_continents = new QComboBox(this);
    m_continents->setFont(FormFont(10.5));
    m_continents->setGeometry(40, 154, 100, 28);
    m_zones = new QComboBox(this);
    m_zones->setFont(FormFont(10.5));
    // Wide enough for the longest zone, "(GMT-08)太平洋时间-美国和加拿大".
    m_zones->setGeometry(150, 154, 256, 28);
    for (const auto& c : TimeZoneTable()) m_continents->addItem(QString::fromUtf8(c.name));
    m_calibrate = new CSettingsButton(QStringLiteral("校  准"), this);
    m_calibrate->setGeometry(80, 220, 120, 34);
    // Opened after a binding too, unasked: a clock that is right needs only closing.
    m_close = new CSettingsButton(QStringLiteral("关  闭"), this);
    m_close->setGeometry(220, 220, 120, 34);
    // Once CloseForm has set m_closing, further clicks on close do nothing.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (!m_closing) m_logic.OnClose();
    });
    connect(m_continents, QOverload<int>::of(&QComboBox::activated), this,
            [this](int i) { m_logic.OnContinentChosen(i); });
    connect(m_zones, QOverload<int>::of(&QComboBox::activated), this,
            [this](int i) { m_logic.OnZoneChosen(i); });
    connect(m_calibrate, &QPushButton::clicked, this, [this] {
        // The clock's writes run off the window's thread; the form's ticks and buttons wait.
        m_busy = true;
        m_timer.stop();
        for (CSettingsButton* b : {m_calibrate, m_close}) b->setEnabled(false);
        m_logic.OnCalibrate();
        for (CSettingsButton* b : {m_calibrate, m_close}) b->setEnabled(true);
        m_busy = false;
        if (!m_closing) m_timer.start(1000);
    });
    connect(&m_timer, &QTimer::timeout, this, [this] { m_logic.OnTimer(); });
    m_logic.OnInitDialog();
    m_timer.start(1000);
}

CDlgTimeSetWindow::~CDlgTimeSetWindow() {
    // The timer is stopped before the join so that no tick reaches the logic while it waits for
    // the machine thread.
    m_timer.stop();
    m_logic.JoinMachineThread();
}

int CDlgTimeSetWindow::Run() {
    return RunForm(*this);
}

QString CDlgTimeSetWindow::ShownDate() const {
    return m_date->text();
}

QString CDlgTimeSetWindow::ShownTime() const {
    return m_time->text();
}

void CDlgTimeSetWindow::Refresh() {
    m_date->setText(QString::fromStdString(m_logic.DateText()));
    m_time->setText(QString::fromStdString(m_logic.TimeText()));
    m_continents->setCurrentIndex(m_logic.SelectedContinent());
    const std::vector<std::string> labels = m_logic.ZoneLabels();
    // The zone list is compared item by item and rebuilt only when it differs, so an unchanged
    // list is not cleared and refilled on every refresh.
    bool same = static_cast<int>(labels.size()) == m_zones->count();
    for (int i = 0; same && i < m_zones->count(); ++i)
        same = m_zones->itemText(i) == QString::fromStdString(labels[static_cast<std::size_t>(i)]);
    if (!same) {
        m_zones->clear();
        for (const auto& l : labels) m_zones->addItem(QString::fromStdString(l));
    }
    m_zones->setCurrentIndex(m_logic.SelectedZone());
}

void CDlgTimeSetWindow::CloseForm() {
    // m_closing stops the close button, closeEvent and the calibrate handler from calling OnClose
    // again or restarting the timer.
    m_closing = true;
    m_timer.stop();
    done(1);
}

void CDlgTimeSetWindow::closeEvent(QCloseEvent* event) {
    // A window close is refused while a calibration runs, unless the form is already ending.
    if (m_busy && !m_closing) {
        event->ignore();
        return;
    }
    // Closing from the title bar goes through OnClose just as the close button does, unless
    // CloseForm already ended the form.
    if (!m_closing) m_logic.OnClose();
    event->accept();
}

}  // namespace podrix::ui
