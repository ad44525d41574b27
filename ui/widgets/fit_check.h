// Whether a window's edits and lists show their whole content: each edit its longest expected
// content (SetLongestContent; else its text now) and each list its longest item, in the face and
// at the size they are drawn. The screenshot program fails on any that does not fit.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class QLineEdit;

namespace podrix::ui {

// The texts `edit` must show whole (a mobile number, the largest number, the longest name).
void SetLongestContent(QLineEdit* edit, const QStringList& texts);

// "<object name or class> '<text>' needs N px, has M px" for every edit and list of `window`
// whose content does not fit; empty when all fit.
QStringList ContentsThatDoNotFit(const QWidget* window);

}  // namespace podrix::ui
