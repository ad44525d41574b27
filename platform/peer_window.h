// Messages between the two programs' windows, as the Windows programs post and send them:
// a number with two parameters, delivered to a handler on the receiving program's event loop.
//
// The receiving side is a MessageWindow (platform/qt/message_window.h) listening under its
// window caption; the sending side holds a PeerWindow for the other program's caption. Program
// logic only sees PeerWindow, so tests can hand it a fake (platform/fake/fake_peer_window.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/process_id.h"

namespace podrix::platform {

// The captions the programs find each other's window by (UTF-8).
inline constexpr char kMainWindowCaption[] = "Podrix网数据上传工具";
inline constexpr char kReaderWindowCaption[] = "podrixCOM";

struct WindowMessage {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;

    bool operator==(const WindowMessage& o) const {
        return message == o.message && wParam == o.wParam && lParam == o.lParam;
    }
};

// The window of another program, found by its caption.
// Thread safety: every call may come from any thread (each opens its own connection). Sending
// to a window of the calling thread itself cannot be answered: that thread is busy waiting, so
// the call ends after its bounded wait without a result.
class PeerWindow {
public:
    virtual ~PeerWindow() = default;

    // True when the window exists now: its program runs and answers under the caption.
    virtual bool Exists() = 0;
    // Hands the message over and returns at once; the handler runs later on the receiving
    // program's event loop. Messages posted one after the other from one thread are handled in
    // that order. False when there is no such window or it refused the message.
    virtual bool Post(const WindowMessage& message) = 0;
    // Hands the message over and waits for the handler's result, at most the bounded wait.
    // nullopt when there is no such window or no answer came in time (the message may still be
    // handled later).
    virtual std::optional<std::int64_t> Send(const WindowMessage& message) = 0;
    // The id of the process whose window answers under the caption now; nullopt when there is
    // no such window.
    virtual std::optional<Pid> ProcessId() = 0;
};

inline constexpr int kDefaultSendTimeoutMs = 5000;

// The window listening under `caption` (UTF-8) in this user's RuntimeDir(). The listener must
// belong to this user; any other is treated as no window.
std::unique_ptr<PeerWindow> OpenPeerWindow(std::string caption,
                                           int sendTimeoutMs = kDefaultSendTimeoutMs);

}  // namespace podrix::platform
