/*
 * Builds the personal settings window and picks the older or newer logic object by newModel. Three
 * digit fields (goal, weight, stride) are always shown; newer models add a rule list, four hour
 * combos and morning and evening target edits. Widgets push text into the logic as it is typed and
 * again on leaving a field. The logic calls back through Refresh, FocusControl, RunLongStep and
 * CloseForm. m_closing stops field checks once a cancel or close has begun, and m_busy blocks a
 * second save and any close while a save runs.
 */
#include "ui/forms/settings/personal_settings_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "net/wire/messages.h"
#include "ui/widgets/field_checks.h"
#include "ui/widgets/fit_check.h"

namespace podrix::ui {
namespace {

// kFields, kFieldLabels and kFieldUnits share one index order, matching m_edits.
constexpr PersonalField kFields[3] = {PersonalField::kGoal, PersonalField::kWeight,
                                      PersonalField::kStride};
constexpr const char* kFieldLabels[3] = {"目标:", "体重:", "步幅:"};
constexpr const char* kFieldUnits[3] = {"步", "kg", "cm"};
// The order matches m_hours: morning start, morning end, evening start, evening end, as the
// connects and Refresh use them.
constexpr int kHourIds[4] = {kIdMorningStart, kIdMorningEnd, kIdEveningStart, kIdEveningEnd};

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Holds at most six digits and is sized to fit "999999".
QLineEdit* DigitsEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    MakeDigitsOnly(edit, 6);
    SetLongestContent(edit, {QStringLiteral("999999")});
    edit->setFont(FormFont(10.5));
    return edit;
}

}  // namespace

CPodrixKivSettingWindow::CPodrixKivSettingWindow(const SettingsContext& context, bool newModel,
                                                 CPersonalSettings::Initial initial,
                                                 QWidget* parent)
    : CSettingsDialog(174, QString::fromUtf8(CPersonalSettings::kTitle), parent),
      m_device(*context.device),
      m_server(*context.server) {
    // m_new is set only here, so a non-null value marks the newer model for NewModel and Refresh.
    if (newModel) {
        auto form = std::make_unique<CPodrixKivSetting>(*this, m_device, m_server, *context.control,
                                                        std::move(initial), m_server.ActiveRules());
        m_new = form.get();
        m_logic = std::move(form);
    } else {
        m_logic = std::make_unique<CPodrixOldKivSetting>(*this, m_device, m_server,
                                                         *context.control, std::move(initial));
    }
    // The newer model needs room for the target rows below the three fields.
    const int width = newModel ? 470 : 340;
    const int height = newModel ? 380 : 260;
    setFixedSize(width, height);
    AddLabel(QString::fromUtf8(CPersonalSettings::kTitle), QRect(24, 14, 260, 30),
             newModel ? 15.5 : 12.4, true);
    for (int i = 0; i < 3; ++i) {
        const int y = 62 + i * 40;
        AddLabel(QString::fromUtf8(kFieldLabels[i]), QRect(40, y, 60, 28), 10.5)
            ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_edits[i] = DigitsEdit(this);
        m_edits[i]->setGeometry(108, y, 110, 28);
        m_edits[i]->setToolTip(Q(MessageUtf8(CPersonalSettings::ToolTipOf(kFields[i]))));
        // The current text is stored before OnFieldLeft, so the check sees exactly what was typed.
        // Leaving a field during cancel or close is ignored.
        CheckOnLeaving(m_edits[i], [this, i] {
            if (m_closing) return;
            m_logic->SetFieldText(kFields[i], m_edits[i]->text().toStdString());
            m_logic->OnFieldLeft(kFields[i]);
        });
        AddLabel(QString::fromUtf8(kFieldUnits[i]), QRect(226, y, 40, 28), 10.5);
        // textEdited fires only on user edits, not on setText, so Refresh does not echo its text
        // back into the logic.
        connect(m_edits[i], &QLineEdit::textEdited, this, [this, i](const QString& text) {
            m_logic->SetFieldText(kFields[i], text.toStdString());
        });
    }
    // The three fields end at y 170, so the target block starts at 190, with rows at 234 and 278.
    if (newModel) BuildTargets(190);
    m_save = new CSettingsButton(QStringLiteral("设置"), this);
    m_cancel = new CSettingsButton(QStringLiteral("取消"), this);
    // The buttons sit centred, 20 px either side of the middle; on the 470 by 380 form: save at x
    // 105, cancel at x 260, both at y 324.
    m_save->setGeometry(width / 2 - 130, height - 56, 110, 34);
    m_cancel->setGeometry(width / 2 + 20, height - 56, 110, 34);
    connect(m_save, &QPushButton::clicked, this, [this] { Save(); });
    // m_closing is set first, so focus leaving a field during the cancel triggers no check.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_closing = true;
        m_logic->OnCancel();
    });
    // Runs after every widget exists, since the logic may refresh or focus any of them.
    m_logic->OnInitDialog();
}

