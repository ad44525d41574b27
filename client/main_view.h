// What the main program shows, as one small interface: the Qt window is one implementation, the
// console of `podrix --headless` another, and tests record the calls.
//
// Texts are UTF-8. All calls come from the user-interface thread. Calls that stand for modal
// boxes return when the box is closed.
#pragma once

#include <string>

namespace podrix {

// The outcome of a cycle that found nothing new to upload (as the console prints it), and what a
// person is told instead.
inline constexpr char kNothingNewOutcome[] = "nothing new";
inline constexpr char kNothingNewText[] = "没有新的数据需要上传";

class IMainView {
public:
    virtual ~IMainView() = default;

    // Stops the current animation of the picture and starts GIF `gifId` (159, 160, 171, 204).
    virtual void ShowAnimation(int gifId) = 0;
    // The medium message box: string `stringId` with its text, background kind 0, 1 or 2.
    virtual void ShowMessageBox(int stringId, int kind, const std::string& text) = 0;
    // The small message box.
    virtual void ShowSmallBox(int stringId, const std::string& text) = 0;
    // A plain system message box without caption.
    virtual void ShowSystemBox(const std::string& text) = 0;
    // A status-bar pane (0 user line, 1 version, 2 slogan).
    virtual void SetStatusText(int pane, const std::string& text) = 0;
    // Makes the main window the foreground window, shows and restores it.
    virtual void BringForward() = 0;
    // The account-choice form, modally.
    virtual void OpenAccountChoice() = 0;
    // A system question box with OK and Cancel; true for OK.
    virtual bool AskOkCancel(const std::string& caption, const std::string& text) = 0;
    // The time-setting form, modally; false when it could not be opened.
    virtual bool OpenTimeSetForm() = 0;
    // Enables the upload button.
    virtual void EnableUploadButton() = 0;
    // Ends the main dialog with `result`, which ends the program.
    virtual void EndDialog(int result) = 0;
    // The outcome of a reading cycle has been shown. `uploaded`: the data reached the server;
    // `outcome`: the server's text on success, else the text of the last box shown (may be
    // empty). Lets an unattended run stop after one cycle (or save a picture of the window).
    virtual void CycleFinished(bool uploaded, const std::string& outcome) {
        (void)uploaded;
        (void)outcome;
    }
    // The service could not be reached: try `attempt` (1 for the first) follows in `seconds`.
    virtual void RetryScheduled(int attempt, int seconds) {
        (void)attempt;
        (void)seconds;
    }
    // The tries were given up before the service was reached; `why` says what ended them.
    virtual void RetriesStopped(const std::string& why) { (void)why; }
};

}  // namespace podrix
