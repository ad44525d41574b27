/*
 * Lists, for one window, every text that would not fit in its line edits or combo boxes, as lines
 * such as "name 'text' needs 120 px, has 95 px". The room comes from the widget's style rectangles
 * and the need from the widget's font metrics. An edit's texts are those stored by
 * SetLongestContent as a dynamic property, or its current text when none were stored. An empty
 * list means everything fits.
 */
#include "ui/widgets/fit_check.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QVariant>

namespace podrix::ui {
namespace {

// Dynamic property set on the edit and read back when the window is checked.
constexpr char kLongestProperty[] = "podrixLongestContent";
// QLineEdit keeps this many pixels free on each side of its text, and one for the cursor.
constexpr int kEditSideMargin = 2;

// Builds the style option as the edit paints itself, takes the contents rectangle, removes the
// text margins and then the side margins and the cursor. Example: contents 100 px wide with no
// text margins leave 100 - 4 - 1 = 95 px.
int EditTextWidth(const QLineEdit* edit) {
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    r = r.marginsRemoved(edit->textMargins());
    return r.width() - 2 * kEditSideMargin - 1;
}

// Width of the edit-field part of the combo box, without the arrow button.
int ComboTextWidth(const QComboBox* combo) {
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.frame = combo->hasFrame();
    opt.subControls = QStyle::SC_All;
    const QRect r = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                   QStyle::SC_ComboBoxEditField, combo);
    return r.width();
}

// Falls back to the class name when the widget has no object name.
QString Name(const QWidget* w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

}  // namespace

void SetLongestContent(QLineEdit* edit, const QStringList& texts) {
    edit->setProperty(kLongestProperty, texts);
}

QStringList ContentsThatDoNotFit(const QWidget* window) {
    QStringList out;
    // A text is reported only when it is strictly wider than the room, so a text exactly as wide
    // as the room fits.
    auto check = [&out](const QWidget* w, const QString& text, int room) {
        const int needed = w->fontMetrics().horizontalAdvance(text);
        if (needed > room) {
            out << QStringLiteral("%1 '%2' needs %3 px, has %4 px")
                       .arg(Name(w), text)
                       .arg(needed)
                       .arg(room);
        }
    };
    for (const QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        // A list's own edit is the list's business.
        if (qobject_cast<const QComboBox*>(edit->parentWidget()) != nullptr) continue;
        QStringList texts = edit->property(kLongestProperty).toStringList();
        if (texts.isEmpty()) texts << edit->text();
        const int room = EditTextWidth(edit);
        for (const QString& t : texts) {
            // A password edit shows one mark per character.
            const QString shown =
                edit->echoMode() == QLineEdit::Password ? QString(t.size(), QChar(0x25CF)) : t;
            check(edit, shown, room);
        }
    }
    for (const QComboBox* combo : window->findChildren<QComboBox*>()) {
        const int room = ComboTextWidth(combo);
        // Every item is measured with the combo box's own font, whether the combo box is editable
        // or not.
        for (int i = 0; i < combo->count(); ++i) check(combo, combo->itemText(i), room);
    }
    return out;
}

}  // namespace podrix::ui
