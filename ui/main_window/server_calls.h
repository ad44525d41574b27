// The window commands' server calls on threads of their own (AutoLogin, the rule request), with
// their answers handed back to the user-interface thread. The messaging object serialises its
// calls, so these may overlap a reading cycle's worker.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/control/podrix_control.h"
#include "client/main_commands.h"

namespace podrix {

class ServerBackgroundCalls : public IBackgroundCalls {
public:
    // `context` lives on the user-interface thread; answers arrive through its event loop and
    // are dropped once it is gone.
    ServerBackgroundCalls(CPodrixControl& control, QObject* context);
    // Waits for calls still running.
    ~ServerBackgroundCalls() override;

    void AutoLogin(int mode, std::function<void(const std::string& url)> done) override;
    void RequestActiveRule(const std::string& deviceSerial) override;

private:
    void Run(std::function<void()> body);

    CPodrixControl& m_control;
    QPointer<QObject> m_context;
    std::mutex m_mutex;
    struct Call {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Call> m_calls;
};

}  // namespace podrix
