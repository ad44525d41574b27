/*
 * Implements the program's message boxes and their test hooks. Run, ShowSystemBox and AskOkCancel
 * first record the box in a process-wide list. If an answer is queued, they take it and return it
 * without showing anything. Otherwise the box is centred and executed. PodrixMessageBoxMid builds
 * a label and an OK button and places them with Layout; the small box calls Layout again with its
 * own geometry. The question box moves OK aside to make room for Cancel, and tips count ticks on a
 * timer from a replaceable factory.
 */
#include "ui/widgets/message_boxes.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "ui/widgets/artwork.h"
#include "ui/widgets/window_metrics.h"

namespace podrix::ui {
namespace {

// There is one queued answer for the whole process, and it is used up by the first box that runs
// after it is set.
std::optional<int> g_nextAnswer;
// Gets one entry for each box run and keeps them until ClearShownBoxes is called.
std::vector<ShownBox> g_shown;
// When this is empty, MakeTickTimer falls back to QtTickTimer.
std::function<std::unique_ptr<ITickTimer>()> g_timerFactory;

class QtTickTimer : public ITickTimer {
public:
    void Start(int periodMs, std::function<void()> tick) override {
        // Drops the previous tick callback so a restarted timer calls only the new one. Without
        // this, every Start (one per showEvent) would add another connection.
        QObject::disconnect(&m_timer, nullptr, nullptr, nullptr);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
        m_timer.start(periodMs);
    }
    void Stop() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

// Maps a kind to its background drawing. Any other kind gives an empty path.
QString BackgroundForKind(int kind) {
    switch (kind) {
        case 0:
            return ArtworkPath("bitmap", 196);
        case 1:
            return ArtworkPath("bitmap", 194);
        case 2:
            return ArtworkPath("bitmap", 195);
        default:
            return {};
    }
}

// Centred on the parent when it is on screen, else on the screen.
void Centre(QWidget* box) {
    QWidget* parent = box->parentWidget();
    QRect area;
    // A hidden or minimised parent gives no useful on-screen area, so the primary screen's
    // available area is used.
    if (parent != nullptr && parent->isVisible() && !parent->isMinimized()) {
        area = parent->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    // If neither a visible parent nor a screen is found, the area stays invalid and the box keeps
    // its position.
    if (area.isValid()) box->move(area.center() - box->rect().center());
}

}  // namespace

void ModalBoxes::SetNextAnswer(int answer) {
    g_nextAnswer = answer;
}
void ModalBoxes::ClearNextAnswer() {
    g_nextAnswer.reset();
}
std::optional<int> ModalBoxes::TakeNextAnswer() {
    // Reading the answer clears it, so it serves exactly one box.
    std::optional<int> answer = g_nextAnswer;
    g_nextAnswer.reset();
    return answer;
}
const std::vector<ShownBox>& ModalBoxes::ShownBoxes() {
    return g_shown;
}
void ModalBoxes::ClearShownBoxes() {
    g_shown.clear();
}
void ModalBoxes::Record(const ShownBox& box) {
    g_shown.push_back(box);
}

void SetTickTimerFactory(std::function<std::unique_ptr<ITickTimer>()> factory) {
    g_timerFactory = std::move(factory);
}

// ---------------------------------------------------------------------------------------------

PodrixMessageBoxMid::PodrixMessageBoxMid(const QString& text, int kind, QWidget* parent)
    : PodrixMessageBoxMid(text, kind, parent, QStringLiteral("Podrix"), QStringLiteral("mid")) {}

PodrixMessageBoxMid::PodrixMessageBoxMid(const QString& text, int kind, QWidget* parent,
                                         const QString& caption, const QString& type)
    : QDialog(parent, BoxWindowFlags()), m_type(type), m_kind(kind) {
    setWindowTitle(caption);
    setWindowIcon(AppIcon());
    setModal(true);
    // Texts written for the old boxes break lines with CR LF or LF CR.
    QString shown = text;
    // Removing only CR turns both CR LF and LF CR into a single LF.
    shown.remove(QChar('\r'));
    m_text = new QLabel(shown, this);
    m_text->setFont(BoxFont());
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // as a static text control draws it
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAttribute(Qt::WA_TranslucentBackground);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // 387 x 228 with the caption; text at (104, 67 - c), OK at (152, 170 - c).
    const int c = CaptionHeight();
    // The given heights include the caption. Subtracting the caption height c gives client
    // coordinates: with c = 28 the client is 387 x 200 and the text starts at y 39.
    Layout(QSize(387, 228 - c), QRect(104, 67 - c, 258, 65), QRect(152, 170 - c, 89, 26),
           BackgroundForKind(kind));
}

void PodrixMessageBoxMid::Layout(QSize client, QRect textRect, QRect okRect,
                                 const QString& backgroundPath) {
    // A text longer than its place may use the room down to the button, then a smaller face,
    // and last a taller box, so that nothing is cut off.
    QRect place = textRect;
    QFont font = BoxFont();
    m_text->setFont(font);
    // Only text that overflows its place changes the layout; short text keeps textRect and the box
    // font.
    if (m_text->heightForWidth(place.width()) > place.height()) {
        // The text extends down to 6 px above OK. std::max keeps the place if it already reaches
        // further.
        place.setBottom(std::max(place.bottom(), okRect.top() - 6));
        // The face shrinks one pixel at a time and never goes below 11 px.
        while (m_text->heightForWidth(place.width()) > place.height() && font.pixelSize() > 11) {
            font.setPixelSize(font.pixelSize() - 1);
            m_text->setFont(font);
        }
        const int needed = m_text->heightForWidth(place.width());
        if (needed > place.height()) {
            place.setHeight(needed);
            // Example: if the place ends at 150 and OK starts at 144, the shift is 150 + 6 - 144 =
            // 12, so OK and the box both move down 12 px.
            const int shift = place.bottom() + 6 - okRect.top();
            if (shift > 0) {
                okRect.translate(0, shift);
                client.rheight() += shift;
            }
        }
    }
    // The size is fixed, so the background is rendered for exactly this client size.
    setFixedSize(client);
    m_ok->setGeometry(okRect);
    m_text->setGeometry(place);
    m_backgroundPath = backgroundPath;
    // Rendered at the current ratio. paintEvent renders it again if the box is later drawn at
    // another scale.
    m_background = RenderArtwork(backgroundPath, client, devicePixelRatioF());
}

QString PodrixMessageBoxMid::Text() const {
    return m_text->text();
}

bool PodrixMessageBoxMid::TextFits() const {
    // Compares the height the label needs at its laid-out width with the height it was given.
    return m_text->heightForWidth(m_text->width()) <= m_text->height();
}

int PodrixMessageBoxMid::Run() {
    // Recorded before any queued answer is taken, so tests see the box even when it is never
    // shown.
    ModalBoxes::Record({m_type, windowTitle(), Text(), m_type == "small" ? -1 : m_kind});
    if (auto answer = ModalBoxes::TakeNextAnswer()) return *answer;
    // Centring only happens when the box is really shown.
    Centre(this);
    return exec();
}

void PodrixMessageBoxMid::paintEvent(QPaintEvent*) {
    if (m_background.isNull()) return;
    // Only the ratio is checked, because Layout fixed the size.
    if (m_background.devicePixelRatio() != devicePixelRatioF()) {
        m_background = RenderArtwork(m_backgroundPath, size(), devicePixelRatioF());
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), m_background);
}

void PodrixMessageBoxMid::keyPressEvent(QKeyEvent* event) {
    // Enter presses OK; Escape closes like OK, as the box offers nothing else.
    if (event->key() == Qt::Key_Escape) {
        // Escape accepts rather than rejects, so Run returns Accepted just as OK does.
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

PodrixMessageSmall::PodrixMessageSmall(const QString& text, QWidget* parent)
    : PodrixMessageBoxMid(text, -1, parent, QStringLiteral("Podrix"), QStringLiteral("small")) {
    // 281 x 189 with the caption; text at (89, 78 - c), OK at (104, 120 - c).
    const int c = CaptionHeight();
    Layout(QSize(281, 189 - c), QRect(89, 78 - c, 177, 49), QRect(104, 120 - c, 75, 23),
           ArtworkPath("bitmap", 192));
}

std::unique_ptr<ITickTimer> MakeTickTimer() {
    return g_timerFactory ? g_timerFactory() : std::make_unique<QtTickTimer>();
}

CTipNew::CTipNew(const QString& text, int kind, QWidget* parent)
    : PodrixMessageBoxMid(text, kind, parent, QStringLiteral("提示"), QStringLiteral("tip")) {
    // The timer is made in the constructor, so a test must install its factory before the tip is
    // created.
    m_timer = MakeTickTimer();
}

CTipNew::~CTipNew() = default;

void CTipNew::showEvent(QShowEvent* event) {
    PodrixMessageBoxMid::showEvent(event);
    // Each showing restarts the count from zero.
    m_ticks = 0;
    m_timer->Start(kTickMs, [this] { OnTimer(); });
}

void CTipNew::OnTimer() {
    // On the kTicks-th tick (5 seconds with a 1000 ms period) the timer stops and the tip accepts.
    if (++m_ticks >= kTicks) {
        m_timer->Stop();
        accept();
    }
}

PodrixQuestionBox::PodrixQuestionBox(const QString& caption, const QString& text, QWidget* parent)
    : PodrixMessageBoxMid(text, 0, parent, caption, QStringLiteral("question")) {
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    // Not auto-default, so Enter keeps going to OK.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // OK and Cancel share the place of the medium box's one button, side by side.
    const QRect ok = m_ok->geometry();
    // OK moves 55 px left and Cancel 55 px right of the single button's place. With the medium
    // box's 89 px buttons, that leaves a 21 px gap between them.
    m_ok->setGeometry(ok.translated(-55, 0));
    m_cancel->setGeometry(ok.translated(55, 0));
}

void PodrixQuestionBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape rejects here, unlike in the base box.
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

Qt::WindowFlags BoxWindowFlags() {
    // CustomizeWindowHint removes the default decorations, leaving only the title and close button
    // listed.
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

std::unique_ptr<QMessageBox> MakeSystemBox(QWidget* parent, const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok,
                                             parent, BoxWindowFlags());
    box->setFont(BoxFont());
    box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    return box;
}

std::unique_ptr<PodrixQuestionBox> MakeQuestionBox(QWidget* parent, const QString& caption,
                                                   const QString& text) {
    return std::make_unique<PodrixQuestionBox>(caption, text, parent);
}

void ShowSystemBox(QWidget* parent, const QString& text) {
    ModalBoxes::Record({QStringLiteral("system"), QString(), text, -1});
    // Any queued answer, even 0, means the box is not shown.
    if (ModalBoxes::TakeNextAnswer()) return;
    MakeSystemBox(parent, text)->exec();
}

bool AskOkCancel(QWidget* parent, const QString& caption, const QString& text) {
    ModalBoxes::Record({QStringLiteral("question"), caption, text, -1});
    // A queued 0 means Cancel; any other value means OK.
    if (auto answer = ModalBoxes::TakeNextAnswer()) return *answer != 0;
    auto box = MakeQuestionBox(parent, caption, text);
    Centre(box.get());
    // Closing with the close box rejects, which gives false.
    return box->exec() == QDialog::Accepted;
}

}  // namespace podrix::ui
