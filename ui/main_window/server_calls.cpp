/*
 * Runs each server request on a thread of its own, kept in a list with a flag the thread sets as
 * its last step, and hands AutoLogin's answer back through the context object's event loop. Run
 * first joins and drops the threads whose flag is set, then starts the new one; the destructor
 * joins whatever is left. AutoLogin and RequestActiveRule read the messaging object from the
 * control on the calling thread and give up at once when there is none.
 */
#include "ui/main_window/server_calls.h"

#include <exception>

#include "client/globals.h"
#include "foundation/env_utils.h"
#include "foundation/logging.h"
#include "net/message/podrix_message.h"

namespace podrix {

ServerBackgroundCalls::ServerBackgroundCalls(CPodrixControl& control, QObject* context)
    : m_control(control), m_context(context) {}

ServerBackgroundCalls::~ServerBackgroundCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Call& call : m_calls) {
        if (call.thread.joinable()) call.thread.join();
    }
}

void ServerBackgroundCalls::Run(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls that have ended give their threads back.
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        // The flag is stored only after the body and its catch, so a thread seen as done has
        // nothing left to run and the join returns at once.
        if (it->done->load()) {
            it->thread.join();
            it = m_calls.erase(it);
        } else {
            ++it;
        }
    }
    // When no thread can be made the call is only logged; AutoLogin's done callback is then never
    // called.
    try {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([body = std::move(body), done] {
            try {
                body();
            } catch (const std::exception& e) {
                LogInfo("try catch server call [%s].", e.what());
            }
            done->store(true);
        });
        m_calls.push_back({std::move(thread), done});
    } catch (const std::system_error& e) {
        LogMajor("A thread for a server call could not be created: %s", e.what());
    }
}

void ServerBackgroundCalls::AutoLogin(int mode, std::function<void(const std::string&)> done) {
    CPodrixMessage* message = m_control.Message();
    if (message == nullptr) {
        // Without a messaging object done runs at once on the calling thread with an empty
        // address, the same answer a failed login gives.
        done(std::string());
        return;
    }
    // The global model is read here, on the calling thread, and copied into the body rather than
    // read from the worker thread.
    const int model = g_KivType;
    QPointer<QObject> context = m_context;
    Run([message, mode, model, context, done = std::move(done)] {
        message->SetModelType(model);
        WideString text;
        std::string url;
        // Any nonzero result empties the address, so done receives an empty string for every
        // failure.
        if (message->AutoLogin(mode, text, url) != 0) url.clear();
        if (context.isNull()) return;
        // The queued connection makes done run on the context's thread, not on this worker.
        QMetaObject::invokeMethod(
            context.data(), [done, url] { done(url); }, Qt::QueuedConnection);
    });
}

void ServerBackgroundCalls::RequestActiveRule(const std::string& deviceSerial) {
    CPodrixMessage* message = m_control.Message();
    if (message == nullptr) return;
    RequestHeader header;
    // The header is filled on the calling thread and copied whole into the body.
    header.sequenceId = Utf8ToWide(TimeStamp14());
    header.deviceSerial = CodePageToWideLossy(deviceSerial);
    header.modelType = 0;
    Run([message, header] {
        if (message->GetActiveRule(header)) {
            LogInfo("GetNewKivDay3Night4Rule Success!!!");
        } else {
            LogInfo("GetNewKivDay3Night4Rule IS FAILED!!!");
        }
    });
}

}  // namespace podrix
