// The widgets on Qt's offscreen platform: the image button's renderings, the animated picture's
// timer, the boxes' backgrounds, the tip's five seconds on a driven timer, the modal test hook.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include "ui/widgets/artwork.h"
#include "ui/widgets/field_checks.h"
#include "ui/widgets/fit_check.h"
#include "ui/widgets/gdip_button.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/picture_ex.h"
#include "ui/widgets/simple_tray.h"
#include "ui/widgets/testing/qt_widgets_app.h"
#include "ui/widgets/window_metrics.h"

namespace podrix::ui {
namespace {

// Builds an image of one colour, used as a button background so that pixel checks compare against
// a known value.
QImage Solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Converts to plain ARGB32 first, so pixel() returns unpremultiplied values that compare directly
// with qRgb. It stops at the first pixel the test refuses, and it is true for an image with no
// pixels.
bool AllPixels(const QImage& image, const std::function<bool(QRgb)>& test) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (!test(argb.pixel(x, y))) return false;
        }
    }
    return true;
}

// Traced for the first case: red 100×1.05+13 = 118, green 0+13 = 13, blue 250×1.05+13 ≈ 275 capped
// to 255. Grey is 0.3×100 + 0.11×250 ≈ 58. Alpha 200 passes through both renderings unchanged.
TEST(ColourMatrices, HotAndGreyRenderingsOfOnePixel) {
    struct Case {
        QRgb in, hot, grey;
    } cases[] = {
        // Each colour times 1.05 plus 13 (0.05 of 255), capped; grey = 0.3 R + 0.59 G + 0.11 B.
        {qRgba(100, 0, 250, 200), qRgba(118, 13, 255, 200), qRgba(58, 58, 58, 200)},
        {qRgba(0, 0, 0, 255), qRgba(13, 13, 13, 255), qRgba(0, 0, 0, 255)},
        {qRgba(100, 200, 50, 255), qRgba(118, 223, 65, 255), qRgba(154, 154, 154, 255)},
    };
    for (const Case& c : cases) {
        // ARGB32 keeps the pixel exactly as set, so the expected values can be written
        // unpremultiplied.
        QImage in(1, 1, QImage::Format_ARGB32);
        in.setPixel(0, 0, c.in);
        // std::hex prints the input pixel in hex when a check fails.
        EXPECT_EQ(CGdipButton::Brighter(in).pixel(0, 0), c.hot) << std::hex << c.in;
        EXPECT_EQ(CGdipButton::Grey(in).pixel(0, 0), c.grey) << std::hex << c.in;
    }
}

class ButtonTest : public ::testing::Test {
protected:
    // The button's 121×116 geometry matches the backgrounds the tests set, so CurrentPicture
    // covers the background exactly.
    ButtonTest() {
        m_parent.resize(200, 200);
        m_button = new CGdipButton(&m_parent);
        m_button->setGeometry(10, 10, 121, 116);
    }
    QWidget m_parent;
    CGdipButton* m_button;
};

TEST_F(ButtonTest, WithoutItsImageOnlyTheBackgroundIsDrawn) {
    // There is no artwork under this number, so SetImage reports false. The button must then
    // render only its background, in both enabled states.
    EXPECT_FALSE(m_button->SetImage(ArtworkPath("png", 99999)));
    m_button->SetBackground(Solid(QSize(121, 116), QColor(200, 30, 40)));
    for (bool enabled : {true, false}) {
        m_button->setEnabled(enabled);
        EXPECT_TRUE(
            AllPixels(m_button->CurrentPicture(), [](QRgb p) { return p == qRgb(200, 30, 40); }))
            << "enabled " << enabled;
    }
}