void CPodrixKivSettingWindow::BuildTargets(int top) {
    AddLabel(QStringLiteral("选择规则："), QRect(24, top, 90, 28), 10.5)
        ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_rules = new QComboBox(this);
    m_rules->setFont(FormFont(10.5));
    m_rules->setGeometry(120, top, 200, 28);
    // activated fires only on a user choice, so the setCurrentIndex in Refresh does not reach the
    // logic.
    connect(m_rules, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { m_new->Targets().OnRuleChosen(index); });
    const char* rows[2] = {"朝朝设置：", "暮暮设置："};
    for (int row = 0; row < 2; ++row) {
        const int y = top + 44 + row * 44;
        AddLabel(QString::fromUtf8(rows[row]), QRect(24, y, 90, 28), 10.5)
            ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (int k = 0; k < 2; ++k) {
            // Row 0 fills slots 0 and 1 (morning start and end); row 1 fills 2 and 3 (evening), at
            // x 120 and 212.
            QComboBox*& combo = m_hours[row * 2 + k];
            combo = new QComboBox(this);
            combo->setFont(FormFont(10.5));
            combo->setGeometry(120 + k * 92, y, 62, 28);
        }
        AddLabel(QStringLiteral("至"), QRect(186, y, 24, 28), 10.5)->setAlignment(Qt::AlignCenter);
        AddLabel(QStringLiteral("完成"), QRect(280, y, 40, 28), 10.5)
            ->setAlignment(Qt::AlignCenter);
        QLineEdit*& target = row == 0 ? m_morningTarget : m_eveningTarget;
        target = DigitsEdit(this);
        target->setGeometry(322, y, 80, 28);
        target->setToolTip(Q(MessageUtf8(row == 0 ? 241 : 242)));
        // target is captured as the pointer value, so the lambda keeps working after the loop. The
        // check is skipped while closing or while the logic has the target controls disabled.
        CheckOnLeaving(target, [this, row, target] {
            if (m_closing || !m_new->Targets().ControlsEnabled()) return;
            m_new->Targets().OnTargetLeft(row == 0, target->text().toStdString());
        });
        AddLabel(QStringLiteral("步"), QRect(408, y, 30, 28), 10.5);
        connect(target, &QLineEdit::textEdited, this, [this, row](const QString& text) {
            m_new->Targets().SetTargetText(row == 0, text.toStdString());
        });
    }
    connect(m_hours[0], QOverload<int>::of(&QComboBox::activated), this,
            [this](int i) { m_new->Targets().OnMorningStartChosen(i); });
    connect(m_hours[1], QOverload<int>::of(&QComboBox::activated), this,
            [this](int i) { m_new->Targets().OnMorningEndChosen(i); });
    connect(m_hours[2], QOverload<int>::of(&QComboBox::activated), this,
            [this](int i) { m_new->Targets().OnEveningStartChosen(i); });
    connect(m_hours[3], QOverload<int>::of(&QComboBox::activated), this,
            [this](int i) { m_new->Targets().OnEveningEndChosen(i); });
}

