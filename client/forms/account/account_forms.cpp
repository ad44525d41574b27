/*
 * Holds the helpers that the registration and login forms share. There is one static slot for the
 * last form message. The user-name check converts UTF-8 to the code page and scans it pair by
 * pair. There is the upload that follows a binding, together with the boxes chosen from its
 * result, and the pedometer step after binding. UploadAndShowOutcome runs UploadForNewOwner on the
 * host's worker, maps the result through OutcomeOfUpload, and then shows its boxes in a fixed
 * order. RunAccountForms only dispatches on the AccountForm that each opener returns.
 */
#include "client/forms/account/account_forms.h"

#include <exception>

#include "client/control/podrix_control.h"
#include "client/main_messages.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "net/wire/messages.h"
#include "platform/serial_ports.h"

namespace podrix {

namespace {
// A function-local static, so the slot exists on first use; it is one shared string, so each
// NoteFormMessage replaces the previous text rather than adding to it.
std::string& FormMessage() {
    static std::string text;
    return text;
}
}  // namespace

void NoteFormMessage(const std::string& text) {
    FormMessage() = text;
}

const std::string& LastFormMessage() {
    return FormMessage();
}

void ClearFormMessage() {
    FormMessage().clear();
}

CheckedName CheckUserName(const std::string& utf8) {
    CheckedName out;
    std::string narrow;
    // When the whole name converts, both flags stay false; otherwise the lossy path fills `narrow`
    // and `unsupported` is set, so callers can refuse the name and still have a narrow form of it.
    if (std::optional<std::string> cp = Utf8ToCodePage(utf8)) {
        narrow = std::move(*cp);
    } else {
        out.unsupported = true;
        narrow = WideToCodePageLossy(Utf8ToWide(utf8));
    }
    // Walk the text character by character: only a lead byte says what a pair is.
    for (size_t i = 0; i < narrow.size(); ++i) {
        const auto b = static_cast<unsigned char>(narrow[i]);
        // Bytes below 0x81 and the byte 0xFF advance one position; any other byte starts a pair
        // and its next byte is skipped, so a trail byte 0xA3 is never read as a full-width lead.
        if (b < 0x81 || b == 0xFF) continue;
        if (b == 0xA3) out.fullWidth = true;
        ++i;  // the trail byte
    }
    // Folding runs after the scan, so `fullWidth` reports what the user typed, not what is stored.
    out.narrow = ToHalfWidth(narrow);
    return out;
}

std::string NarrowToUtf8(const std::string& narrow) {
    return CodePageToUtf8Lossy(narrow);
}

bool HasPedometerData(const CPodrixControl& control) {
    return !control.m_WorkingRecord.m_DeviceSerial.empty();
}

int UploadForNewOwner(CPodrixControl& control, WideString& message, const char* tag) {
    try {
        // Runs on the worker; catching here turns any std::exception into -1, which
        // OutcomeOfUpload treats as a failure.
        return control.UploadAfterBinding(message);
    } catch (const std::exception& e) {
        LogMajor("%s try catch [%s]", tag, e.what());
        return -1;
    }
}

// Example: 0 gives uploaded with kAnimDone and no box; 3003 gives kAnimDone with box 186 of kind
// 0; -1 or any other code gives kAnimFailed with box 158 of kind 2.
UploadOutcome OutcomeOfUpload(int result) {
    UploadOutcome o;
    if (result == 0) {
        o.uploaded = true;
        o.animation = kAnimDone;
    } else if (result == 3003) {
        // Bound from tomorrow: nothing counts today, which is the news, not a failure.
        o.animation = kAnimDone;
        o.boxId = 186;
        o.boxKind = 0;
    } else {
        o.animation = kAnimFailed;
        o.boxId = 158;
        o.boxKind = 2;
    }
    return o;
}

void UploadAndShowOutcome(IFormBoxes& boxes, IAccountHost& host, CPodrixControl& control,
                          const std::string& userName, int textKind, const char* tag) {
    // Reset before the worker starts so an earlier success is not read while it runs; it is set
    // again from the result right after.
    control.m_UploadSuccess = 0;
    WideString message;
    const int result = host.RunWorker(
        [&control, &message, tag] { return UploadForNewOwner(control, message, tag); });
    LogInfo("%s upload result [%d]", tag, result);
    control.m_UploadSuccess = result == 0 ? 1 : 0;
    control.m_UserName = userName;

    const UploadOutcome o = OutcomeOfUpload(result);
    host.ShowAnimation(o.animation);
    if (o.uploaded) {
        int model = 0;
        // The clock box appears only after a successful upload, only for models whose clock policy
        // asks for it, and only when the control object recorded a time error.
        if (control.FindInputFile(model) && ModelClockPolicy(model) == ClockPolicy::kFarOffPrompt &&
            control.m_TimeError != 0) {
            boxes.ShowBox(238, 2, MessageUtf8(238));
        }
        // Nothing was sent when nothing was new: the page of an earlier upload stays. Users who
        // upload often may turn the page off.
        if (kOpenPageAfterUpload.IntValue() != 0) control.OpenWebPage(true, control.m_WebURL);
        const WideString& kept = control.m_UploadMessage;
        // A text of exactly twelve characters is the service's bare acknowledgement.
        if (!kept.empty() && kept.size() != 12) boxes.ShowBox(0, textKind, WideToUtf8(kept));
    } else if (result == 3003 && !message.empty()) {
        // For 3003 the upload's own server text replaces box 186; when that text is empty, the
        // next branch shows box 186 instead.
        boxes.ShowBox(0, 1, WideToUtf8(message));
    } else if (o.boxId != 0) {
        boxes.ShowBox(o.boxId, o.boxKind, MessageUtf8(o.boxId));
    }
    host.RefreshUserLine();
    // Cleared on every path, whatever the upload result.
    control.m_NewDevice = 0;
}

bool TimeFormFollowsBinding(CPodrixControl& control) {
    int model = 0;
    return control.FindInputFile(model) && ModelHas(model, ModelFeature::kMorningEvening);
}

std::string RegisteredText(const std::string& success, const std::string& mobile,
                           bool timeFormFollows) {
    // Example: "12345678901" gives "678901"; a text of six characters or fewer is used whole.
    const std::string password = mobile.size() > 6 ? mobile.substr(mobile.size() - 6) : mobile;
    std::string text = success + "\n登录密码为手机号码后六位：" + password;
    if (timeFormFollows) {
        text += "\n接下来打开的“时间设置”用于核对计步器时钟，无需校准可直接关闭。";
    }
    return text;
}

void AfterBindingOnPedometer(IFormBoxes& boxes, IAccountHost& host, CPodrixControl& control,
                             const DAY3NIGHT4* targets) {
    // Models without morning/evening targets skip everything here, including the time form and
    // closing the settings windows.
    if (!TimeFormFollowsBinding(control)) return;
    if (targets != nullptr) {
        const int port = platform::ParsePortText(host.PortName());
        // On a negative port the box is shown and nothing is written, but the time form still
        // opens below.
        if (port < 0) {
            boxes.ShowBox(163, 2, MessageUtf8(163));
        } else if (!host.WriteTargets(port, *targets)) {
            LogUtf8(TRVX::Info, "@SetDay3Night4 计步器在换绑后设定失败");
        }
    }
    if (!host.OpenTimeSetForm()) boxes.ShowSystemBox("打开对话框失败");
    host.CloseSettingsWindows();
}

int RunAccountForms(IAccountFormOpener& opener, AccountForm first) {
    int opened = 0;
    AccountForm next = first;
    // Each opener call returns only when its form ends. The loop stops only when a form names
    // kNone, so going choice, login, back to choice keeps it running, and `opened` counts every
    // opening, repeats included.
    while (next != AccountForm::kNone) {
        ++opened;
        switch (next) {
            case AccountForm::kChoice:
                next = opener.OpenChoice();
                break;
            case AccountForm::kRegistration:
                next = opener.OpenRegistration();
                break;
            case AccountForm::kLogin:
                next = opener.OpenLogin();
                break;
            case AccountForm::kWarning:
                next = opener.OpenWarning();
                break;
            case AccountForm::kNone:
                break;
        }
    }
    return opened;
}

AccountForm ChoiceNext(bool useExistingAccount) {
    return useExistingAccount ? AccountForm::kLogin : AccountForm::kRegistration;
}

AccountForm WarningNext(bool continued) {
    return continued ? AccountForm::kChoice : AccountForm::kNone;
}

}  // namespace podrix