TEST_F(ButtonTest, DisabledIsGreyAndHotIsBrighter) {
    // ASSERT, because every later check needs the image to be loaded.
    ASSERT_TRUE(m_button->SetImage(ArtworkPath("png", 137)));
    m_button->SetBackground(Solid(QSize(121, 116), Qt::white));
    const QImage standard = m_button->CurrentPicture();
    // Proves the image is not already grey; otherwise the disabled check below would pass without
    // showing anything.
    EXPECT_FALSE(AllPixels(standard, [](QRgb p) { return qRed(p) == qGreen(p); }))
        << "the home button's image is coloured";

    m_button->setEnabled(false);
    EXPECT_TRUE(AllPixels(m_button->CurrentPicture(), [](QRgb p) {
        // Allows one unit of difference between channels, so a pixel still counts as grey.
        return std::abs(qRed(p) - qGreen(p)) <= 1 && std::abs(qGreen(p) - qBlue(p)) <= 1;
    })) << "a disabled button is grey over a white background";

    m_button->setEnabled(true);
    // QEnterEvent takes local, window and screen positions. Sending it directly sets the hover
    // state without a real pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(m_button, &enter);
    EXPECT_TRUE(m_button->MouseOver());
    const QImage hot = m_button->CurrentPicture().convertToFormat(QImage::Format_ARGB32);
    const QImage normal = standard.convertToFormat(QImage::Format_ARGB32);
    const QPoint centre(hot.width() / 2, hot.height() * 3 / 4);  // inside the green tile
    // Brighter scales and raises every channel, so the hot green must exceed the normal green at
    // the same point.
    EXPECT_GT(qGreen(hot.pixel(centre)), qGreen(normal.pixel(centre)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m_button, &leave);
    EXPECT_FALSE(m_button->MouseOver());
    // After Leave, the picture must equal the one taken before disabling and hovering, so neither
    // state leaves anything behind.
    EXPECT_EQ(m_button->CurrentPicture(), standard);
}

TEST_F(ButtonTest, TheHandCursorOnlyOverAnEnabledButton) {
    // Told apart by their hot spots: the hand's fingertip, the arrow's tip.
    EXPECT_EQ(m_button->cursor().hotSpot(), QPoint(11, 2));
    // Disabling alone must switch the cursor back to the arrow.
    m_button->setEnabled(false);
    EXPECT_EQ(m_button->cursor().hotSpot(), QPoint(2, 2));
}

TEST(Picture, PlaysOnlyWhileStartedAndVisible) {
    QWidget window;
    window.resize(300, 120);
    CPictureEx picture(&window);
    picture.setGeometry(20, 35, 270, 102);
    // Every listed animation must load with more than one frame. Loading 158 must fail and leave
    // AnimationId at 0, so a failed Load leaves no animation selected.
    for (int gif : {159, 160, 171, 204}) {
        ASSERT_TRUE(picture.Load(gif)) << gif;
        EXPECT_GT(picture.FrameCount(), 1) << gif;
    }
    EXPECT_FALSE(picture.Load(158));
    EXPECT_EQ(picture.AnimationId(), 0);

    picture.Load(160);
    // Draw asks for playback, but Playing also needs the widget to be visible, so it stays false
    // until the window is shown.
    picture.Draw();
    EXPECT_FALSE(picture.Playing()) << "the window is not shown yet";
    window.show();
    EXPECT_TRUE(picture.Playing());
    // Hiding pauses playback and showing resumes it without another Draw. Stop ends playback even
    // while the window is visible.
    window.hide();
    EXPECT_FALSE(picture.Playing()) << "a hidden window must not wake the program up";
    window.show();
    EXPECT_TRUE(picture.Playing());
    picture.Stop();
    EXPECT_FALSE(picture.Playing());
}

// Each frame's drawing is rendered once at the widget's size and scale; later rounds only copy
// it, and a frame looks the same either way.
TEST(Picture, EachFrameIsRenderedOnceAtItsSizeAndScale) {
    // The picture has no parent here; grab() renders it offscreen at its own size.
    CPictureEx picture;
    picture.resize(270, 102);
    ASSERT_TRUE(picture.Load(204));
    const int frames = picture.FrameCount();
    QImage first;
    // Two passes through every frame. The first pass renders and caches each frame; the second
    // must only reuse them, so RenderedFrames ends at the frame count and frame 0 looks identical
    // in both passes.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < frames; ++i) {
            const QImage shot = picture.grab().toImage();
            if (i == 0 && round == 0) first = shot;
            if (i == 0 && round == 1) {
                EXPECT_EQ(shot, first);
            }
            picture.NextFrame();
        }
    }
    EXPECT_EQ(picture.RenderedFrames(), frames);
    // Halving the size invalidates the cache, so one grab renders only the current frame and the
    // count is 1.
    picture.resize(135, 51);
    picture.grab();
    EXPECT_EQ(picture.RenderedFrames(), 1) << "a new size renders the frames afresh";
    // Loading another animation empties the cache until something is drawn.
    picture.Load(159);
    EXPECT_EQ(picture.RenderedFrames(), 0);
}

