// What the settings windows share: the owner-drawn buttons in the hub's colours, the drawn
// background and transparent labels, the message boxes by string number, and a dialog base that
// ignores Enter and Escape as dialog keys.
//
// Every call comes from the user-interface thread.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <functional>
#include <string>

#include "client/control/podrix_control.h"
#include "client/forms/settings/settings_services.h"
#include "ui/widgets/form_dialog.h"

class QLabel;

namespace podrix::ui {

// What the settings windows need from the program.
struct SettingsContext {
    CPodrixControl* control = nullptr;
    ISettingsDevice* device = nullptr;
    ISettingsServer* server = nullptr;
    // The main dialog: the time form's parent, also when the hub opens it.
    QWidget* mainDialog = nullptr;
    // Posts a message to the reader program's window; false when it has none.
    std::function<bool(int message)> postToReader;
    // The messaging object takes proxy.dat again.
    std::function<void()> reloadProxy;
    // "更换帐号": opens the rebind warning with the hub as its parent. Unset: nothing opens.
    std::function<void(QWidget* parent)> openBindMessageForm;
};

// A button drawn as the settings forms have always drawn theirs: a blue border and fill, a
// raised edge (sunken while pressed), white text on one line; grey fill while `Grey`.
class CSettingsButton : public QPushButton {
    Q_OBJECT
public:
    CSettingsButton(const QString& text, QWidget* parent);
    void SetGrey(bool grey);
    bool Grey() const { return m_grey; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_grey = false;
};

// A modal settings form over background bitmap `bitmapId`, with a line under its title.
class CSettingsDialog : public CFormDialog {
    Q_OBJECT
public:
    CSettingsDialog(int bitmapId, const QString& caption, QWidget* parent);

    // A transparent label in the form's font: `pointSize` at 96 DPI (the Song-style face).
    QLabel* AddLabel(const QString& text, QRect where, double pointSize, bool bold = false);
    // The window as it looks now, as a PNG file.
    bool SaveScreenshot(const QString& path);

    // Message boxes by string number, centred on this form.
    void BoxMid(int stringId, int kind);
    void BoxMidText(const std::string& text, int kind);
    void BoxSmall(int stringId);
    void BoxSystem(const std::string& text);
    bool BoxAsk(const std::string& caption, const std::string& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The old layout's positions count from the top of the caption.
    int Top(int y) const;
    // Where the line under the title runs: at `y`, from x 20 to `right` (0: 20 short of the
    // form's right edge), clear of the background's pictures.
    void SetTitleRule(int y, int right) {
        m_ruleY = y;
        m_ruleRight = right;
    }

private:
    int m_ruleY = 50;
    int m_ruleRight = 0;
};

// Runs a form modally. Tests install a runner that looks at the form (and may press its
// buttons) instead of waiting for a person; an empty function restores QDialog::exec.
void SetFormRunner(std::function<int(CSettingsDialog& form)> runner);
int RunForm(CSettingsDialog& form);

// The font of the forms' texts at `pointSize` (96 DPI points).
QFont FormFont(double pointSize);

}  // namespace podrix::ui
