// Measures the program's windows are laid out by: the caption height the old layout subtracts
// from its positions, and the Song-style font of the message boxes.
#pragma once

#include <QFont>

namespace podrix::ui {

// Height of a window caption in pixels (the style's title bar, 18 to 40).
int CaptionHeight();

// The boxes' text font: a Song-style (serif) CJK face, 14 pixels high (10.5 points at 96 DPI,
// 8.4 points at 120 DPI). Faces without a glyph fall back to any installed face that has it.
QFont BoxFont();

}  // namespace podrix::ui
