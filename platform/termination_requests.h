// Requests from outside to end the program (SIGTERM and SIGINT on Linux), caught so that the
// program leaves its event loop and gives back its lock and window instead of dying in the
// middle of a reading.
#pragma once

#include <memory>

#include "platform/event_source.h"

namespace podrix::platform {

class TerminationRequests {
public:
    // Starts catching the requests; they are the process's, so at most one object may live at a
    // time. Null (logged) when catching cannot be set up: the requests then keep their default
    // effect.
    static std::unique_ptr<TerminationRequests> Catch();
    // Gives the requests their default effect back.
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    // Ready while a request waits.
    EventSource Ready() const;
    // Takes the waiting requests; true when there was one.
    bool Take();

private:
    TerminationRequests() = default;
};

// Writing to a connection the other end has closed fails with an error instead of ending the
// program. For the whole process; a handling someone chose already is left as it is.
void IgnoreBrokenConnections();

}  // namespace podrix::platform
