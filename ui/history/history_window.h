// CHistoryWindow "我的步数": the user's own history of one pedometer, read from the history file
// (never written here). The days of a range as bars against the daily goal (the last five
// weeks by default; earlier ones by the buttons, the mouse wheel or a longer range), a chosen
// day's 24 hours with the morning and evening target hours marked where the model has them,
// the range's totals, and export to CSV or JSON.
//
// Every call comes from the user-interface thread.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "store/history/history_store.h"

class QComboBox;
class QLabel;
class QPushButton;
class QWheelEvent;
class QChart;
class QChartView;

namespace podrix::ui {

class CHistoryWindow : public QDialog {
    Q_OBJECT
public:
    // `historyFile`: the file to read. `today` (YYYYMMDD; empty: the local date) ends the
    // default range.
    explicit CHistoryWindow(std::string historyFile, std::string today = {},
                            QWidget* parent = nullptr);
    ~CHistoryWindow() override;

    // Reads the file again (the pedometers kept and the shown range); the pedometer chosen
    // stays chosen when it is still kept.
    void Reload();
    // Shows pedometer `index` of the list (0: the one read last).
    void ChooseDevice(int index);
    // Range lengths the range choice offers, in days.
    void ChooseRangeDays(int days);
    // Moves the range by `days` (negative: earlier).
    void MoveRange(int days);
    // Shows the hours of `day` (YYYYMMDD).
    void ChooseDay(const std::string& day);
    // Writes the shown pedometer's rows to `path`; false (with a box) when not written.
    bool ExportTo(const QString& path, bool hours);

    // What is shown, for tests and the screenshot program.
    int DeviceCount() const { return static_cast<int>(m_devices.size()); }
    const std::vector<HistoryDay>& ShownDays() const { return m_days; }
    const std::vector<HistoryHour>& ShownHours() const { return m_hours; }
    std::string ChosenDay() const { return m_chosenDay; }
    QString SummaryText() const;
    QString DayChartTitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowRange();
    void ShowHours();
    void OnExport();
    const HistoryDevice* Device() const;

    std::string m_file;
    std::string m_today;
    std::vector<HistoryDevice> m_devices;
    int m_device = 0;
    int m_rangeDays = 35;
    std::string m_lastDay;  // the range ends here
    std::vector<HistoryDay> m_days;
    std::vector<HistoryHour> m_hours;
    std::string m_chosenDay;

    QComboBox* m_deviceChoice = nullptr;
    QComboBox* m_rangeChoice = nullptr;
    QPushButton* m_earlier = nullptr;
    QPushButton* m_later = nullptr;
    QPushButton* m_export = nullptr;
    QLabel* m_rangeLabel = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_empty = nullptr;
    QChartView* m_dayView = nullptr;
    QChartView* m_hourView = nullptr;
    QWidget* m_hourCard = nullptr;
};

}  // namespace podrix::ui
