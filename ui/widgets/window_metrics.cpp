#include "ui/widgets/window_metrics.h"

#include <QApplication>
#include <QStringList>
#include <QStyle>
#include <algorithm>

namespace podrix::ui {

int CaptionHeight() {
    const int h = QApplication::style() != nullptr
                      ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight)
                      : 23;
    return std::clamp(h, 18, 40);
}

QFont BoxFont() {
    QFont font;
    // "宋体" and its English name first for desktops that have it; then the Song-style Noto face
    // of fonts-noto-cjk; then the sans face of the same family.
    font.setFamilies(QStringList{
        QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
        QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(14);
    return font;
}

}  // namespace podrix::ui
