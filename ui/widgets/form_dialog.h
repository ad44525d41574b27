// The frame the forms share: a modal dialog with the program's icon, drawn over a background
// bitmap of the artwork, that takes Enter and Escape as no dialog keys (neither saves nor closes).
#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>

namespace podrix::ui {

class CFormDialog : public QDialog {
    Q_OBJECT
public:
    // `extraFlags` join the dialog's caption, system menu and close box.
    CFormDialog(int bitmapId, const QString& caption, QWidget* parent,
                Qt::WindowFlags extraFlags = {});

protected:
    // Where the bitmap is missing, the form is filled with `fill` (default: the palette's window).
    void SetEmptyFill(QColor fill) { m_emptyFill = fill; }

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_bitmapId;
    QColor m_emptyFill;
    QImage m_background;  // the bitmap at the form's size and scale
};

}  // namespace podrix::ui
