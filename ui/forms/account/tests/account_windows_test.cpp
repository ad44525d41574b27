/*
 * Tests the account windows with fake host, server, pedometer and desktop objects. ModalBoxes
 * records every box and question and answers them without showing a window. ManualTimers replaces
 * the form timers so the countdown can be ticked by hand. The rebind flow is driven by a polling
 * timer that reacts to whichever modal window is active and presses its buttons through queued
 * calls.
 */
#include "ui/forms/account/account_windows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/control/podrix_control.h"
#include "client/control/testing/control_fakes.h"
#include "client/forms/account/testing/account_fakes.h"
#include "net/wire/messages.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/testing/qt_widgets_app.h"

namespace podrix::ui {
namespace {

using testing::FakeAccountHost;

// One-second timers the test ticks by hand, in the order the form made them.
struct ManualTimers {
    // Records the tick and reports running until Stop, so a test can fire the form's callback at
    // will and check whether it was stopped.
    struct Timer : ITickTimer {
        std::function<void()> tick;
        bool running = false;
        void Start(int, std::function<void()> t) override {
            tick = std::move(t);
            running = true;
        }
        void Stop() override { running = false; }
    };
    // Not owned here: each pointer stays valid only while the form that made the timer is alive.
    std::vector<Timer*> made;
    ManualTimers() {
        SetFormTimerFactory([this] {
            auto t = std::make_unique<Timer>();
            made.push_back(t.get());
            return t;
        });
    }
    // Restores the Qt timer, so later tests are not left with a factory tied to a destroyed
    // object.
    ~ManualTimers() { SetFormTimerFactory({}); }
};

// Presses a button from outside the driver's own timer call: the form it opens runs its own
// event loop, in which the driver's timer must fire again.
void Press(QWidget* button) {
    // The click is queued so it runs after this tick returns; a form opened by the click then runs
    // its own event loop, in which the driver keeps firing.
    QMetaObject::invokeMethod(qobject_cast<QAbstractButton*>(button), &QAbstractButton::click,
                              Qt::QueuedConnection);
}

QString Text(int id) {
    return QString::fromStdString(MessageUtf8(id));
}

class AccountWindowsTest : public ::testing::Test {
protected:
    AccountWindowsTest() {
        // ModalBoxes state persists between tests, so each test starts with no recorded boxes and
        // no queued answer.
        ModalBoxes::ClearShownBoxes();
        ModalBoxes::ClearNextAnswer();
        m_control.m_WorkingRecord.m_DeviceSerial = "0000AB12CD";
    }
    ~AccountWindowsTest() override { ModalBoxes::ClearNextAnswer(); }

    QLineEdit* Edit(CAccountDialog& form, int id) {
        return qobject_cast<QLineEdit*>(form.Control(id));
    }
    QAbstractButton* Button(CAccountDialog& form, int id) {
        return qobject_cast<QAbstractButton*>(form.Control(id));
    }

    testing::FakeServer m_server;
    testing::FakePedometer m_pedometer;
    testing::FakeDesktop m_desktop;
    CPodrixControl m_control{&m_server, &m_pedometer, &m_desktop};
    FakeAccountHost m_host;
};

TEST_F(AccountWindowsTest, LeavingTheNameFieldChecksItButGoingBackDoesNot) {
    CPodrixRegFromWindow form(nullptr, m_host, m_control);
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QLineEdit* name = Edit(form, 1005);
    // Focus is given before the text is set, so that moving it away later counts as leaving the
    // name field.
    name->setFocus(Qt::OtherFocusReason);
    name->setText(QStringLiteral("ab"));

    // The too-short name raises a box; the queued answer closes it without a real window.
    ModalBoxes::SetNextAnswer(QDialog::Accepted);
    Edit(form, 1006)->setFocus(Qt::TabFocusReason);
    QTest::qWait(20);
    ASSERT_EQ(ModalBoxes::ShownBoxes().size(), 1u);
    EXPECT_EQ(ModalBoxes::ShownBoxes()[0].text, Text(165));
    // A name rejected locally never reaches the host.
    EXPECT_TRUE(m_host.calls.empty());

    // A name of the right length is checked with the service, which shows nothing here.
    name->setFocus(Qt::OtherFocusReason);
    name->setText(QStringLiteral("walker"));
    Edit(form, 1007)->setFocus(Qt::TabFocusReason);
    QTest::qWait(20);
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"code walker "});

