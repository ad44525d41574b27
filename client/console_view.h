// The main window as lines on a console, for machines without a display and for unattended
// sync (`podrix --headless`). One line per animation change, message box and status change;
// forms that need a person are not opened (the account forms are, when a person is at the
// terminal): the line says what the user would have been asked,
// and the question is answered as if the user had cancelled it.
//
// Line forms (UTF-8, one event per line, line breaks inside texts become blanks):
//   animation <gif id>
//   box <string id> kind <kind>: <text>
//   small box <string id>: <text>
//   system box: <text>
//   status <pane>: <text>
//   window shown
//   account choice: <what the form asks>   (nobody at the terminal)
//   ask <prompt>                            (the account forms at a terminal: one answer line)
//   question <caption>: <text> -> cancelled (nobody at the console)
//   cycle finished: uploaded | not uploaded [: <the server's text or the last box's text>]
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "client/main_view.h"

namespace podrix {

class ConsoleView : public IMainView {
public:
    // Writes to `out` (not owned), flushing every line.
    explicit ConsoleView(std::FILE* out);

    // Called after each finished cycle (--once ends the program there).
    void SetCycleFinishedHandler(std::function<void(bool uploaded)> handler);
    // Called when the main dialog ends itself with a result.
    void SetEndDialogHandler(std::function<void(int result)> handler);
    // Runs the account forms when the account choice is to open (a person at the terminal);
    // without it the line says what the user would have been asked.
    void SetAccountChoiceHandler(std::function<void()> handler);

    // Prints `text` as one line (anything else the program reports).
    void Line(const std::string& text);

    void ShowAnimation(int gifId) override;
    void ShowMessageBox(int stringId, int kind, const std::string& text) override;
    void ShowSmallBox(int stringId, const std::string& text) override;
    void ShowSystemBox(const std::string& text) override;
    void SetStatusText(int pane, const std::string& text) override;
    void BringForward() override;
    void OpenAccountChoice() override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;
    bool OpenTimeSetForm() override;
    void EnableUploadButton() override {}
    void EndDialog(int result) override;
    void CycleFinished(bool uploaded, const std::string& outcome) override;
    void RetryScheduled(int attempt, int seconds) override;
    void RetriesStopped(const std::string& why) override;

private:
    std::FILE* m_out;
    std::function<void(bool)> m_cycleFinished;
    std::function<void(int)> m_endDialog;
    std::function<void()> m_accountChoice;
};

}  // namespace podrix
