// A host and views that record what the account forms did, for the widget-free tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/forms/account/bind_form.h"
#include "client/forms/account/registration_form.h"

namespace podrix::testing {

// Implements the account host by adding one text line per call to calls and answering from
// scripted queues, so a test can check both what the forms asked and in which order. Each queue
// starts with one silent success, {0, ""}, which then repeats for every later call.
class FakeAccountHost : public IAccountHost {
public:
    // Scripted answers, taken in order (the last one repeats).
    std::deque<std::pair<int, std::string>> codeAnswers{{0, ""}};
    std::deque<std::pair<int, std::string>> registerAnswers{{0, ""}};
    std::deque<std::pair<int, std::string>> bindAnswers{{0, ""}};
    // Copied into the out record of every Bind call, whatever result the script gives.
    RuleEntry rule;
    // Results of worker bodies, in order; empty: the body runs.
    std::deque<int> workerResults;
    // WriteTargets and OpenTimeSetForm return these as they are, and log their call either way.
    bool writesTargets = true;
    bool timeFormOpens = true;
    std::string port = "COM7";

    // Tests compare this whole list, so an extra or reordered call makes them fail.
    std::vector<std::string> calls;  // "code <name> <mobile>", "register ...", "bind ...", ...
    // The flag of each Bind call in order, so a test can compare a mode sequence such as {0, 3,
    // 2}.
    std::vector<int> bindFlags;

    // Hands out the front answer but pops it only while another one follows, so the last answer
    // repeats: {{3006, a}, {3005, b}} yields 3006, then 3005 on every later call. The queue must
    // not be empty, because front() on an empty deque is undefined.
    static std::pair<int, std::string> Take(std::deque<std::pair<int, std::string>>& q) {
        auto a = q.front();
        if (q.size() > 1) q.pop_front();
        return a;
    }
    int SendCode(const std::string& name, const std::string& mobile,
                 std::string& message) override {
        // The mobile follows a blank even when it is empty, so the name check's probe logs "code
        // walker " with a trailing blank.
        calls.push_back("code " + name + " " + mobile);
        auto a = Take(codeAnswers);
        message = a.second;
        return a.first;
    }
    int Register(const std::string& name, const std::string& mobile, const std::string& code,
                 std::string& message) override {
        calls.push_back("register " + name + " " + mobile + " " + code);
        auto a = Take(registerAnswers);
        message = a.second;
        return a.first;
    }
    int Bind(const std::string& name, const std::string& password, int flag, std::string& message,
             RuleEntry& out) override {
        calls.push_back("bind " + name + " " + password + " " + std::to_string(flag));
        bindFlags.push_back(flag);
        auto a = Take(bindAnswers);
        message = a.second;
        out = rule;
        return a.first;
    }
    // Logs "worker" before it decides, so skipped and run bodies look the same in calls. A queued
    // result is returned without running the body; once the queue is empty, bodies run for real.
    int RunWorker(std::function<int()> body) override {
        calls.push_back("worker");
        if (!workerResults.empty()) {
            int r = workerResults.front();
            workerResults.pop_front();
            return r;
        }
        return body();
    }
    bool WriteTargets(int p, const DAY3NIGHT4& t) override {
        // Flattens both target windows, for example "targets 7 5-8#3000 18-23#4000": port 7,
        // morning 5 to 8 with target 3000, evening 18 to 23 with target 4000.
        calls.push_back("targets " + std::to_string(p) + " " + t.m_morningStart + "-" +
                        t.m_morningLast + "#" + std::to_string(t.m_morningTarget) + " " +
                        t.m_eveningStart + "-" + t.m_eveningLast + "#" +
                        std::to_string(t.m_eveningTarget));
        return writesTargets;
    }
    bool OpenTimeSetForm() override {
        calls.push_back("time form");
        return timeFormOpens;
    }
    void CloseSettingsWindows() override { calls.push_back("close settings"); }
    void ShowAnimation(int id) override { calls.push_back("anim " + std::to_string(id)); }
    void RefreshUserLine() override { calls.push_back("user line"); }
    std::string PortName() override { return port; }
};

// Boxes as "box <id>/<kind>" ("box 0/<kind> <text>" for a server text), "small <id>",
// "system <text>", "tip <id>", "question <mode> <text>", "end <result>".
class BoxRecorder {
public:
    std::vector<std::string> events;
    // Keeps only events that start with one of the four prefixes (rfind from position 0 is a
    // starts-with test), so "end" and "question" events drop out and box lists can be compared
    // directly.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind("box", 0) == 0 || e.rfind("small", 0) == 0 || e.rfind("system", 0) == 0 ||
                e.rfind("tip", 0) == 0)
                out.push_back(e);
        return out;
    }
    // Text is added only for id 0, a server text, so Box(0, 1, "忙") logs "box 0/1 忙" while our own
    // messages log just "box 169/2".
    void Box(int id, int kind, const std::string& text) {
        events.push_back("box " + std::to_string(id) + "/" + std::to_string(kind) +
                         (id == 0 ? " " + text : std::string()));
    }
};