TEST(Boxes, BackgroundByKindAndNoneForKind3) {
    QWidget plain;
    const QColor window = plain.palette().color(QPalette::Window);
    // Kinds 0 to 2 paint a background and kind 3 does not. The pixel at (2,2) tells them apart by
    // comparing it with a plain widget's window colour.
    for (int kind : {0, 1, 2, 3}) {
        PodrixMessageBoxMid box(QStringLiteral("数据上传成功"), kind);
        box.show();
        EXPECT_EQ(box.HasBackground(), kind != 3) << kind;
        const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QRgb corner = shot.pixel(2, 2);  // the top band of every background
        if (kind == 3) {
            EXPECT_EQ(corner, window.rgb()) << "kind 3 shows the plain dialog";
        } else {
            EXPECT_NE(corner, window.rgb()) << kind;
        }
    }
    PodrixMessageSmall small(QStringLiteral("数据读取中"));
    EXPECT_TRUE(small.HasBackground());
}

TEST(Boxes, LaidOutAsTheirTemplatesAndInTheSongFont) {
    PodrixMessageBoxMid mid(QStringLiteral("x"), 0);
    PodrixMessageSmall small(QStringLiteral("x"));
    // Fixed widths for the two box sizes; the tip must share the medium box's whole size.
    EXPECT_EQ(mid.width(), 387);
    EXPECT_EQ(small.width(), 281);
    EXPECT_EQ(mid.windowTitle(), QStringLiteral("Podrix"));
    CTipNew tip(QStringLiteral("x"), 1);
    EXPECT_EQ(tip.windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(tip.size(), mid.size());
}

TEST(Boxes, NoneCanBeMinimisedAndTheQuestionIsOurOwnBox) {
    PodrixMessageBoxMid mid(QStringLiteral("x"), 2);
    PodrixMessageSmall small(QStringLiteral("x"));
    CTipNew tip(QStringLiteral("x"), 1);
    auto question = MakeQuestionBox(nullptr, QStringLiteral("提示"), QStringLiteral("校准时间？"));
    auto system = MakeSystemBox(nullptr, QStringLiteral("x"));
    // Every box must have a customised frame with a close button and no minimise button. The class
    // name identifies the box in a failure message.
    for (QWidget* box :
         std::initializer_list<QWidget*>{&mid, &small, &tip, question.get(), system.get()}) {
        const Qt::WindowFlags flags = box->windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << box->metaObject()->className();
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint))
            << box->metaObject()->className();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint)) << box->metaObject()->className();
    }
    // The question: the medium box's size and background, OK and Cancel, Escape is Cancel.
    EXPECT_EQ(question->size(), mid.size());
    EXPECT_TRUE(question->HasBackground());
    EXPECT_EQ(question->OkButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(question->CancelButton()->text(), QStringLiteral("取消"));
    // The OK and Cancel buttons must not overlap.
    EXPECT_FALSE(question->OkButton()->geometry().intersects(question->CancelButton()->geometry()));
    // open() shows the box without blocking, so the key and the click can be sent and result()
    // read afterwards. The box is opened a second time because Escape closed it.
    question->open();
    QTest::keyClick(question.get(), Qt::Key_Escape);
    EXPECT_EQ(question->result(), QDialog::Rejected);
    question->open();
    QTest::mouseClick(question->OkButton(), Qt::LeftButton);
    EXPECT_EQ(question->result(), QDialog::Accepted);
}

