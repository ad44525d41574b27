/*
 * Shows a pedometer's saved step history in a dialog. It has a device list, a range choice, a
 * daily stacked bar chart with a dashed goal line, a summary line, an hourly chart for one chosen
 * day, and export to CSV or JSON. Every change of device, range or position goes through
 * ShowRange. ShowRange reads the current device's days from first to m_lastDay, rebuilds the day
 * chart and summary, and then calls ShowHours for m_chosenDay. Each read opens the store for
 * reading again. m_device indexes m_devices, m_lastDay never passes m_today, and ChooseRangeDays
 * keeps m_rangeDays at 7 or more.
 */
#include "ui/history/history_window.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>

#include "client/forms/settings/day3night4_part.h"
#include "foundation/env_utils.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "platform/files.h"
#include "store/history/history_export.h"
#include "ui/widgets/artwork.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/window_metrics.h"

namespace podrix::ui {
namespace {

constexpr char kCaption[] = "我的步数";
// The main window's colours: the home button's green, the upload button's blue, the settings
// button's orange.
const QColor kGreen(58, 154, 91);
const QColor kBlue(61, 127, 196);
const QColor kOrange(224, 138, 46);
const QColor kInk(40, 60, 80);

// Each range is a whole number of weeks: 5, 13, 52 and 104. The day count is stored as the list
// item's data.
const struct {
    int days;
    const char* name;
} kRanges[] = {{35, "最近五周"}, {91, "最近三个月"}, {364, "最近一年"}, {728, "最近两年"}};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString Steps(long long n) {
    // The locale's digit grouping applies, so 12345 becomes "12,345".
    return QLocale(QLocale::Chinese, QLocale::China).toString(n);
}

// "11月3日" of YYYYMMDD.
QString ShortDate(const std::string& day) {
    // Any text that is not eight characters long is shown as given. "20241103" becomes "11月3日",
    // because stoi drops the leading zero.
    if (day.size() != 8) return Q(day);
    return QStringLiteral("%1月%2日")
        .arg(std::stoi(day.substr(4, 2)))
        .arg(std::stoi(day.substr(6, 2)));
}

QString LongDate(const std::string& day) {
    if (day.size() != 8) return Q(day);
    // "20241103" becomes "2024年11月3日".
    return QStringLiteral("%1年").arg(day.substr(0, 4).c_str()) + ShortDate(day);
}

QFont Font(int pixels, bool bold = false) {
    QFont f = BoxFont();
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// A chart in the window's style: no background of its own (the card behind it shows), the
// program's font.
QChart* NewChart() {
    auto* chart = new QChart();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->legend()->setFont(Font(12));
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->setTitleFont(Font(14, true));
    chart->setTitleBrush(kInk);
    chart->setAnimationOptions(QChart::NoAnimation);
    return chart;
}

QBarSet* NewSet(const QString& name, const QColor& fill, bool faint) {
    auto* set = new QBarSet(name);
    QColor c = fill;
    // Faint sets are the days not yet uploaded: the fill gets alpha 90 and the full colour becomes
    // the border. Solid sets get a border 15% darker.
    if (faint) c.setAlpha(90);
    set->setColor(c);
    set->setBorderColor(faint ? fill : fill.darker(115));
    set->setLabelColor(kInk);
    return set;
}

// A white card with a rounded blue-grey border, as the main window's picture frame.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(174, 198, 222), 1.5));
        p.setBrush(QColor(255, 255, 255, 235));
        // The rectangle is inset one pixel so the 1.5-pixel pen is not clipped at the widget's
        // edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
};

}  // namespace

CHistoryWindow::CHistoryWindow(std::string historyFile, std::string today, QWidget* parent)
    : QDialog(parent), m_file(std::move(historyFile)), m_today(std::move(today)) {
    setWindowTitle(QString::fromUtf8(kCaption));
    setWindowIcon(AppIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setMinimumSize(760, 600);
    // An empty today is replaced by the first eight characters of TimeStamp14.
    if (m_today.empty()) m_today = TimeStamp14().substr(0, 8);
    m_lastDay = m_today;

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 12);
    root->setSpacing(8);

    auto* top = new QHBoxLayout();
    auto* title = new QLabel(QString::fromUtf8(kCaption), this);
    title->setFont(Font(22, true));
    title->setStyleSheet(QStringLiteral("color: rgb(40,60,80);"));
    top->addWidget(title);
    top->addSpacing(12);
    m_deviceChoice = new QComboBox(this);
    m_deviceChoice->setFont(Font(13));
    m_deviceChoice->setMinimumContentsLength(24);
    m_deviceChoice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    top->addWidget(m_deviceChoice, 1);
    m_rangeChoice = new QComboBox(this);
    m_rangeChoice->setFont(Font(13));
    for (const auto& r : kRanges) m_rangeChoice->addItem(QString::fromUtf8(r.name), r.days);
    top->addWidget(m_rangeChoice);
    m_export = new QPushButton(QStringLiteral("导出…"), this);
    m_export->setFont(Font(13));
    top->addWidget(m_export);
    root->addLayout(top);

    auto* dayCard = new Card(this);
    auto* dayLayout = new QVBoxLayout(dayCard);
    dayLayout->setContentsMargins(10, 8, 10, 8);
    auto* nav = new QHBoxLayout();
    m_earlier = new QPushButton(QStringLiteral("◀ 更早"), dayCard);
    m_later = new QPushButton(QStringLiteral("更近 ▶"), dayCard);
    m_rangeLabel = new QLabel(dayCard);
    m_rangeLabel->setAlignment(Qt::AlignCenter);
    for (QWidget* w : {static_cast<QWidget*>(m_earlier), static_cast<QWidget*>(m_later),
                       static_cast<QWidget*>(m_rangeLabel)})
        w->setFont(Font(13));
    nav->addWidget(m_earlier);
    nav->addWidget(m_rangeLabel, 1);
    nav->addWidget(m_later);
    dayLayout->addLayout(nav);
    m_dayView = new QChartView(NewChart(), dayCard);
    m_dayView->setRenderHint(QPainter::Antialiasing);
    m_dayView->setStyleSheet(QStringLiteral("background: transparent"));
    m_dayView->setMinimumHeight(250);
    // The filter sits on the viewport so that wheel events over the day chart reach eventFilter.
    m_dayView->viewport()->installEventFilter(this);
    dayLayout->addWidget(m_dayView, 1);
    m_empty = new QLabel(
        QStringLiteral("还没有保存的步数。插上计步器上传一次数据后，这里会显示每天的步数。"),
        dayCard);
    m_empty->setFont(Font(14));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    dayLayout->addWidget(m_empty);
    root->addWidget(dayCard, 3);

    m_summary = new QLabel(this);
    m_summary->setFont(Font(14));
    m_summary->setStyleSheet(QStringLiteral("color: rgb(40,60,80);"));
    m_summary->setWordWrap(true);
    root->addWidget(m_summary);

    auto* hourCard = new Card(this);
    m_hourCard = hourCard;
    auto* hourLayout = new QVBoxLayout(hourCard);
    hourLayout->setContentsMargins(10, 8, 10, 8);
    m_hourView = new QChartView(NewChart(), hourCard);
    m_hourView->setRenderHint(QPainter::Antialiasing);
    m_hourView->setStyleSheet(QStringLiteral("background: transparent"));
    m_hourView->setMinimumHeight(190);
    hourLayout->addWidget(m_hourView);
    root->addWidget(hourCard, 2);

    connect(m_deviceChoice, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { ChooseDevice(i); });
    connect(m_rangeChoice, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { ChooseRangeDays(m_rangeChoice->itemData(i).toInt()); });
    connect(m_earlier, &QPushButton::clicked, this,
            [this] { MoveRange(-std::max(7, m_rangeDays / 5)); });
    connect(m_later, &QPushButton::clicked, this,
            [this] { MoveRange(std::max(7, m_rangeDays / 5)); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });

    Reload();
}

CHistoryWindow::~CHistoryWindow() = default;

const HistoryDevice* CHistoryWindow::Device() const {
    if (m_device < 0 || m_device >= static_cast<int>(m_devices.size())) return nullptr;
    return &m_devices[static_cast<size_t>(m_device)];
}

void CHistoryWindow::Reload() {
    const HistoryDevice* before = Device();
    // The serial and account of the device shown before are kept, so it can be found again in the
    // re-read list. If it is gone, or none was shown, index 0 is used.
    const std::string serial = before ? before->m_Serial : std::string();
    const std::string account = before ? before->m_Account : std::string();
    m_devices.clear();
    // If the store cannot be opened, the list stays empty and ShowRange shows the empty-state
    // text.
    if (auto store = HistoryStore::Open(m_file, HistoryStore::Access::kRead))
        m_devices = store->Devices();
    m_device = 0;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        // When several entries match, the last one wins.
        if (m_devices[i].m_Serial == serial && m_devices[i].m_Account == account)
            m_device = static_cast<int>(i);
    }
    m_deviceChoice->clear();
    for (const HistoryDevice& d : m_devices) {
        // A null model name leaves out the parenthesised suffix.
        const char* model = ModelName(d.m_TypeCode);
        m_deviceChoice->addItem(
            QStringLiteral("计步器 %1%2  ·  %3")
                .arg(Q(d.m_Serial), model ? QStringLiteral("（%1）").arg(model) : QString(),
                     d.m_Account.empty() ? QStringLiteral("未绑定帐号")
                                         : QStringLiteral("帐号 %1").arg(Q(d.m_Account))));
    }
    m_deviceChoice->setCurrentIndex(m_device);
    ShowRange();
}

