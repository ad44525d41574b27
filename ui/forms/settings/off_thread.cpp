/*
 * Runs slow settings calls on a worker thread while the window thread spins a nested event loop
 * that ignores user input and shows a busy cursor. Off wraps a call that returns a value and hands
 * that value back once the worker has ended. COffThreadDevice and COffThreadServer route their
 * blocking calls through Off and forward the rest directly.
 */
#include "ui/forms/settings/off_thread.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <exception>
#include <thread>

#include "foundation/logging.h"

namespace podrix::ui {

void RunOffWindowThread(const std::function<void()>& step) {
    QEventLoop loop;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Capturing by reference is possible because the worker is joined before this function
    // returns.
    std::thread worker([&step, &loop] {
        try {
            step();
        } catch (const std::exception& e) {
            // The quit below is still posted after an exception, so the loop always ends.
            LogInfo("try catch settings step [%s]", e.what());
        }
        // Queued: the loop may not have started yet; the event waits for it.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Returns once the worker's queued quit has been processed.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Quit is the worker's last act, so this join waits only briefly.
    worker.join();
    QApplication::restoreOverrideCursor();
}

namespace {

template <typename F>
auto Off(F f) {
    // Value-initialised, so a step that throws yields false or 0 rather than an unset value.
    decltype(f()) result{};
    RunOffWindowThread([&] { result = f(); });
    return result;
}

}  // namespace

// The output structure is filled in place by the worker and is complete when Off returns.
bool COffThreadDevice::GetInitData(int port, CommHosuInitInfo& info) {
    return Off([&] { return m_device.GetInitData(port, info); });
}
bool COffThreadDevice::SetInitData(int port, const CommHosuInitInfo& info) {
    return Off([&] { return m_device.SetInitData(port, info); });
}
bool COffThreadDevice::GetDay3Night4(int port, DAY3NIGHT4& targets) {
    return Off([&] { return m_device.GetDay3Night4(port, targets); });
}
bool COffThreadDevice::SetDay3Night4(int port, const DAY3NIGHT4& targets) {
    return Off([&] { return m_device.SetDay3Night4(port, targets); });
}
bool COffThreadDevice::SaveHourData(int port) {
    return Off([&] { return m_device.SaveHourData(port); });
}
bool COffThreadDevice::SaveDayData(int port) {
    return Off([&] { return m_device.SaveDayData(port); });
}

int COffThreadServer::OnSynchronized(int modelType, int goal, int weight, int stride) {
    return Off([&] { return m_server.OnSynchronized(modelType, goal, weight, stride); });
}
bool COffThreadServer::SetAddtionRule(const RequestHeader& header, const WideString& rule) {
    return Off([&] { return m_server.SetAddtionRule(header, rule); });
}
bool COffThreadServer::setTimeZone(const RequestHeader& header, const WideString& timeZone) {
    return Off([&] { return m_server.setTimeZone(header, timeZone); });
}

}  // namespace podrix::ui