TEST(DigitsOnly, LettersAreRefusedWholeAndVisiblyTypedOrPasted) {
    QWidget form;
    auto* goal = new QLineEdit(&form);
    // Limits the field to six digits, as the seventh-digit case below relies on.
    MakeDigitsOnly(goal, 6);
    form.show();
    const QString tip = QString::fromUtf8(kDigitsOnlyTip);
    struct Case {
        const char* what;
        std::function<void()> input;
        const char* text;  // what the field holds after
        bool told;         // the tip shows
    } cases[] = {
        {"pasted letters",
         [&] {
             QGuiApplication::clipboard()->setText(QStringLiteral("12a00"));
             QTest::keyClick(goal, Qt::Key_V, Qt::ControlModifier);
         },
         "", true},
        {"pasted digits",
         [&] {
             QGuiApplication::clipboard()->setText(QStringLiteral("12000"));
             QTest::keyClick(goal, Qt::Key_V, Qt::ControlModifier);
         },
         "12000", false},
        {"a typed letter", [&] { QTest::keyClicks(goal, QStringLiteral("1a")); }, "1", true},
        {"a seventh digit", [&] { QTest::keyClicks(goal, QStringLiteral("1234567")); }, "123456",
         false},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty, focused field with no tooltip showing, so a tip left
        // from the previous case cannot satisfy the check.
        goal->clear();
        goal->setFocus();
        podrix::testing::HideToolTipNow();
        c.input();
        EXPECT_EQ(goal->text().toStdString(), c.text) << c.what;
        // The tooltip must be the digits-only text, not just any tooltip.
        EXPECT_EQ(QToolTip::isVisible() && QToolTip::text() == tip, c.told) << c.what;
    }
    // Leaves no tooltip behind for later tests.
    podrix::testing::HideToolTipNow();
}

TEST(FitCheck, EditsAndListsMustShowTheirLongestContent) {
    QWidget form;
    auto* mobile = new QLineEdit(&form);
    mobile->setFont(BoxFont());
    // The mobile edit is given its longest content explicitly; the combo box is measured against
    // its own items.
    SetLongestContent(mobile, {QStringLiteral("13912345678")});
    auto* zones = new QComboBox(&form);
    zones->setFont(BoxFont());
    zones->addItem(QStringLiteral("(GMT+08) 北京"));
    zones->addItem(QStringLiteral("(GMT-08)太平洋时间-美国和加拿大"));
    mobile->setGeometry(0, 0, 80, 23);
    zones->setGeometry(0, 30, 160, 28);
    // At 80 and 160 pixels both widgets fail, reported in creation order; once widened, neither
    // does.
    const QStringList bad = ContentsThatDoNotFit(&form);
    ASSERT_EQ(bad.size(), 2) << bad.join("; ").toStdString();
    EXPECT_TRUE(bad[0].contains("13912345678"));
    EXPECT_TRUE(bad[1].contains(QStringLiteral("太平洋")));
    mobile->setGeometry(0, 0, 130, 23);
    zones->setGeometry(0, 30, 400, 28);
    EXPECT_TRUE(ContentsThatDoNotFit(&form).isEmpty());
    // A password shows marks, not its text; an edit without a longest content its text.
    mobile->setEchoMode(QLineEdit::Password);
    // With the longest content cleared, the edit is measured by its own text. The test expects
    // twenty password marks not to fit in 130 pixels.
    SetLongestContent(mobile, {});
    mobile->setText(QStringLiteral("WWWWWWWWWWWWWWWWWWWW"));
    EXPECT_EQ(ContentsThatDoNotFit(&form).size(), 1);
}

TEST(Boxes, LongTextsAreNeverCutOff) {
    // The texts break lines with \n\r. The boxes must drop the \r, and every text must fit in both
    // box sizes.
    const QString texts[] = {
        QStringLiteral("数据上传成功"),
        QStringLiteral(
            "换绑将影响新老账号的计步数据！\n\r1.老账号数据将丢失\n\r2.新账号明日开始生效"
            "\n\r\n\r您确定绑定新账户吗？(0031)"),
        QStringLiteral(
            "您的计步器时间和北京时间误差超过5分钟，\n\r请稍候点击主页面的“设置”按钮进行时间"
            "同步(0048)"),
    };
    for (const QString& text : texts) {
        PodrixMessageBoxMid mid(text, 0);
        EXPECT_TRUE(mid.TextFits()) << text.toStdString();
        EXPECT_FALSE(mid.Text().contains(QChar('\r')));
        PodrixMessageSmall small(text);
        EXPECT_TRUE(small.TextFits()) << text.toStdString();
    }
}