void CHistoryWindow::ChooseDevice(int index) {
    if (index < 0 || index >= DeviceCount()) return;
    m_device = index;
    m_deviceChoice->setCurrentIndex(index);
    // A new device starts again at today, and its shown day is chosen afresh.
    m_chosenDay.clear();
    m_lastDay = m_today;
    ShowRange();
}

void CHistoryWindow::ChooseRangeDays(int days) {
    // If days is not in kRanges, findData fails: the list keeps its old selection while the chart
    // uses the new count.
    m_rangeDays = std::max(7, days);
    const int i = m_rangeChoice->findData(m_rangeDays);
    if (i >= 0) m_rangeChoice->setCurrentIndex(i);
    ShowRange();
}

void CHistoryWindow::MoveRange(int days) {
    std::string next = ShiftDay(m_lastDay, days);
    // For example, with m_lastDay at m_today a move of +7 is clamped back to m_today, so nothing
    // is redrawn.
    if (next > m_today) next = m_today;
    if (next == m_lastDay) return;
    m_lastDay = next;
    m_chosenDay.clear();
    ShowRange();
}

void CHistoryWindow::ChooseDay(const std::string& day) {
    m_chosenDay = day;
    ShowHours();
}

void CHistoryWindow::ShowRange() {
    const HistoryDevice* device = Device();
    // A 35-day range ending on "20261214" starts on "20261110".
    const std::string first = ShiftDay(m_lastDay, -(m_rangeDays - 1));
    m_days.clear();
    if (device) {
        if (auto store = HistoryStore::Open(m_file, HistoryStore::Access::kRead))
            m_days = store->Days(device->m_Serial, device->m_Account, first, m_lastDay);
    }
    // any means only that a device exists. With a device but no days, the empty bars still show
    // and the summary says there are no steps.
    const bool any = device != nullptr;
    m_dayView->setVisible(any);
    m_empty->setVisible(!any);
    m_hourCard->setVisible(any);
    m_deviceChoice->setEnabled(any);
    m_export->setEnabled(any);
    m_earlier->setEnabled(any);
    // Comparing YYYYMMDD strings orders them by date.
    m_later->setEnabled(any && m_lastDay < m_today);
    m_rangeLabel->setText(QStringLiteral("%1 — %2").arg(LongDate(first), LongDate(m_lastDay)));

    const int goal = device ? device->m_Goal : 0;
    QChart* chart = NewChart();
    auto* series = new QStackedBarSeries();
    QBarSet* reached = NewSet(QStringLiteral("达到目标"), kGreen, false);
    QBarSet* below = NewSet(QStringLiteral("未达目标"), kBlue, false);
    QBarSet* reachedWaiting = NewSet(QStringLiteral("达到目标（未上传）"), kGreen, true);
    QBarSet* belowWaiting = NewSet(QStringLiteral("未达目标（未上传）"), kBlue, true);
    auto* x = new QCategoryAxis();
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // The axis maximum starts at the goal, so the goal line stays inside the plot even when every
    // day falls below it.
    int maxSteps = goal;
    size_t next = 0;
    // Above half a year, bars are drawn at full width so that neighbouring days touch.
    const bool dense = m_rangeDays > 182;
    std::string day = first;
    for (int i = 0; i < m_rangeDays; ++i, day = ShiftDay(day, 1)) {
        int steps = 0;
        bool kept = false;
        bool uploaded = true;
        // The walk steps through m_days alongside the calendar and relies on them being in
        // ascending date order. A day without a record gets 0 in every set.
        if (next < m_days.size() && m_days[next].m_Date == day) {
            steps = m_days[next].m_StepNumber;
            uploaded = m_days[next].m_Uploaded;
            kept = true;
            ++next;
        }
        // Each day puts its steps into exactly one of the four sets and 0 into the rest, so only
        // one colour shows per bar. With a goal of 0, no day counts as reached.
        const bool hit = kept && goal > 0 && steps >= goal;
        *reached << (kept && hit && uploaded ? steps : 0);
        *below << (kept && !hit && uploaded ? steps : 0);
        *reachedWaiting << (kept && hit && !uploaded ? steps : 0);
        *belowWaiting << (kept && !hit && !uploaded ? steps : 0);
        maxSteps = std::max(maxSteps, steps);
        // Labels far enough apart to be read whole: Mondays in five weeks, the 1st and 15th in
        // up to half a year, months (every third in two years) beyond.
        const int dayOfMonth = std::stoi(day.substr(6, 2));
        const int month = std::stoi(day.substr(4, 2));
        QString label;
        // Five weeks are labelled on every day where DayOfWeek is 0. A range of 91 days is
        // labelled on the 1st and 15th. A year is labelled on the 1st of each month, and two years
        // on the 1st of months 1, 4, 7 and 10, with January carrying its year.
        if (m_rangeDays <= 35) {
            if (DayOfWeek(day) == 0) label = ShortDate(day);
        } else if (m_rangeDays <= 182) {
            if (dayOfMonth == 1 || dayOfMonth == 15) label = ShortDate(day);
        } else if (dayOfMonth == 1 && (m_rangeDays <= 364 || (month - 1) % 3 == 0)) {
            label = month == 1 ? QStringLiteral("%1年1月").arg(day.substr(0, 4).c_str())
                               : QStringLiteral("%1月").arg(month);
        }
        // Labels sit at the bar's index i, because labels are placed on the value.
        if (!label.isEmpty()) x->append(label, i);
    }
    series->append(reached);
    series->append(below);
    series->append(reachedWaiting);
    series->append(belowWaiting);
    series->setBarWidth(dense ? 1.0 : 0.7);
    chart->addSeries(series);
    // A range of -0.5 to n-0.5 centres bar i on the value i.
    x->setRange(-0.5, m_rangeDays - 0.5);
    x->setLabelsFont(Font(11));
    x->setGridLineVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis();
    // The axis goes to at least 1000, plus 10% of headroom: a top of 8000 gives 8800 before
    // applyNiceNumbers rounds it.
    y->setRange(0, std::max(1000, maxSteps) * 1.1);
    y->setLabelFormat(QStringLiteral("%d"));
    y->setLabelsFont(Font(11));
    y->setTickCount(5);
    y->applyNiceNumbers();
    y->setGridLineColor(QColor(225, 232, 240));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    if (goal > 0) {
        auto* line = new QLineSeries();
        line->setName(QStringLiteral("每日目标 %1 步").arg(Steps(goal)));
        line->append(-0.5, goal);
        line->append(m_rangeDays - 0.5, goal);
        QPen pen(kOrange, 2, Qt::DashLine);
        line->setPen(pen);
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
    // Sets without a day in the range stay out of the legend.
    for (QBarSet* set : {reached, below, reachedWaiting, belowWaiting}) {
        // Markers are matched by label, so the legend hides the entries whose sets sum to 0.
        if (set->sum() == 0) {
            const auto markers = chart->legend()->markers(series);
            for (auto* m : markers)
                if (m->label() == set->label()) m->setVisible(false);
        }
    }
    // first is captured by value, so a click on bar index 3 chooses the day three days after
    // first.
    connect(series, &QStackedBarSeries::clicked, this,
            [this, first](int index, QBarSet*) { ChooseDay(ShiftDay(first, index)); });
    QChart* old = m_dayView->chart();
    m_dayView->setChart(chart);
    // The view releases the previous chart rather than deleting it, so it is deleted here after
    // the swap.
    delete old;

    // A chosen day that is still inside the range is kept. Otherwise the latest day with a record
    // is chosen, or m_lastDay when there are none.
    if (m_chosenDay.empty() || m_chosenDay < first || m_chosenDay > m_lastDay) {
        m_chosenDay = m_days.empty() ? m_lastDay : m_days.back().m_Date;
    }
    const HistorySummary s = Summarize(m_days, goal);
    QString text;
    if (m_days.empty()) {
        text = device ? QStringLiteral("这段时间没有保存的步数。") : QString();
    } else {
        text = QStringLiteral("合计 %1 步 · 日均 %2 步 · 最多 %3 %4 步")
                   .arg(Steps(s.m_Total), Steps(s.m_Average), ShortDate(s.m_BestDay),
                        Steps(s.m_BestSteps));
        if (goal > 0)
            text += QStringLiteral(" · 达标 %1 天 / %2 天").arg(s.m_DaysReached).arg(m_days.size());
        if (s.m_DaysNotUploaded > 0)
            text += QStringLiteral(" · %1 天尚未上传").arg(s.m_DaysNotUploaded);
    }
    m_summary->setText(text);
    ShowHours();
}

void CHistoryWindow::ShowHours() {
    const HistoryDevice* device = Device();
    m_hours.clear();
    if (device && !m_chosenDay.empty()) {
        if (auto store = HistoryStore::Open(m_file, HistoryStore::Access::kRead))
            m_hours = store->Hours(device->m_Serial, device->m_Account, m_chosenDay + "00",
                                   m_chosenDay + "23");
    }
    // The morning and evening target hours of the default rule, for the models that count them.
    const bool targets = device && ModelHas(device->m_TypeCode, ModelFeature::kMorningEvening);
    const RuleEntry rule = CDay3Night4Part::DefaultRule();
    auto inTarget = [&](int h) {
        return targets && ((h >= rule.m_MorningStart && h < rule.m_MorningEnd) ||
                           (h >= rule.m_EveningStart && h < rule.m_EveningEnd));
    };
    int steps[24] = {};
    for (const HistoryHour& h : m_hours) {
        // The hour is read from characters 8 and 9 of a ten-character key; keys of any other
        // length are skipped.
        const int hour = h.m_HourKey.size() == 10 ? std::stoi(h.m_HourKey.substr(8, 2)) : -1;
        // Two records of one hour (the clock was set back) add up.
        if (hour >= 0 && hour < 24) steps[hour] += h.m_HourValue1;
    }
    QChart* chart = NewChart();
    chart->setTitle(m_hours.empty()
                        ? QStringLiteral("%1：没有分小时的步数").arg(LongDate(m_chosenDay))
                        : QStringLiteral("%1 每小时步数").arg(LongDate(m_chosenDay)));
    auto* series = new QStackedBarSeries();
    QBarSet* plain = NewSet(QStringLiteral("其他时段"), kBlue, false);
    QBarSet* target = NewSet(QStringLiteral("朝朝暮暮目标时段"), kOrange, false);
    auto* x = new QCategoryAxis();
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    int maxSteps = 0;
    for (int h = 0; h < 24; ++h) {
        *plain << (inTarget(h) ? 0 : steps[h]);
        *target << (inTarget(h) ? steps[h] : 0);
        maxSteps = std::max(maxSteps, steps[h]);
        // Labels appear every three hours: 0时, 3时, up to 21时.
        if (h % 3 == 0) x->append(QString::number(h) + QStringLiteral("时"), h);
    }
    series->append(plain);
    if (targets) {
        series->append(target);
    } else {
        // The target set is never added to the series, so nothing else owns it and it is deleted
        // here. The legend is hidden because only one set remains.
        delete target;
        chart->legend()->setVisible(false);
    }
    series->setBarWidth(0.75);
    chart->addSeries(series);
    x->setRange(-0.5, 23.5);
    x->setLabelsFont(Font(11));
    x->setGridLineVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    series->attachAxis(x);
    auto* y = new QValueAxis();
    // The axis goes to at least 100, plus 15% of headroom.
    y->setRange(0, std::max(100, maxSteps) * 1.15);
    y->setLabelFormat(QStringLiteral("%d"));
    y->setLabelsFont(Font(11));
    y->setTickCount(4);
    y->applyNiceNumbers();
    y->setGridLineColor(QColor(225, 232, 240));
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(y);
    QChart* old = m_hourView->chart();
    m_hourView->setChart(chart);
    delete old;
}

QString CHistoryWindow::SummaryText() const {
    return m_summary->text();
}

QString CHistoryWindow::DayChartTitle() const {
    return m_rangeLabel->text();
}

bool CHistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_dayView->viewport() && event->type() == QEvent::Wheel) {
        // Wheel up: earlier weeks.
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        // Wheeling up moves 7 days earlier and wheeling down 7 days later. The event is consumed
        // even when the delta is 0, so the chart view never handles the wheel itself.
        if (delta != 0) MoveRange(delta > 0 ? -7 : 7);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CHistoryWindow::paintEvent(QPaintEvent*) {
    // The main window's sky: light blue above, pale green below.
    QPainter p(this);
    QLinearGradient sky(0, 0, 0, height());
    sky.setColorAt(0, QColor(214, 233, 248));
    sky.setColorAt(0.55, QColor(234, 244, 250));
    sky.setColorAt(1, QColor(222, 240, 226));
    p.fillRect(rect(), sky);
}

void CHistoryWindow::OnExport() {
    const HistoryDevice* device = Device();
    if (!device) return;
    const QString dayCsv = QStringLiteral("每天一行 CSV (*.csv)");
    const QString hourCsv = QStringLiteral("每小时一行 CSV (*.csv)");
    const QString dayJson = QStringLiteral("每天 JSON (*.json)");
    const QString hourJson = QStringLiteral("每小时 JSON (*.json)");
    QString filter = dayCsv;
    // The suggested file name is "podrix-" plus the serial, ending in .csv.
    const QString name = QStringLiteral("podrix-%1.csv").arg(Q(device->m_Serial));
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出步数"), name,
        QStringList{dayCsv, hourCsv, dayJson, hourJson}.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty()) return;  // cancelled
    QString chosen = path;
    // The filter chosen in the dialog decides both the format and whether rows are days or hours.
    const bool json = filter == dayJson || filter == hourJson;
    // If the name has no known extension, one matching the filter is added: "steps" with hourly
    // JSON becomes "steps.json".
    if (!HistoryFormatOfFile(chosen.toStdString()))
        chosen += json ? QStringLiteral(".json") : QStringLiteral(".csv");
    ExportTo(chosen, filter == hourCsv || filter == hourJson);
}

