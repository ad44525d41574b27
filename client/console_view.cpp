/*
 * Implements the main view as printed lines: every event becomes one flushed line on the given
 * stream. Questions meant for a person are logged and answered as cancelled. The time form is
 * reported as not opened. The program can set three handlers that run after a finished cycle,
 * after the dialog ends, and in place of the account-choice line. Each handler is optional and
 * skipped when unset.
 */
#include "client/console_view.h"

#include <utility>

namespace podrix {
namespace {

// One event per line: line breaks and other control characters inside a text become blanks.
std::string OneLine(const std::string& text) {
    // Control bytes below 0x20 and DEL become one blank per run, while bytes from 0x80 up pass, so
    // UTF-8 text stays intact. Leading control bytes add nothing, and trailing blanks, the text's
    // own included, are cut: "\na\r\nb " gives "a b". Blanks that were already in the text are not
    // merged.
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            if (!blank && !out.empty()) out += ' ';
            blank = true;
            continue;
        }
        out += c;
        blank = false;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

ConsoleView::ConsoleView(std::FILE* out) : m_out(out) {}

void ConsoleView::SetCycleFinishedHandler(std::function<void(bool)> handler) {
    m_cycleFinished = std::move(handler);
}

void ConsoleView::SetEndDialogHandler(std::function<void(int)> handler) {
    m_endDialog = std::move(handler);
}

void ConsoleView::SetAccountChoiceHandler(std::function<void()> handler) {
    m_accountChoice = std::move(handler);
}

void ConsoleView::Line(const std::string& text) {
    // Flushing after every line lets a process reading the output see each event as it happens.
    std::fprintf(m_out, "%s\n", OneLine(text).c_str());
    std::fflush(m_out);
}

void ConsoleView::ShowAnimation(int gifId) {
    Line("animation " + std::to_string(gifId));
}

void ConsoleView::ShowMessageBox(int stringId, int kind, const std::string& text) {
    Line("box " + std::to_string(stringId) + " kind " + std::to_string(kind) + ": " + text);
}

void ConsoleView::ShowSmallBox(int stringId, const std::string& text) {
    Line("small box " + std::to_string(stringId) + ": " + text);
}

void ConsoleView::ShowSystemBox(const std::string& text) {
    Line("system box: " + text);
}

void ConsoleView::SetStatusText(int pane, const std::string& text) {
    Line("status " + std::to_string(pane) + ": " + text);
}

void ConsoleView::BringForward() {
    Line("window shown");
}

// With a handler set, the account forms run at the terminal. Without one, only the line below is
// printed.
void ConsoleView::OpenAccountChoice() {
    if (m_accountChoice) {
        m_accountChoice();
        return;
    }
    Line(
        "account choice: 选择帐号 (注 册 新 账 号 / 使 用 老 账 号): this pedometer belongs to no "
        "account yet; register it or bind it to an existing account in the window");
}

// Always answers false, as a cancel would.
bool ConsoleView::AskOkCancel(const std::string& caption, const std::string& text) {
    Line("question " + caption + ": " + text + " -> cancelled (nobody at the console)");
    return false;
}

// Prints that the form was not opened and still returns true.
bool ConsoleView::OpenTimeSetForm() {
    Line("time form: not opened at the console");
    return true;
}

// The line is printed before the handler runs, so it appears even when the handler ends the
// program.
void ConsoleView::EndDialog(int result) {
    Line("end " + std::to_string(result));
    if (m_endDialog) m_endDialog(result);
}

// The outcome text is appended only when it is not empty.
void ConsoleView::CycleFinished(bool uploaded, const std::string& outcome) {
    std::string line = uploaded ? "cycle finished: uploaded" : "cycle finished: not uploaded";
    if (!outcome.empty()) line += ": " + outcome;
    Line(line);
    if (m_cycleFinished) m_cycleFinished(uploaded);
}

void ConsoleView::RetryScheduled(int attempt, int seconds) {
    Line("retry " + std::to_string(attempt) + " in " + std::to_string(seconds) +
         " s: service not reachable");
}

void ConsoleView::RetriesStopped(const std::string& why) {
    Line("retries stopped: " + why);
}

}  // namespace podrix
