// CPodrixBindForm: the login form "更换帐号" without widgets. The user logs in with an existing
// account; the pedometer is bound to it (or moved to it), asking the user how to treat data
// when the service wants to know, and its data is uploaded for the account.
//
// The bind mode sent with each call: 0 first; 3 after "不，谢谢" to the question about the
// user's previous pedometer (3006); 1 "覆盖" or 2 "明日生效" to the question about another
// account's data on this pedometer (3005).
#pragma once

#include <string>

#include "client/forms/account/account_forms.h"

namespace podrix {

class CPodrixControl;

inline constexpr int kLoginNameMaxBytes = 30;

class IBindView : public IFormBoxes {
public:
    virtual std::string UserName() = 0;
    virtual std::string Password() = 0;
    // The data question "数据归属" in `mode` (kQuestionKeepData, kQuestionOverwrite) with the
    // server's text: kAnswerFirst, kAnswerSecond or kAnswerCancel.
    virtual int AskDataQuestion(const std::string& text, int kind, int mode) = 0;
    // The tip that closes itself after five seconds.
    virtual void ShowTip(int stringId, int kind, const std::string& text) = 0;
    virtual void EndForm(int result) = 0;
};

class CPodrixBindForm {
public:
    CPodrixBindForm(IBindView& view, IAccountHost& host, CPodrixControl& control);

    // "下一步". Returns the next form (always none: the form either stays open or has ended).
    AccountForm OnNext();
    // "上一步": back to the account choice.
    AccountForm OnBack();

    bool Ended() const { return m_ended; }
    int BindFlag() const { return m_BindFlag; }

private:
    void Box(int id, int kind);
    int Bind(const std::string& name, const std::string& password, std::string& message,
             RuleEntry& rule);
    void End();
    void Bound(const std::string& serverText, const std::string& narrowName, const RuleEntry& rule);

    IBindView& m_view;
    IAccountHost& m_host;
    CPodrixControl& m_control;
    int m_BindFlag = 0;
    bool m_ended = false;
};

}  // namespace podrix
