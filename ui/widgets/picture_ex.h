// CPictureEx: the animated picture of the main window. It plays one animation at a time, given
// by its number (159, 160, 171, 204), frame after frame in a loop. The frames are drawings, so
// they stay sharp at any screen scale: each is rendered once at the widget's size and scale and
// then only copied, so a playing animation costs a copy per frame. The frame timer runs only
// while the picture is started and visible: a hidden window costs no wake-ups.
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

namespace podrix::ui {

class CPictureEx : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 120;

    explicit CPictureEx(QWidget* parent = nullptr);
    ~CPictureEx() override;

    // Stops the animation (the current frame stays).
    void Stop();
    // Loads animation `gifId`; false, and an empty picture, when it does not exist.
    bool Load(int gifId);
    // Starts the loaded animation.
    void Draw();

    int AnimationId() const { return m_gifId; }
    int FrameIndex() const { return m_frame; }
    int FrameCount() const { return static_cast<int>(m_frames.size()); }
    // Frames rendered since the animation was loaded or the size or scale changed (tests).
    int RenderedFrames() const { return m_rendered; }
    bool Playing() const { return m_timer.isActive(); }
    // Moves to the next frame as the frame timer does (tests).
    void NextFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void UpdateTimer();
    // The current frame at the widget's size and scale, rendered on first use.
    const QPixmap& Frame(qreal scale);

    std::vector<QString> m_frames;  // the frames' drawings
    std::vector<QPixmap> m_renderedFrames;
    QSize m_renderedSize;
    qreal m_renderedScale = 0;
    int m_rendered = 0;
    QBasicTimer m_timer;
    int m_gifId = 0;
    int m_frame = 0;
    bool m_started = false;
};

}  // namespace podrix::ui