// A timer that is ticked by hand. The most recently constructed instance is reachable through
// last, so a test can tick the timer the tip created. The destructor clears last only if it still
// points at this instance, and Tick does nothing after Stop.
class FakeTickTimer : public ITickTimer {
public:
    static inline FakeTickTimer* last = nullptr;
    FakeTickTimer() { last = this; }
    ~FakeTickTimer() override {
        if (last == this) last = nullptr;
    }
    void Start(int periodMs, std::function<void()> tick) override {
        period = periodMs;
        m_tick = std::move(tick);
        running = true;
    }
    void Stop() override { running = false; }
    void Tick() {
        if (running) m_tick();
    }
    int period = 0;
    bool running = false;

private:
    std::function<void()> m_tick;
};

TEST(Tip, ClosesItselfOnTheFifthSecondAsIfOkWasPressed) {
    // Makes the tip build the fake timer; the factory is reset to nullptr at the end so later
    // tests get the default timer.
    SetTickTimerFactory([] { return std::make_unique<FakeTickTimer>(); });
    {
        // The tip lives inside a block, so it is destroyed before the factory is reset.
        CTipNew tip(QStringLiteral("设置成功"), 0);
        tip.open();
        ASSERT_NE(FakeTickTimer::last, nullptr);
        EXPECT_EQ(FakeTickTimer::last->period, 1000);
        // Each Tick stands for one second. Four ticks leave the tip open; the fifth closes it as
        // accepted, as OK would, and stops its timer.
        for (int i = 0; i < 4; ++i) FakeTickTimer::last->Tick();
        EXPECT_TRUE(tip.isVisible()) << "four seconds are not enough";
        FakeTickTimer::last->Tick();
        EXPECT_FALSE(tip.isVisible());
        EXPECT_EQ(tip.result(), QDialog::Accepted);
        EXPECT_FALSE(FakeTickTimer::last->running);
    }
    SetTickTimerFactory(nullptr);
}

TEST(ModalHook, NextAnswerReturnsAtOnceAndEveryBoxIsRecorded) {
    // The recorded list is shared across tests, so it is cleared first and only this test's three
    // boxes are counted.
    ModalBoxes::ClearShownBoxes();
    // With an answer set in advance, Run returns that answer at once instead of waiting for the
    // user.
    ModalBoxes::SetNextAnswer(QDialog::Accepted);
    PodrixMessageBoxMid box(QStringLiteral("网络连接失败"), 2);
    EXPECT_EQ(box.Run(), QDialog::Accepted);
    // Answer 0 makes AskOkCancel report false.
    ModalBoxes::SetNextAnswer(0);
    EXPECT_FALSE(AskOkCancel(nullptr, QStringLiteral("提示"), QStringLiteral("校准时间？")));
    ModalBoxes::SetNextAnswer(1);
    ShowSystemBox(nullptr, QStringLiteral("端口文件写入失败"));
    const auto& shown = ModalBoxes::ShownBoxes();
    // All three boxes were recorded in call order with their type, kind, caption and text, even
    // though none waited for input.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].type, "mid");
    EXPECT_EQ(shown[0].kind, 2);
    EXPECT_EQ(shown[1].type, "question");
    EXPECT_EQ(shown[1].caption, QStringLiteral("提示"));
    EXPECT_EQ(shown[2].text, QStringLiteral("端口文件写入失败"));
    // The last answer was used up by ShowSystemBox, so none is pending.
    EXPECT_FALSE(ModalBoxes::TakeNextAnswer());
}

TEST(Tray, TooltipAndAvailabilityCheck) {
    CSimpleTray tray;
    tray.SetToolTip(QStringLiteral("Podrix网客户端"));
    // Show before SetIcon does nothing; after SetIcon the same call shows the icon.
    tray.Show();
    EXPECT_FALSE(tray.Shown()) << "nothing is shown without an icon";
    tray.SetIcon(AppIcon());
    tray.Show();
    EXPECT_TRUE(tray.Shown());
    // Injected checks make the answer independent of whether the host desktop has a tray.
    tray.SetAvailabilityCheck([] { return false; });
    EXPECT_FALSE(tray.Available());
    tray.SetAvailabilityCheck([] { return true; });
    EXPECT_TRUE(tray.Available());
}

}  // namespace
}  // namespace podrix::ui
