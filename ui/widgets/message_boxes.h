// The program's own message boxes: the medium box PodrixMessageBoxMid (a background picture by
// kind), the small box PodrixMessageSmall, the tip CTipNew that closes itself after five seconds,
// the OK/Cancel question PodrixQuestionBox and the plain system box. All are modal and centred on
// their parent (or the screen); their texts are drawn in the Song-style box font. None can be
// minimised.
//
// Test hook: SetNextAnswer makes the next box return that answer at once instead of waiting for
// a person; every box run is recorded in ShownBoxes either way.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMessageBox;
class QPushButton;

namespace podrix::ui {

// A box that was run: its class ("mid", "small", "tip", "system", "question"), caption, text and
// background kind (-1 for boxes without kinds).
struct ShownBox {
    QString type;
    QString caption;
    QString text;
    int kind = -1;
};

class ModalBoxes {
public:
    // The next box returns `answer` (QDialog::Accepted/Rejected; true/false for the question)
    // without being shown.
    static void SetNextAnswer(int answer);
    static void ClearNextAnswer();
    static std::optional<int> TakeNextAnswer();
    static const std::vector<ShownBox>& ShownBoxes();
    static void ClearShownBoxes();
    static void Record(const ShownBox& box);
};

// A repeating timer the tip counts its seconds on; tests replace it to drive the seconds.
class ITickTimer {
public:
    virtual ~ITickTimer() = default;
    virtual void Start(int periodMs, std::function<void()> tick) = 0;
    virtual void Stop() = 0;
};
// Installs how tips (and the main window's countdown) make their timer; an empty function
// restores the Qt timer.
void SetTickTimerFactory(std::function<std::unique_ptr<ITickTimer>()> factory);
// A timer as installed.
std::unique_ptr<ITickTimer> MakeTickTimer();

// The medium box: a text over background kind 0 (bitmap 196), 1 (194) or 2 (195); any other kind
// has no background.
class PodrixMessageBoxMid : public QDialog {
    Q_OBJECT
public:
    PodrixMessageBoxMid(const QString& text, int kind, QWidget* parent = nullptr);
    // Runs the box modally; QDialog::Accepted when OK was pressed.
    int Run();

    bool HasBackground() const { return !m_background.isNull(); }
    QString Text() const;
    // Whether the whole text fits its place (the place grows to the button and the face
    // shrinks for long texts).
    bool TextFits() const;

protected:
    PodrixMessageBoxMid(const QString& text, int kind, QWidget* parent, const QString& caption,
                        const QString& type);
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    QString m_type;
    int m_kind;
    QString m_backgroundPath;
    QImage m_background;
    QLabel* m_text = nullptr;
    QPushButton* m_ok = nullptr;

    void Layout(QSize client, QRect textRect, QRect okRect, const QString& backgroundPath);
};

// The small box: a text over bitmap 192.
class PodrixMessageSmall : public PodrixMessageBoxMid {
    Q_OBJECT
public:
    explicit PodrixMessageSmall(const QString& text, QWidget* parent = nullptr);
};

// The tip: like the medium box, captioned "提示"; it closes itself as if OK had been pressed on
// the fifth tick of its one-second timer.
class CTipNew : public PodrixMessageBoxMid {
    Q_OBJECT
public:
    static constexpr int kTickMs = 1000;
    static constexpr int kTicks = 5;

    CTipNew(const QString& text, int kind, QWidget* parent = nullptr);
    ~CTipNew() override;
    int Ticks() const { return m_ticks; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnTimer();
    std::unique_ptr<ITickTimer> m_timer;
    int m_ticks = 0;
};

// The question: the medium box over the blue background with "确定" and "取消"; Enter is OK,
// Escape and the close box are Cancel.
class PodrixQuestionBox : public PodrixMessageBoxMid {
    Q_OBJECT
public:
    PodrixQuestionBox(const QString& caption, const QString& text, QWidget* parent = nullptr);
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* m_cancel = nullptr;
};

// The window flags of every box: a caption and a close box, no minimise or maximise button (a
// minimised box would take its window with it and leave nothing to answer).
Qt::WindowFlags BoxWindowFlags();

// A plain system box with an OK button and no caption.
void ShowSystemBox(QWidget* parent, const QString& text);
std::unique_ptr<QMessageBox> MakeSystemBox(QWidget* parent, const QString& text);
std::unique_ptr<PodrixQuestionBox> MakeQuestionBox(QWidget* parent, const QString& caption,
                                                   const QString& text);
// The question box; true for OK.
bool AskOkCancel(QWidget* parent, const QString& caption, const QString& text);

}  // namespace podrix::ui
