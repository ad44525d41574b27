// A view that records what it was asked to show, and an environment that records what the
// dialog did to the platform, with a worker the test runs by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/main_environment.h"
#include "client/main_view.h"
#include "foundation/clock.h"

namespace podrix::testing {

class RecordingView : public IMainView {
public:
    std::vector<std::string> events;
    bool answerOk = false;
    std::function<void()> duringQuestion;  // runs while the question box is open

    void ShowAnimation(int id) override { events.push_back("anim " + std::to_string(id)); }
    std::function<void(int id)> duringBox;  // runs while a medium box is open
    std::vector<std::string> boxTexts;      // the medium boxes' texts
    void ShowMessageBox(int id, int kind, const std::string& text) override {
        events.push_back("box " + std::to_string(id) + "/" + std::to_string(kind));
        boxTexts.push_back(text);
        if (duringBox) duringBox(id);
    }
    void ShowSmallBox(int id, const std::string&) override {
        events.push_back("small " + std::to_string(id));
    }
    void ShowSystemBox(const std::string& text) override { events.push_back("system " + text); }
    void SetStatusText(int pane, const std::string& text) override {
        events.push_back("status " + std::to_string(pane) + " " + text);
    }
    void BringForward() override { events.push_back("forward"); }
    std::function<void()> duringAccountChoice;  // runs while the account forms are open
    void OpenAccountChoice() override {
        events.push_back("account choice");
        if (duringAccountChoice) duringAccountChoice();
    }
    std::vector<std::string> questions;  // caption and text of each question
    bool AskOkCancel(const std::string& caption, const std::string& text) override {
        events.push_back("ask");
        questions.push_back(caption + ": " + text);
        if (duringQuestion) duringQuestion();
        return answerOk;
    }
    bool OpenTimeSetForm() override {
        events.push_back("time form");
        return true;
    }
    void EnableUploadButton() override { events.push_back("enable upload"); }
    void EndDialog(int result) override { events.push_back("end " + std::to_string(result)); }
    void RetryScheduled(int attempt, int seconds) override {
        events.push_back("retry " + std::to_string(attempt) + " in " + std::to_string(seconds));
    }
    void RetriesStopped(const std::string& why) override {
        events.push_back("retries stopped: " + why);
    }
    std::string lastOutcome;  // the text of the last finished cycle
    void CycleFinished(bool uploaded, const std::string& text) override {
        lastOutcome = text;
        // Only the text that is ours, not the server's, is part of the event.
        const bool own = text == "nothing new";
        events.push_back(std::string(uploaded ? "finished uploaded" : "finished") +
                         (own ? ": " + text : std::string()));
    }

    // The events that match `prefix`.
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        }
        return out;
    }
};

class FakeEnvironment : public IMainEnvironment {
public:
    std::vector<std::string> plugged;  // port texts, first one is found first
    bool portFileWritable = true;
    std::vector<std::string> portFileWrites;
    bool readerRunning = true;
    bool readerWindow = true;
    std::vector<int> posted;
    int readerStarts = 0;
    int notifierStarts = 0;
    bool notifierStarts_ok = true;
    int updaterStarts = 0;
    bool updaterInstalled = false;
    std::string dataFolderProblem;  // what DataFolderProblem answers
    std::vector<std::string> markers;
    int flinterEnds = 0;
    int exitCode = -1;

    std::function<void()> readerEnded;  // the watch set by the dialog; empty when none
    int readerWatches = 0;

    std::function<int()> workerBody;
    std::function<void(int)> workerEnded;

    // The retry timer on a fake clock: armed at `retryDueMs` of `clock`'s ticks. A test may
    // point `clock` at the clock it installed, so that the time of day moves with the timer.
    FakeClock ownClock;
    FakeClock* clock = &ownClock;
    std::function<void()> retryFired;
    std::int64_t retryDueMs = 0;
    std::vector<int> retryTimerMs;  // every arming's pause

    bool SerchDeviceswithoutHWND(std::string& port) override {
        if (plugged.empty()) return false;
        port = plugged.front();
        return true;
    }
    std::vector<std::string> PresentPedometerPorts() override { return plugged; }
    bool WritePortFile(const std::string& port) override {
        portFileWrites.push_back(port);
        return portFileWritable;
    }
    bool IsReaderRunning() override { return readerRunning; }
    bool PostToReader(int message) override {
        if (!readerWindow) return false;
        posted.push_back(message);
        return true;
    }
    bool StartReader() override {
        ++readerStarts;
        return true;
    }
    bool StartNotifier() override {
        ++notifierStarts;
        return notifierStarts_ok;
    }
    void WatchReader(std::function<void()> ended) override {
        ++readerWatches;
        readerEnded = std::move(ended);
    }
    void StopWatchingReader() override { readerEnded = nullptr; }
    bool UpdaterInstalled() override { return updaterInstalled; }
    std::string DataFolderProblem() override { return dataFolderProblem; }
    bool StartUpdater() override {
        ++updaterStarts;
        return true;
    }
    bool WriteUpdateMarker(const std::string& dataDir) override {
        markers.push_back(dataDir);
        return true;
    }
    void EndFlinter() override { ++flinterEnds; }
    int workerStarts = 0;
    bool StartWorker(std::function<int()> body, std::function<void(int)> ended) override {
        ++workerStarts;
        workerBody = std::move(body);
        workerEnded = std::move(ended);
        return true;
    }
    void StartRetryTimer(int ms, std::function<void()> fired) override {
        retryTimerMs.push_back(ms);
        retryDueMs = clock->TickMs() + ms;
        retryFired = std::move(fired);
    }
    void StopRetryTimer() override { retryFired = nullptr; }
    void ExitProgram(int code) override { exitCode = code; }

    bool RetryArmed() const { return static_cast<bool>(retryFired); }
    // Moves the timer's clock on by `ms`; the timer fires when its pause has passed.
    void AdvanceMs(std::int64_t ms) {
        clock->Advance(std::chrono::milliseconds(ms));
        if (retryFired && clock->TickMs() >= retryDueMs) {
            auto fired = std::move(retryFired);
            retryFired = nullptr;
            fired();
        }
    }

    bool WatchingReader() const { return static_cast<bool>(readerEnded); }
    // The watched reader program ends, as the event loop would report it.
    void ReaderEnds() {
        auto ended = std::move(readerEnded);
        readerEnded = nullptr;
        readerRunning = false;
        readerWindow = false;
        ended();
    }

    bool WorkerPending() const { return static_cast<bool>(workerBody); }
    // Runs the started worker to its end and delivers the end, as the event loop would.
    int RunWorker() {
        auto body = std::move(workerBody);
        auto ended = std::move(workerEnded);
        workerBody = nullptr;
        workerEnded = nullptr;
        int result = body();
        ended(result);
        return result;
    }
};

}  // namespace podrix::testing