    // "上一步" takes no focus: pressing it goes back without a check.
    ModalBoxes::ClearShownBoxes();
    name->setFocus(Qt::OtherFocusReason);
    name->setText(QStringLiteral("ab"));
    // The back button takes no focus, so the name edit never loses it and the short name is not
    // checked.
    QTest::mouseClick(Button(form, 2), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_TRUE(ModalBoxes::ShownBoxes().empty());
    EXPECT_EQ(form.Next(), AccountForm::kChoice);
    // Going back ends with the registration result and hands over to the choice form.
    EXPECT_EQ(form.result(), kRegFormResult);
}

TEST_F(AccountWindowsTest, SendButtonCountsDownSixtySeconds) {
    ManualTimers timers;
    CPodrixRegFromWindow form(nullptr, m_host, m_control);
    form.show();
    // The name and mobile number are filled in before sending the code.
    Edit(form, 1005)->setText(QStringLiteral("walker"));
    Edit(form, 1006)->setText(QStringLiteral("13800138000"));
    QAbstractButton* send = Button(form, 1008);
    ModalBoxes::SetNextAnswer(QDialog::Accepted);
    send->click();
    ASSERT_EQ(ModalBoxes::ShownBoxes().size(), 1u);
    EXPECT_EQ(ModalBoxes::ShownBoxes()[0].type, "small");
    EXPECT_EQ(ModalBoxes::ShownBoxes()[0].text, Text(176));

    ASSERT_EQ(timers.made.size(), 2u);  // the fallback watch, then the countdown
    auto* countdown = timers.made[1];
    ASSERT_TRUE(countdown->running);
    // Each tick counts down one second, so the first tick shows 59.
    countdown->tick();
    EXPECT_EQ(send->text(), QStringLiteral("请等待59秒"));
    // Ticks 2 through 59 take the caption down to 1 second while the button and name edit stay
    // disabled.
    for (int i = 2; i < 60; ++i) countdown->tick();
    EXPECT_EQ(send->text(), QStringLiteral("请等待1秒"));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(Edit(form, 1005)->isEnabled());
    // The sixtieth tick restores the caption, enables both controls again and stops the timer.
    countdown->tick();
    EXPECT_EQ(send->text(), QStringLiteral("发送验证"));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(Edit(form, 1005)->isEnabled());
    EXPECT_FALSE(countdown->running);
    EXPECT_EQ(form.Form().CodeRounds(), 1);
}

TEST_F(AccountWindowsTest, WarningHandsOverToChoiceLoginAndTheDataQuestion) {
    // Primes the fake host with two bind answers and one worker result for the login that follows.
    m_host.bindAnswers = {{3005, "他人数据"}, {3003, ""}};
    m_host.workerResults = {0};
    std::vector<std::string> seen;
    // Each window is handled once (a form still open under a box it showed is not pressed again).
    std::vector<QPointer<QWidget>> handled;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // The driver polls every 10 ms and acts only on the visible modal window on top.
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr || !w->isVisible()) return;
        for (const auto& h : handled) {
            if (h == w) return;
        }
        handled.emplace_back(w);
        if (auto* warning = qobject_cast<CPodrixBindMessageForm*>(w)) {
            seen.push_back("warning");
            Press(warning->Control(1));
        } else if (auto* choice = qobject_cast<CPodrixSelectForm*>(w)) {
            seen.push_back("choice");
            choice->Choose(true);
            Press(choice->Control(1027));
        } else if (auto* login = qobject_cast<CPodrixBindFormWindow*>(w)) {
            seen.push_back("login");
            qobject_cast<QLineEdit*>(login->Control(1007))->setText(QStringLiteral("bert"));
            qobject_cast<QLineEdit*>(login->Control(1013))->setText(QStringLiteral("000002"));
            Press(login->Control(1014));
        } else if (auto* question = qobject_cast<CPodrixDataSelectForm*>(w)) {
            seen.push_back(
                "question " +
                qobject_cast<QAbstractButton*>(question->Control(1053))->text().toStdString());
            Press(question->Control(1053));
        } else if (auto* box = qobject_cast<PodrixMessageBoxMid*>(w)) {
            seen.push_back("box " + box->Text().toStdString());
            // Accepted through a queued call, so the box closes after this tick, from its own
            // event loop.
            QMetaObject::invokeMethod(box, &QDialog::accept, Qt::QueuedConnection);
        }
    });
    driver.start(10);
    QWidget parent;
    // Returns only once the whole chain has ended, which needs every window to have been answered.
    OpenRebindWarning(&parent, m_host, m_control);
    driver.stop();

    EXPECT_EQ(seen, (std::vector<std::string>{"warning", "choice", "login", "question 明日生效",
                                              "box " + MessageUtf8(186)}));
    // The bind flags recorded by the host show the login tried twice, the second attempt following
    // the answer to the data question.
    EXPECT_EQ(m_host.bindFlags, (std::vector<int>{0, 2}));
    EXPECT_EQ(m_control.m_UserName, "bert");
}

TEST_F(AccountWindowsTest, DataQuestionButtonsFollowTheMode) {
    struct Case {
        int mode;
        const char* first;
        const char* second;
    } cases[] = {{kQuestionKeepData, "是", "不，谢谢"}, {kQuestionOverwrite, "覆盖", "明日生效"}};
    for (const Case& c : cases) {
        // Kind 1 picks the background picture only; the button captions follow the mode alone.
        CPodrixDataSelectForm form(QStringLiteral("?"), 1, c.mode, nullptr);
        EXPECT_EQ(qobject_cast<QAbstractButton*>(form.Control(1052))->text(),
                  QString::fromUtf8(c.first));
        EXPECT_EQ(qobject_cast<QAbstractButton*>(form.Control(1053))->text(),
                  QString::fromUtf8(c.second));
        form.show();
        // m_ending is still false, so reject routes to OnCloseBox, which ends with kAnswerCancel.
        form.reject();  // the close box
        EXPECT_EQ(form.result(), kAnswerCancel);
    }
}

}  // namespace
}  // namespace podrix::ui
