#include "ui/widgets/field_checks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QToolTip>
#include <QValidator>

namespace podrix::ui {

bool MovesToAnotherField(const QWidget* from, const QWidget* to) {
    if (from == nullptr || to == nullptr || from == to) return false;
    if (to->window() != from->window()) return false;
    // Buttons are commands, not fields: they run their own checks (or none, as "取消").
    return qobject_cast<const QAbstractButton*>(to) == nullptr;
}

void CheckOnLeaving(QWidget* field, std::function<void()> check) {
    QObject::connect(qApp, &QApplication::focusChanged, field,
                     [field, check = std::move(check)](QWidget* old, QWidget* now) {
                         if (old != field || !MovesToAnotherField(old, now)) return;
                         QTimer::singleShot(0, field, [field, check] {
                             if (field->isVisible()) check();
                         });
                     });
}

namespace {

// Digits only, at most `maxDigits` (0: any number). Text with anything else is refused whole and
// `refused` is told, whether it was typed, pasted or dropped; a digit too many is only refused.
class DigitsValidator : public QValidator {
public:
    DigitsValidator(int maxDigits, std::function<void()> refused, QObject* parent)
        : QValidator(parent), m_maxDigits(maxDigits), m_refused(std::move(refused)) {}
    State validate(QString& input, int&) const override {
        for (QChar c : input) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                m_refused();
                return Invalid;
            }
        }
        return m_maxDigits > 0 && input.size() > m_maxDigits ? Invalid : Acceptable;
    }

private:
    int m_maxDigits;
    std::function<void()> m_refused;
};

}  // namespace

void MakeDigitsOnly(QLineEdit* edit, int maxDigits) {
    if (maxDigits > 0) edit->setMaxLength(maxDigits);
    edit->setValidator(new DigitsValidator(
        maxDigits,
        [edit] {
            QApplication::beep();
            QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())),
                               QString::fromUtf8(kDigitsOnlyTip), edit);
        },
        edit));
}

}  // namespace podrix::ui
