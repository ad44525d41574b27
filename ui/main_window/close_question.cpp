/*
 * Reads and writes the close box's remembered choice as a single word in a file of the
 * application-data folder, and builds the question box that asks for it. DecideOnClose joins the
 * two parts. A remembered quit or minimise is returned without asking. Otherwise the box runs,
 * Answer turns its result into flag bits, and only a ticked answer is written back.
 */
#include "ui/main_window/close_question.h"

#include <QCheckBox>
#include <QPushButton>
#include <fstream>

#include "foundation/logging.h"
#include "platform/paths.h"
#include "ui/widgets/window_metrics.h"

namespace podrix {
namespace {

// An empty application-data folder gives an empty path, and both callers treat that as no file.
std::string ChoiceFile() {
    const std::string dir = platform::AppDataDir();
    return dir.empty() ? std::string() : dir + "/" + kCloseChoiceFile;
}

}  // namespace

CloseChoice RememberedCloseChoice() {
    const std::string path = ChoiceFile();
    if (path.empty()) return CloseChoice::kAsk;
    std::ifstream in(path);
    std::string word;
    in >> word;
    if (word == "quit") return CloseChoice::kQuit;
    if (word == "minimise") return CloseChoice::kMinimise;
    return CloseChoice::kAsk;
}

bool RememberCloseChoice(CloseChoice choice) {
    const std::string path = ChoiceFile();
    std::ofstream out(path, std::ios::trunc);
    // An empty path or a file that cannot be opened is logged and returns false.
    if (path.empty() || !out) {
        LogMajor("The close box's choice could not be kept in [%s]", path.c_str());
        return false;
    }
    out << (choice == CloseChoice::kQuit       ? "quit"
            : choice == CloseChoice::kMinimise ? "minimise"
                                               : "ask");
    // The stream's state after the write tells whether the word was written.
    return static_cast<bool>(out);
}

CCloseQuestion::CCloseQuestion(QWidget* parent)
    : ui::PodrixQuestionBox(QStringLiteral("关闭Podrix"),
                            QStringLiteral("关闭后计步器插上时不再自动上传。\n"
                                           "退出程序，还是最小化后继续运行？"),
                            parent) {
    OkButton()->setText(QStringLiteral("退出程序"));
    CancelButton()->setText(QStringLiteral("最小化"));
    m_remember = new QCheckBox(QStringLiteral("记住我的选择，不再询问"), this);
    m_remember->setFont(ui::BoxFont());
    m_remember->setAttribute(Qt::WA_TranslucentBackground);
    // Between the text and the buttons.
    const QRect ok = OkButton()->geometry();
    // Placed 30 pixels above the OK button's top, so its 24-pixel height leaves a 6-pixel gap
    // above the buttons.
    m_remember->setGeometry(104, ok.top() - 30, 258, 24);
}

int CCloseQuestion::Answer(int result) const {
    // A test's answer comes as the flags themselves; a person's as the dialog's result.
    if (result != QDialog::Accepted && result != QDialog::Rejected) return result;
    return (result == QDialog::Accepted ? kCloseQuit : kCloseMinimise) |
           (m_remember->isChecked() ? kCloseRemember : 0);
}

CloseChoice DecideOnClose(QWidget* parent) {
    const CloseChoice kept = RememberedCloseChoice();
    if (kept != CloseChoice::kAsk) return kept;
    CCloseQuestion box(parent);
    const int answer = box.Answer(box.Run());
    const CloseChoice choice =
        (answer & kCloseQuit) != 0 ? CloseChoice::kQuit : CloseChoice::kMinimise;
    // A failed write is only logged inside RememberCloseChoice; the choice still applies to this
    // close.
    if ((answer & kCloseRemember) != 0) RememberCloseChoice(choice);
    return choice;
}

}  // namespace podrix
