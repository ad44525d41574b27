// The receiving end of window messages without an event loop: a listener under a window
// caption and the connections of the programs that post and send to it. MessageWindow
// (platform/qt/message_window.h) drives it from the Qt event loop through the event sources;
// nothing here ever waits.
//
// Nothing here logs either: failures come back as results, and MessageWindow words the lines.
// Thread safety: one thread at a time (the event-loop thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_source.h"
#include "platform/peer_window.h"
#include "platform/process_id.h"

namespace podrix::platform {

struct IncomingMessage {
    WindowMessage message;
    bool wantsReply = false;  // sent (the sender waits for the result), not posted
};

// One sender's connection; closed when the object is destroyed.
class MessageConnection {
public:
    virtual ~MessageConnection() = default;

    // Ready when Receive has something to read.
    virtual EventSource Readable() const = 0;

    struct Batch {
        std::vector<IncomingMessage> messages;  // the complete ones, in the order they came
        bool malformed = false;                 // something malformed followed them
        bool ended = false;                     // the sender closed its end (or it broke)
    };
    // Reads what has arrived, at most 64 messages' worth, so one busy sender cannot make memory
    // grow without end; what is left is read on the next call. An incomplete message waits for
    // its rest.
    virtual Batch Receive() = 0;
    // Answers a message that wants a reply; a sender that gave up waiting is no fault of ours,
    // so nothing is reported.
    virtual void Reply(std::int64_t result) = 0;
};

class MessageListener {
public:
    struct Failure {
        enum class Kind { kNone, kNoRuntimeFolder, kTaken, kCannotListen };
        Kind kind = Kind::kNone;
        std::string where;   // the listener's address (a socket file's path on Linux)
        std::string reason;  // the system's words for kCannotListen; for kNoRuntimeFolder what
                             // is wrong with the folder, or that the path is too long
    };

    // Starts listening under `caption` (UTF-8) in this user's RuntimeDir(). An address left by a
    // program that ended is taken over. Null, with *failure filled, when a live listener has
    // the caption (kTaken), there is no usable runtime folder, or listening fails.
    static std::unique_ptr<MessageListener> Listen(const std::string& caption, Failure* failure);
    // Stops listening and gives the address up (only while it is still this listener's: a later
    // one may have taken the caption over).
    virtual ~MessageListener() = default;

    // Ready when Accept has a new connection.
    virtual EventSource Acceptable() const = 0;

    struct Arrival {
        std::unique_ptr<MessageConnection> connection;
        // Who is on the other end; -1 when the system cannot tell (treat as a stranger).
        UserId uid = -1;
        Pid pid = -1;
    };
    // The next waiting connection; nullopt when none waits.
    virtual std::optional<Arrival> Accept() = 0;
};

}  // namespace podrix::platform
