// CGdipButton: the image push button of the main program's windows. It shows its image over the
// background its parent captured for it: brighter while the pointer is over it, in grey while it
// is disabled, and only the background when it has no image. The pointer becomes the hand cursor
// over an enabled button, and the button's tooltip pops up at once (also in a window that is not
// active) and again whenever the pointer rests on it. Tab reaches it (a click gives no focus),
// Enter and Space press it, and a focused button shows a focus frame and its tooltip.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

namespace podrix::ui {

class CGdipButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CGdipButton(QWidget* parent = nullptr);

    // The standard image: drawing `path` (see artwork.h). False, and no image, when the drawing
    // does not exist or cannot be read.
    bool SetImage(const QString& path);
    // The alternate image: with it the button switches between the two images at each press.
    bool SetAltImage(const QString& path);
    // The background under the button, cut from the parent's background (device pixels, with
    // its device pixel ratio).
    void SetBackground(const QImage& background);
    void SetToolTipText(const QString& text);
    QString ToolTipText() const { return m_tip; }

    bool HasImage() const { return !m_image.isNull(); }
    bool MouseOver() const { return m_over; }
    // Focused by Tab: Enter presses it and the focus frame shows.
    bool KeyboardFocus() const { return hasFocus() && m_keyboardFocus; }

    // The picture the button shows now (tests and screenshots).
    QImage CurrentPicture();

    QSize sizeHint() const override;

    // The colour matrices of the hot and the disabled renderings, applied to one image.
    static QImage Brighter(const QImage& image);
    static QImage Grey(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum Picture {
        kBackground,
        kStandard,
        kHot,
        kDisabled,
        kAltStandard,
        kAltPressed,
        kAltHot,
        kCount
    };
    void Invalidate();
    void Render();
    QImage Compose(const QImage& image) const;
    qreal Scale() const;
    void UpdateCursor();
    void ShowTip(QPoint globalPos);

    QString m_imagePath;
    QString m_altPath;
    QImage m_image;
    QImage m_alt;
    QImage m_background;
    QString m_tip;
    QImage m_pictures[kCount];
    bool m_rendered = false;
    qreal m_renderScale = 0;
    bool m_over = false;
    bool m_showAlt = false;
    bool m_keyboardFocus = false;
};

}  // namespace podrix::ui
