// The one way the forms check a field when it is left: only when the focus moves on to another
// field of the same form (Tab, a click into another edit or list). A button, one of our boxes,
// another window or the desktop taking the focus is no leaving, so "取消" closes without a check
// and a look elsewhere pops no box; the save runs every check itself.
#pragma once

#include <QWidget>
#include <functional>

class QLineEdit;

namespace podrix::ui {

// Runs `check` after the focus has moved from `field` to another field of its window (queued,
// so the check, and any box it shows, comes after the move has finished).
void CheckOnLeaving(QWidget* field, std::function<void()> check);

// True when taking the focus from `from` to `to` leaves `from` for another field of its form.
bool MovesToAnotherField(const QWidget* from, const QWidget* to);

// The text shown at a number field that refused a key or a paste.
inline constexpr char kDigitsOnlyTip[] = "此处只能输入数字";

// Makes `edit` take digits only (at most `maxDigits`; 0: any number). A key or a paste with
// anything else is refused whole, with a beep and kDigitsOnlyTip at the field, so "12a00" is
// neither taken nor silently turned into 1200.
void MakeDigitsOnly(QLineEdit* edit, int maxDigits = 0);

}  // namespace podrix::ui
