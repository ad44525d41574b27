// What the main window's close box does where the desktop has no notification area (a hidden
// window could not be found again there): it asks whether to quit the program or keep it running
// minimised, and can remember the answer in "<application folder>/closebox.txt".
//
// Every call comes from the user-interface thread.
#pragma once

#include <QWidget>

#include "ui/widgets/message_boxes.h"

class QCheckBox;

namespace podrix {

enum class CloseChoice { kAsk, kQuit, kMinimise };

// Answers of the close question; kCloseRemember joins either when the box was ticked. Tests give
// them through ui::ModalBoxes::SetNextAnswer.
inline constexpr int kCloseQuit = 1;
inline constexpr int kCloseMinimise = 2;
inline constexpr int kCloseRemember = 4;

inline constexpr char kCloseChoiceFile[] = "closebox.txt";

// The remembered choice ("quit" or "minimise" in the file); kAsk when there is none.
CloseChoice RememberedCloseChoice();
// Keeps `choice` for the next closes; false when the file could not be written.
bool RememberCloseChoice(CloseChoice choice);

// The question as our own box: "退出程序" (Enter), "最小化" (Escape and the close box keep the
// program running) and "记住我的选择".
class CCloseQuestion : public ui::PodrixQuestionBox {
    Q_OBJECT
public:
    explicit CCloseQuestion(QWidget* parent = nullptr);
    QCheckBox* RememberBox() const { return m_remember; }
    // The answer of Run's `result`: kCloseQuit or kCloseMinimise, with kCloseRemember when
    // ticked.
    int Answer(int result) const;

private:
    QCheckBox* m_remember = nullptr;
};

// Asks (or takes the remembered choice), keeps a ticked answer and returns what to do.
CloseChoice DecideOnClose(QWidget* parent);

}  // namespace podrix