// Keeps the edits in plain fields that the test sets, and records what the form does to the
// button, the fields and the timers. It never calls OnTimer, so the test ticks the form itself.
class FakeRegView : public IRegistrationView, public BoxRecorder {
public:
    std::string name, mobile, code;
    std::string sendCaption = kSendCodeCaption;
    bool sendEnabled = true, nameEnabled = true, backEnabled = true;
    // Reading an id that was never started through operator[] inserts false, so that timer counts
    // as stopped.
    std::map<int, bool> timers;  // id -> running
    int endResult = 0;

    void ShowBox(int id, int kind, const std::string& text) override { Box(id, kind, text); }
    void ShowSmallBox(int id, const std::string&) override {
        events.push_back("small " + std::to_string(id));
    }
    void ShowSystemBox(const std::string& text) override { events.push_back("system " + text); }
    std::string UserName() override { return name; }
    void SetUserName(const std::string& t) override { name = t; }
    std::string Mobile() override { return mobile; }
    std::string Code() override { return code; }
    void SetSendButton(const std::string& caption, bool enabled) override {
        sendCaption = caption;
        sendEnabled = enabled;
    }
    void EnableUserName(bool e) override { nameEnabled = e; }
    void EnableBack(bool e) override { backEnabled = e; }
    void StartTimer(int id, int) override { timers[id] = true; }
    void StopTimer(int id) override { timers[id] = false; }
    void EndForm(int r) override {
        endResult = r;
        events.push_back("end " + std::to_string(r));
    }
};

class FakeBindView : public IBindView, public BoxRecorder {
public:
    std::string name, password;
    std::deque<int> answers;  // data question answers in order
    int endResult = 0;

    void ShowBox(int id, int kind, const std::string& text) override { Box(id, kind, text); }
    void ShowSmallBox(int id, const std::string&) override {
        events.push_back("small " + std::to_string(id));
    }
    void ShowSystemBox(const std::string& text) override { events.push_back("system " + text); }
    std::string UserName() override { return name; }
    std::string Password() override { return password; }
    // Logs the mode before the kind, "question <mode>/<kind> <text>", and answers from the queue.
    // When the queue runs dry the answer is kAnswerCancel, so a case with fewer answers than
    // questions cancels the last question.
    int AskDataQuestion(const std::string& text, int kind, int mode) override {
        events.push_back("question " + std::to_string(mode) + "/" + std::to_string(kind) + " " +
                         text);
        if (answers.empty()) return kAnswerCancel;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    void ShowTip(int id, int kind, const std::string&) override {
        events.push_back("tip " + std::to_string(id) + "/" + std::to_string(kind));
    }
    void EndForm(int r) override {
        endResult = r;
        events.push_back("end " + std::to_string(r));
    }
};

}  // namespace podrix::testing
