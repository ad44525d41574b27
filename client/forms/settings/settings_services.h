// What the settings forms reach outside themselves: the pedometer through the device library,
// the server through the messaging object, and the screen through a small view. The program
// hands in the real ones (settings_backends.h); tests their fakes.
//
// Thread safety: every call comes from the user-interface thread, except GetMachineData_New,
// which the time form makes on its machine-data thread while no other device call runs, and the
// calls a window makes off its thread while the form waits for them (one at a time).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "device/kivlink_records.h"
#include "foundation/codepage.h"
#include "net/message/rule_text.h"
#include "net/wire/commands.h"

namespace podrix {

// The device library's settings calls on port number `port` (the text after "COM").
class ISettingsDevice {
public:
    virtual ~ISettingsDevice() = default;
    virtual bool GetInitData(int port, CommHosuInitInfo& info) = 0;
    virtual bool SetInitData(int port, const CommHosuInitInfo& info) = 0;
    virtual bool GetDay3Night4(int port, DAY3NIGHT4& targets) = 0;
    virtual bool SetDay3Night4(int port, const DAY3NIGHT4& targets) = 0;
    virtual bool GetMachineData_New(int port, MachineInfo& info) = 0;
    virtual bool SaveHourData(int port) = 0;
    virtual bool SaveDayData(int port) = 0;
};

// The messaging object's settings operations and what it keeps of the user's time zone.
class ISettingsServer {
public:
    virtual ~ISettingsServer() = default;
    // The server's ResultCode, -1 when the call failed.
    virtual int OnSynchronized(int modelType, int goal, int weight, int stride) = 0;
    virtual bool SetAddtionRule(const RequestHeader& header, const WideString& rule) = 0;
    virtual bool setTimeZone(const RequestHeader& header, const WideString& timeZone) = 0;
    // A copy of the competition rules the last rule request brought.
    virtual std::vector<ActiveRule> ActiveRules() = 0;
    // The user's offset in hours and continent key.
    virtual int TimeZone() = 0;
    virtual std::string TimeZoneText() = 0;
    virtual void SetTimeZone(int offset, const std::string& continentKey) = 0;
};

// The screen of one form. Texts are UTF-8; boxes are modal and return when closed.
class ISettingsFormView {
public:
    virtual ~ISettingsFormView() = default;
    // The medium box with string `stringId`, background kind 0, 1 or 2.
    virtual void ShowMessageBox(int stringId, int kind) = 0;
    // The small box with string `stringId`.
    virtual void ShowSmallBox(int stringId) = 0;
    // The medium box with a text of the form's own, background kind `kind`.
    virtual void ShowMessageText(const std::string& text, int kind) = 0;
    // A plain system box.
    virtual void ShowSystemBox(const std::string& text) = 0;
    // A system question with OK and Cancel; true for OK.
    virtual bool AskOkCancel(const std::string& caption, const std::string& text) = 0;
    // Ends the form's modal run.
    virtual void CloseForm() = 0;
    // The form's state changed: show it again.
    virtual void Refresh() = 0;
    // Gives the keyboard focus to control `controlId`.
    virtual void FocusControl(int controlId) { (void)controlId; }
    // Runs a step that waits (on the clock between device writes). A window runs it off its own
    // thread and keeps drawing meanwhile; tests and the console run it at once.
    virtual void RunLongStep(const std::function<void()>& step) { step(); }
};


// The request header of the settings commands: the local time as 14 digits and `deviceSerial`.
RequestHeader SettingsHeader(const std::string& deviceSerial);

// The decimal number at the start of `text` (leading digits; none gives 0), as the forms read
// their edits. Values past 999999999 are held there.
int LeadingNumber(const std::string& text);

}  // namespace podrix
