/*
 * Builds the Qt windows of the account forms and runs them. Each dialog places its labels, edits
 * and self-drawn buttons by control number and keeps them in a map for lookup and fit checks. It
 * forwards clicks, focus loss and timer ticks to its widget-free form object, which calls back
 * through the view interface to read fields, show boxes, drive timers and end the dialog. Closing
 * goes through reject and OnCloseBox, and m_ending marks a dialog that is ending, so later name
 * checks and boxes skip it. QtAccountFormOpener opens one form at a time, modally and centred, and
 * returns the form it hands over to.
 */
#include "ui/forms/account/account_windows.h"

#include <QApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <atomic>
#include <thread>

#include "client/control/podrix_control.h"
#include "net/wire/messages.h"
#include "ui/widgets/artwork.h"
#include "ui/widgets/field_checks.h"
#include "ui/widgets/fit_check.h"
#include "ui/widgets/window_metrics.h"

namespace podrix::ui {
namespace {

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Message text by id, through MessageUtf8; the registration and login edits take their tooltips
// from it.
QString M(int id) {
    return Q(MessageUtf8(id));
}

// Stays empty until SetFormTimerFactory installs a factory, so MakeFormTimer falls back to a
// QtFormTimer; tests set it to get timers they can tick by hand.
std::function<std::unique_ptr<ITickTimer>()> g_formTimerFactory;

class QtFormTimer : public ITickTimer {
public:
    void Start(int periodMs, std::function<void()> tick) override {
        // Drops every earlier connection first, so a restarted timer calls only the newest tick
        // rather than every callback it was ever given.
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
        m_timer.start(periodMs);
    }
    void Stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

std::unique_ptr<ITickTimer> MakeFormTimer() {
    // An empty std::function tests false, so clearing the factory with {} brings back the Qt
    // timer.
    return g_formTimerFactory ? g_formTimerFactory() : std::make_unique<QtFormTimer>();
}

QFont TextFont(bool title) {
    QFont f = BoxFont();
    // Only titles change size; every other text keeps BoxFont's own size.
    if (title) f.setPixelSize(20);  // 15.5 points at 96 DPI
    return f;
}

// Centres on a visible parent's frame, else on the widget's screen, else on a fixed 1024 by 768
// area. With that fallback, the centre is (511, 383), so a 450-wide window gets x = 511 - 225 =
// 286.
void CentreOn(QWidget* w) {
    QWidget* p = w->parentWidget();
    QRect area = p != nullptr && p->isVisible() ? p->frameGeometry()
                 : w->screen() != nullptr       ? w->screen()->availableGeometry()
                                                : QRect(0, 0, 1024, 768);
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void SetFormTimerFactory(std::function<std::unique_ptr<ITickTimer>()> factory) {
    g_formTimerFactory = std::move(factory);
}

// The caller's thread spins a local loop while body runs on a worker. Both lambdas capture by
// reference, which holds only because this function joins the worker before any of those locals go
// out of scope.
int RunWorkerWithEvents(std::function<int()> body) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    int result = -1;
    std::thread worker([&] {
        result = body();
        done = true;
        // Queued to the loop's own thread, so the quit is picked up even if it is posted before
        // exec has started.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // Skips the loop when the body has already finished. ExcludeUserInputEvents keeps clicks and
    // keys out while painting and timers still run.
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Joining before the return makes the worker's write to result finished and visible here.
    worker.join();
    return result;
}

void CloseSettingsWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only an exact caption match closes a window; hidden windows are left alone.
        if (w->isVisible() && w->windowTitle() == QStringLiteral("设置")) w->close();
    }
}

// ---------------------------------------------------------------------------------------------

CFormButton::CFormButton(const QString& text, QColor face, QColor textColor, QWidget* parent)
    : QAbstractButton(parent), m_face(face), m_textColor(textColor) {
    setText(text);
    setFont(TextFont(false));
    setCursor(Qt::PointingHandCursor);
}

QSize CFormButton::sizeHint() const {
    // The forms' usual button size; the forms themselves give each button an explicit geometry.
    return QSize(75, 23);
}

void CFormButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    const bool down = isDown();
    // A disabled button shows its face 15 percent lighter rather than graying it.
    p.fillRect(r, isEnabled() ? m_face : m_face.lighter(115));
    const QColor frame(100, 100, 255);
    // Pressing swaps the light and dark edges, so the top and left turn dark and the frame looks
    // sunken.
    const QColor light = down ? frame.darker(150) : frame.lighter(150);
    const QColor dark = down ? frame.lighter(150) : frame.darker(150);
    p.setPen(light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(frame);
    // Shrunk by one pixel on the top and left and two on the right and bottom, so the inner frame
    // sits just inside the four edge lines drawn above.
    p.drawRect(r.adjusted(1, 1, -2, -2));
    p.setPen(isEnabled() ? m_textColor : QColor(120, 120, 140));
    p.setFont(font());
    // While pressed, the caption moves one pixel right and down, along with the sunken frame.
    p.drawText(r.translated(down ? 1 : 0, down ? 1 : 0), Qt::AlignCenter | Qt::TextSingleLine,
               text());
}

// ---------------------------------------------------------------------------------------------

CAccountDialog::CAccountDialog(const QString& caption, QSize windowSize, int bitmapId,
                               QWidget* parent)
    : CFormDialog(bitmapId, caption, parent, Qt::MSWindowsFixedSizeDialogHint),
      m_caption(CaptionHeight()) {
    SetEmptyFill(QColor(244, 249, 253));
    // windowSize counts the caption, so only the client height remains. For example, if
    // CaptionHeight() were 20, a 302-high form would get 282, and Top(63) would place a control at
    // 43.
    setFixedSize(windowSize.width(), windowSize.height() - m_caption);
}

QLabel* CAccountDialog::AddText(int id, const QString& text, int x, int y, int w, int h,
                                bool title) {
    auto* label = new QLabel(text, this);
    label->setFont(TextFont(title));
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStyleSheet(QStringLiteral("background: transparent; color: #1e2a36;"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Places taller than 40 pixels become wrapping boxes aligned to the top; lower ones stay
    // single lines centred vertically.
    label->setWordWrap(h > 40);
    if (h > 40) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(x, Top(y), w, h);
    // The dialog owns the widget as its Qt child. The map only indexes it by number, and a
    // repeated id would replace the earlier entry.
    m_controls[id] = label;
    return label;
}

CFormButton* CAccountDialog::AddButton(int id, const QString& text, int x, int y, int w, int h,
                                       QColor face, QColor textColor) {
    auto* b = new CFormButton(text, face, textColor, this);
    b->setGeometry(x, Top(y), w, h);
    m_controls[id] = b;
    return b;
}

QLineEdit* CAccountDialog::AddEdit(int id, int x, int y, int w, int h) {
    auto* e = new QLineEdit(this);
    e->setFont(TextFont(false));
    e->setStyleSheet(
        QStringLiteral("QLineEdit { background: white; color: black; border: 1px solid #8fb2d6; }"
                       "QLineEdit:disabled { background: #eef1f4; color: #6d7680; }"));
    e->setGeometry(x, Top(y), w, h);
    m_controls[id] = e;
    return e;
}

QWidget* CAccountDialog::Control(int id) const {
    auto it = m_controls.find(id);
    // Returns null for a number no Add call registered.
    return it != m_controls.end() ? it->second : nullptr;
}

bool CAccountDialog::TextsFit(int* badId) const {
    // std::map iterates in ascending id order, so the first failure reported is the lowest failing
    // control number.
    for (const auto& [id, w] : m_controls) {
        // Set before each check, so an early return leaves it naming the control that failed.
        if (badId != nullptr) *badId = id;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            QFontMetrics fm(label->font());
            if (label->wordWrap()) {
                QRect need = fm.boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap,
                                             label->text());
                if (need.height() > label->height()) return false;
            } else if (fm.horizontalAdvance(label->text()) > label->width() ||
                       fm.height() > label->height()) {
                return false;
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (qobject_cast<QRadioButton*>(w) != nullptr) {
                // Radio buttons are judged by their own size hint, which counts the indicator as
                // well as the text.
                if (button->sizeHint().width() > button->width()) return false;
                continue;
            }
            QFontMetrics fm(button->font());
            // Keeps a 4-pixel margin for the button's frame lines; the caption must also fit the
            // height in one line.
            if (fm.horizontalAdvance(button->text()) > button->width() - 4 ||
                fm.height() > button->height()) {
                return false;
            }
        }
    }
    // Zero means every text fit.
    if (badId != nullptr) *badId = 0;
    return true;
}

QWidget* CAccountDialog::BoxParent() {
    // Once ending or hidden, boxes go to the parent so they are not tied to a window that is
    // closing or not on screen.
    return m_ending || !isVisible() ? parentWidget() : this;
}

void CAccountDialog::ShowBoxNow(int stringId, int kind, const std::string& text) {
    (void)stringId;
    // The id is unused; the text is passed to NoteFormMessage before the box runs modally.
    NoteFormMessage(text);
    PodrixMessageBoxMid box(Q(text), kind, BoxParent());
    box.Run();
}

void CAccountDialog::ShowSmallBoxNow(const std::string& text) {
    NoteFormMessage(text);
    PodrixMessageSmall box(Q(text), BoxParent());
    box.Run();
}

void CAccountDialog::ShowSystemBoxNow(const std::string& text) {
    ui::ShowSystemBox(BoxParent(), Q(text));
}

void CAccountDialog::reject() {
    // Only the close box comes here (the base swallows Escape).
    if (m_ending) {
        QDialog::reject();
        return;
    }
    // Otherwise the close box does what the form's button 2 does, through the subclass's
    // OnCloseBox.
    OnCloseBox();
}

void CAccountDialog::OnCloseBox() {
    // Setting m_ending first makes BoxParent and any later reject treat the dialog as already
    // ending.
    m_ending = true;
    done(0);
}

// ---------------------------------------------------------------------------------------------
// Account choice

CPodrixSelectForm::CPodrixSelectForm(QWidget* parent)
    : CAccountDialog(QStringLiteral("帐号选择"), QSize(450, 302), 164, parent) {
    AddText(1042, QStringLiteral("选择帐号"), 63, 63, 252, 30, true);
    m_new = new QRadioButton(QStringLiteral("注 册 新 账 号"), this);
    m_existing = new QRadioButton(QStringLiteral("使 用 老 账 号"), this);
    for (QRadioButton* r : {m_new, m_existing}) {
        r->setFont(TextFont(false));
        QPalette pal = r->palette();
        pal.setColor(QPalette::WindowText, QColor(0x1e, 0x2a, 0x36));
        r->setPalette(pal);
    }
    // Wide enough for the indicator and the text in the box font (the place of old was 140).
    m_new->setGeometry(164, Top(138), 160, 20);
    m_existing->setGeometry(164, Top(175), 160, 20);
    // Registering a new account is preselected.
    m_new->setChecked(true);
    CFormButton* next = AddButton(1027, QStringLiteral("下一步"), 293, 231, 75, 23);
    CFormButton* back = AddButton(2, QStringLiteral("上一步"), 63, 231, 75, 23);
    connect(next, &QAbstractButton::clicked, this, [this] {
        // The chosen radio button decides the next form through ChoiceNext. Both this and the
        // close box end with kSelectFormResult, so callers must read Next(), not the result code.
        m_next = ChoiceNext(m_existing->isChecked());
        m_ending = true;
        done(kSelectFormResult);
    });
    connect(back, &QAbstractButton::clicked, this, [this] { OnCloseBox(); });
}

void CPodrixSelectForm::Choose(bool useExisting) {
    (useExisting ? m_existing : m_new)->setChecked(true);
}

void CPodrixSelectForm::OnCloseBox() {
    // Closing or going back hands over to no form.
    m_next = AccountForm::kNone;
    m_ending = true;
    done(kSelectFormResult);
}

// ---------------------------------------------------------------------------------------------
// Rebind warning

CPodrixBindMessageForm::CPodrixBindMessageForm(QWidget* parent)
    : CAccountDialog(QStringLiteral("换绑"), QSize(398, 227), 181, parent) {
    AddText(1042, QStringLiteral("更换帐号将有如下影响:"), 90, 56, 263, 23);
    const QString lines[] = {QStringLiteral("1.原有账号将会失去绑定关系。"),
                             QStringLiteral("2.原有数据不能迁移到新账号下。"),
                             QStringLiteral("3.新账号绑定后，明日数据上传生效。"),
                             QStringLiteral("您确定更换帐号吗？")};
    // Each line's place is 20 pixels apart (its old height of 70 overlapped the next lines), the
    // last well above the buttons.
    for (int i = 0; i < 4; ++i) AddText(1044 + i, lines[i], 90, 86 + 20 * i, 276, 20);
    CFormButton* go = AddButton(1, QStringLiteral("继续"), 90, 180, 75, 23);
    CFormButton* cancel = AddButton(2, QStringLiteral("取消"), 250, 180, 75, 23);
    connect(go, &QAbstractButton::clicked, this, [this] {
        // Continue and cancel end with the same kWarningResult and differ only in what WarningNext
        // gives for m_next.
        m_next = WarningNext(true);
        m_ending = true;
        done(kWarningResult);
    });
    connect(cancel, &QAbstractButton::clicked, this, [this] { OnCloseBox(); });
}

void CPodrixBindMessageForm::OnCloseBox() {
    m_next = WarningNext(false);
    m_ending = true;
    done(kWarningResult);
}

// ---------------------------------------------------------------------------------------------
// Data question

CPodrixDataSelectForm::CPodrixDataSelectForm(const QString& text, int kind, int mode,
                                             QWidget* parent)
    : CAccountDialog(QStringLiteral("数据归属"), QSize(387, 228),
                     kind == 0   ? 196
                     : kind == 1 ? 194
                                 : 195,
                     parent) {
    AddText(1051, text, 104, 67, 258, 65)->setWordWrap(true);
    // Any mode other than kQuestionKeepData gets the overwrite captions.
    const bool keep = mode == kQuestionKeepData;
    CFormButton* first =
        AddButton(1052, keep ? QStringLiteral("是") : QStringLiteral("覆盖"), 52, 170, 89, 26);
    CFormButton* second = AddButton(
        1053, keep ? QStringLiteral("不，谢谢") : QStringLiteral("明日生效"), 252, 170, 89, 26);
    connect(first, &QAbstractButton::clicked, this, [this] {
        m_ending = true;
        // Button 1052 ends with kAnswerFirst and 1053 with kAnswerSecond; the close box gives
        // kAnswerCancel.
        done(kAnswerFirst);
    });
    connect(second, &QAbstractButton::clicked, this, [this] {
        m_ending = true;
        done(kAnswerSecond);
    });
}

int CPodrixDataSelectForm::Run() {
    const auto* label = qobject_cast<QLabel*>(Control(1051));
    // Every question is recorded with its caption and text before anything is shown, whether or
    // not a test answer is waiting.
    ModalBoxes::Record({QStringLiteral("question"), windowTitle(),
                        label != nullptr ? label->text() : QString(), -1});
    // A queued test answer is returned at once, and the window is never shown.
    if (auto answer = ModalBoxes::TakeNextAnswer()) return *answer;
    CentreOn(this);
    return exec();
}

void CPodrixDataSelectForm::OnCloseBox() {
    m_ending = true;
    done(kAnswerCancel);
}

// ---------------------------------------------------------------------------------------------
// Registration

CPodrixRegFromWindow::CPodrixRegFromWindow(QWidget* parent, IAccountHost& host,
                                           CPodrixControl& control)
    : CAccountDialog(QStringLiteral("用户注册"), QSize(450, 302), 139, parent),
      m_form(*this, host, control) {
    // The title's place is 30 high (of old 20): the face of 15.5 points needs it.
    AddText(1042, QStringLiteral("用户注册"), 73, 62, 209, 30, true);
    AddText(1045, QStringLiteral("请输入您的用户名"), 73, 124, 138, 20);
    m_name = AddEdit(1005, 195, 122, 171, 23);
    // Caps input length at the edit, before any check the form makes.
    m_name->setMaxLength(kUserNameMaxChars);
    AddText(1046, QStringLiteral("请输入手机号码"), 73, 157, 138, 20);
    // Wide enough for all eleven digits (of old 80, which cut the first one off).
    m_mobile = AddEdit(1006, 195, 156, 92, 23);
    // Only digits, at most kMobileChars of them.
    MakeDigitsOnly(m_mobile, kMobileChars);
    SetLongestContent(m_name,
                      {QStringLiteral("走路的人们好吗"), QStringLiteral("walker_2024_abc")});
    SetLongestContent(m_mobile, {QStringLiteral("13912345678")});
    m_send = AddButton(1008, QString::fromUtf8(kSendCodeCaption), 290, 154, 75, 23,
                       QColor(230, 231, 250), Qt::black);
    {
        // "请等待60秒" fits the button's 75 pixels in a face one pixel smaller.
        QFont f = m_send->font();
        f.setPixelSize(13);
        m_send->setFont(f);
    }
    AddText(1047, QStringLiteral("请输入验证码"), 73, 191, 138, 20);
    m_code = AddEdit(1007, 195, 189, 171, 23);
    QLabel* hint = AddText(1029, QStringLiteral("请点击下一步"), 358, 211, 87, 24);
    // Created and registered for fit checks, but kept hidden.
    hint->hide();
    CFormButton* submit = AddButton(1009, QStringLiteral("下一步"), 293, 231, 75, 23);
    m_back = AddButton(2, QStringLiteral("上一步"), 73, 231, 75, 23);
    // Going back is no reason to check the name first.
    m_back->setFocusPolicy(Qt::NoFocus);

    m_name->setToolTip(M(231));
    m_mobile->setToolTip(M(232));
    m_code->setToolTip(M(233));
    m_send->setToolTip(M(234));

    CheckOnLeaving(m_name, [this] {
        // Skipped once the dialog is ending, so closing it does not set off a name check on the
        // way out.
        if (!m_ending) m_form.OnUserNameFocusOut();
    });
    connect(m_send, &QAbstractButton::clicked, this, [this] { m_form.OnSendCode(); });
    connect(submit, &QAbstractButton::clicked, this, [this] { m_form.OnBnClickedSubmitBt(); });
    connect(m_back, &QAbstractButton::clicked, this, [this] { OnCloseBox(); });
    // Called last, after every control and connection exists, so the form can read and change any
    // of them.
    m_form.OnInitDialog();
}

CPodrixRegFromWindow::~CPodrixRegFromWindow() {
    // Stops and destroys every timer in the destructor body, before any member or base is torn
    // down.
    m_timers.clear();
}

void CPodrixRegFromWindow::OnCloseBox() {
    // Unlike the base, sets no m_ending and calls no done; it keeps what m_form.OnBack returns as
    // the next form.
    m_next = m_form.OnBack();
}

void CPodrixRegFromWindow::ShowBox(int stringId, int kind, const std::string& text) {
    ShowBoxNow(stringId, kind, text);
}
void CPodrixRegFromWindow::ShowSmallBox(int, const std::string& text) {
    ShowSmallBoxNow(text);
}
void CPodrixRegFromWindow::ShowSystemBox(const std::string& text) {
    ShowSystemBoxNow(text);
}
std::string CPodrixRegFromWindow::UserName() {
    return m_name->text().toStdString();
}
void CPodrixRegFromWindow::SetUserName(const std::string& text) {
    // Leaves the edit untouched when the text already matches, so its cursor and selection stay.
    if (m_name->text() != Q(text)) m_name->setText(Q(text));
}
std::string CPodrixRegFromWindow::Mobile() {
    return m_mobile->text().toStdString();
}
std::string CPodrixRegFromWindow::Code() {
    return m_code->text().toStdString();
}
void CPodrixRegFromWindow::SetSendButton(const std::string& caption, bool enabled) {
    m_send->setText(Q(caption));
    m_send->setEnabled(enabled);
}
void CPodrixRegFromWindow::EnableUserName(bool enabled) {
    m_name->setEnabled(enabled);
}
void CPodrixRegFromWindow::EnableBack(bool enabled) {
    m_back->setEnabled(enabled);
}
void CPodrixRegFromWindow::StartTimer(int id, int periodMs) {
    // One timer per id, made on first use and reused after that; starting it again replaces both
    // its period and its tick.
    std::unique_ptr<ITickTimer>& t = m_timers[id];
    if (!t) t = MakeFormTimer();
    t->Start(periodMs, [this, id] { m_form.OnTimer(id); });
}
void CPodrixRegFromWindow::StopTimer(int id) {
    auto it = m_timers.find(id);
    // An id that was never started is ignored.
    if (it != m_timers.end() && it->second) it->second->Stop();
}
void CPodrixRegFromWindow::EndForm(int result) {
    // The one place the registration dialog sets m_ending and ends itself.
    m_ending = true;
    done(result);
}

// ---------------------------------------------------------------------------------------------
// Login

CPodrixBindFormWindow::CPodrixBindFormWindow(QWidget* parent, IAccountHost& host,
                                             CPodrixControl& control)
    : CAccountDialog(QStringLiteral("更换帐号"), QSize(450, 302), 139, parent),
      m_form(*this, host, control) {
    // The title's place is wider than of old (120), so the face of 15.5 points fits.
    AddText(1042, QStringLiteral("使用老账号"), 73, 62, 160, 30, true);
    // Each label on the line of its edit.
    AddText(1045, QStringLiteral("登录帐号"), 73, 132, 64, 24);
    m_name = AddEdit(1007, 137, 132, 226, 24);
    AddText(1046, QStringLiteral("密    码"), 73, 184, 64, 24);
    m_password = AddEdit(1013, 137, 184, 226, 24);
    // Masks the password as it is typed; Password() still returns the plain text.
    m_password->setEchoMode(QLineEdit::Password);
    SetLongestContent(m_name,
                      {QStringLiteral("走路的人们好吗"), QStringLiteral("walker_2024_abc")});
    SetLongestContent(m_password, {QStringLiteral("345678")});
    CFormButton* next = AddButton(1014, QStringLiteral("下一步"), 293, 231, 75, 23);
    CFormButton* back = AddButton(2, QStringLiteral("上一步"), 63, 231, 75, 23);
    m_name->setToolTip(M(235));
    m_password->setToolTip(M(236));
    // Next hands over to the form. Back goes through OnCloseBox, so the close box and the button
    // behave the same.
    connect(next, &QAbstractButton::clicked, this, [this] { m_form.OnNext(); });
    connect(back, &QAbstractButton::clicked, this, [this] { OnCloseBox(); });
}

void CPodrixBindFormWindow::OnCloseBox() {
    m_next = m_form.OnBack();
}

void CPodrixBindFormWindow::ShowBox(int stringId, int kind, const std::string& text) {
    ShowBoxNow(stringId, kind, text);
}
void CPodrixBindFormWindow::ShowSmallBox(int, const std::string& text) {
    ShowSmallBoxNow(text);
}
void CPodrixBindFormWindow::ShowSystemBox(const std::string& text) {
    ShowSystemBoxNow(text);
}
std::string CPodrixBindFormWindow::UserName() {
    return m_name->text().toStdString();
}
std::string CPodrixBindFormWindow::Password() {
    return m_password->text().toStdString();
}
int CPodrixBindFormWindow::AskDataQuestion(const std::string& text, int kind, int mode) {
    // Opened over BoxParent, so a question asked while the login is ending attaches to the login's
    // parent.
    CPodrixDataSelectForm question(Q(text), kind, mode, BoxParent());
    return question.Run();
}
void CPodrixBindFormWindow::ShowTip(int, int kind, const std::string& text) {
    CTipNew tip(Q(text), kind, BoxParent());
    tip.Run();
}
void CPodrixBindFormWindow::EndForm(int result) {
    m_ending = true;
    done(result);
}

// ---------------------------------------------------------------------------------------------

QtAccountFormOpener::QtAccountFormOpener(QWidget* parent, IAccountHost& host,
                                         CPodrixControl& control)
    : m_parent(parent), m_host(host), m_control(control) {}

AccountForm QtAccountFormOpener::OpenChoice() {
    // Each form lives only inside its Open call. It is built, centred over the parent, run modally
    // and destroyed before the next form is opened.
    CPodrixSelectForm form(m_parent);
    CentreOn(&form);
    form.exec();
    return form.Next();
}

AccountForm QtAccountFormOpener::OpenRegistration() {
    CPodrixRegFromWindow form(m_parent, m_host, m_control);
    CentreOn(&form);
    form.exec();
    return form.Next();
}

AccountForm QtAccountFormOpener::OpenLogin() {
    CPodrixBindFormWindow form(m_parent, m_host, m_control);
    CentreOn(&form);
    form.exec();
    return form.Next();
}

AccountForm QtAccountFormOpener::OpenWarning() {
    CPodrixBindMessageForm form(m_parent);
    CentreOn(&form);
    form.exec();
    return form.Next();
}

void OpenRebindWarning(QWidget* parent, IAccountHost& host, CPodrixControl& control) {
    QtAccountFormOpener opener(parent, host, control);
    // Starts the chain at the rebind warning; the chain goes on until a form hands over to none.
    RunAccountForms(opener, AccountForm::kWarning);
}

void OpenAccountChoice(QWidget* parent, IAccountHost& host, CPodrixControl& control) {
    QtAccountFormOpener opener(parent, host, control);
    // The same chain, started at the account choice.
    RunAccountForms(opener, AccountForm::kChoice);
}

}  // namespace podrix::ui