// m_busy stops a second save from starting while OnSave runs a long step inside a nested event
// loop. It also makes closeEvent refuse the close box meanwhile.
void CPodrixKivSettingWindow::Save() {
    if (m_busy) return;
    m_busy = true;
    for (CSettingsButton* b : {m_save, m_cancel}) {
        b->setEnabled(false);
        b->SetGrey(true);
    }
    // The buttons are re-enabled afterwards even if OnSave has already ended the dialog.
    m_logic->OnSave();
    for (CSettingsButton* b : {m_save, m_cancel}) {
        b->setEnabled(true);
        b->SetGrey(false);
    }
    m_busy = false;
}

int CPodrixKivSettingWindow::Run() {
    return RunForm(*this);
}

// Returns null for a field outside the three shown.
QLineEdit* CPodrixKivSettingWindow::Edit(PersonalField field) const {
    for (int i = 0; i < 3; ++i) {
        if (kFields[i] == field) return m_edits[i];
    }
    return nullptr;
}

// The rule list is null on the older model, so this can return null even for kIdRuleList; unknown
// ids also give null.
QComboBox* CPodrixKivSettingWindow::Combo(int id) const {
    if (id == kIdRuleList) return m_rules;
    for (int i = 0; i < 4; ++i) {
        if (kHourIds[i] == id) return m_hours[i];
    }
    return nullptr;
}

// list.selected is applied after the items are added; -1 leaves the combo with no current item.
void CPodrixKivSettingWindow::FillCombo(QComboBox* combo, const HourList& list) {
    combo->clear();
    for (int h : list.items) combo->addItem(QString::number(h));
    combo->setCurrentIndex(list.selected);
}

void CPodrixKivSettingWindow::Refresh() {
    for (int i = 0; i < 3; ++i) {
        const QString text = Q(m_logic->FieldText(kFields[i]));
        // Setting only on a change leaves the caret alone in a field the user is typing in.
        if (m_edits[i]->text() != text) m_edits[i]->setText(text);
    }
    if (m_new != nullptr && m_rules != nullptr) {
        CDay3Night4Part& t = m_new->Targets();
        m_rules->clear();
        for (const auto& r : t.Rules()) m_rules->addItem(Q(r.name));
        m_rules->setCurrentIndex(t.SelectedRule());
        FillCombo(m_hours[0], t.MorningStart());
        FillCombo(m_hours[1], t.MorningEnd());
        FillCombo(m_hours[2], t.EveningStart());
        FillCombo(m_hours[3], t.EveningEnd());
        m_morningTarget->setText(Q(t.MorningTarget()));
        m_eveningTarget->setText(Q(t.EveningTarget()));
        // Only the hour combos and target edits follow this flag; the rule list stays enabled.
        const bool enabled = t.ControlsEnabled();
        for (QComboBox* c : m_hours) c->setEnabled(enabled);
        m_morningTarget->setEnabled(enabled);
        m_eveningTarget->setEnabled(enabled);
    }
}

// The target edits are checked first, then the combos by id; an unknown id changes no focus.
void CPodrixKivSettingWindow::FocusControl(int controlId) {
    QWidget* target = nullptr;
    if (controlId == kIdMorningTarget) target = m_morningTarget;
    if (controlId == kIdEveningTarget) target = m_eveningTarget;
    if (target == nullptr) target = Combo(controlId);
    if (target != nullptr) target->setFocus();
}

void CPodrixKivSettingWindow::closeEvent(QCloseEvent* event) {
    // While a save runs, a close that does not come from the form itself is refused.
    if (m_busy && !m_closing) {
        // The pedometer is being written: the form closes itself when that has ended.
        event->ignore();
        return;
    }
    // A close from the window's close box, with no result set yet, counts as a cancel and reaches
    // the logic once.
    if (!m_closing && result() == 0 && isVisible()) {
        m_closing = true;
        m_logic->OnCancel();
    }
    event->accept();
}

}  // namespace podrix::ui