bool CHistoryWindow::ExportTo(const QString& path, bool hours) {
    const HistoryDevice* device = Device();
    const std::string file = path.toStdString();
    const std::optional<HistoryFormat> format = HistoryFormatOfFile(file);
    // Nothing is written when there is no device or the extension names no known format.
    if (!device || !format) return false;
    HistoryExportPart part;
    part.m_Device = *device;
    // If the store cannot be opened, the part carries only the device, and the export is still
    // written.
    if (auto store = HistoryStore::Open(m_file, HistoryStore::Access::kRead)) {
        if (hours) {
            part.m_Hours = store->Hours(device->m_Serial, device->m_Account);
        } else {
            part.m_Days = store->Days(device->m_Serial, device->m_Account);
        }
    }
    const std::string text =
        FormatHistory({part}, hours ? HistoryRows::kHours : HistoryRows::kDays, *format);
    platform::FileError error;
    // On failure the error is logged and shown in a box, and the method returns false.
    if (!platform::WriteFileAtomically(file, text, &error)) {
        LogMajor("history: '%s' not written (%s: %s)", file.c_str(), error.step,
                 error.reason.c_str());
        ShowSystemBox(this, QStringLiteral("文件没有保存：%1").arg(Q(error.reason)));
        return false;
    }
    return true;
}

}  // namespace podrix::ui
