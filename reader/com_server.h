// The reader program's two server calls: the data service's address (the lookup of the
// messaging object) and the reader's own bind check.
//
// The reader's bind check differs from the main program's in what it sends: DeviceSerial is the
// serial in its older form (GetMachineData) instead of "NULL", DeviceSerialNew the current one
// (GetMachineData_New), and the request is encrypted under the older serial, not the serial of
// the temp init file. The answer's weight, stride and goal are taken as the server sends them.
//
// Thread safety: one thread at a time (the reading's worker).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/message/podrix_message.h"
#include "net/soap/soap_binding.h"

namespace podrix::reader {

struct ReaderBindQuery {
    std::string sequenceId;     // the reading time stamp T
    std::string machineSerial;  // GetMachineData's serial: DeviceSerial and the key
    std::string deviceSerial;   // GetMachineData_New's serial: DeviceSerialNew
    int modelType = 0;
    int stride = 0;
    int weight = 0;
    int goal = 0;
};

// What a successful bind check brings; narrow texts in the code page.
struct ReaderBindAnswer {
    std::string userName;
    int weight = 0;
    int stride = 0;
    int goal = 0;
    int lastDayID = -1;
    int lastHourID = -1;
    std::string lastUploadDate;
    std::string timeStamp;
    std::string initDate;  // BindInfo's InitDate; empty when the answer has none
};

// The BindingQuery document of the reader (before encryption). Nullopt (reason in `error`) when
// the model is not one the command accepts or a serial cannot be sent.
std::optional<std::u16string> BuildReaderBindingQuery(const ReaderBindQuery& query,
                                                      std::string* error = nullptr);

class ReaderServer {
public:
    // Loads the proxy choice of proxy.dat from `environment.appDataDir`.
    explicit ReaderServer(CPodrixMessage::Environment environment);

    // The lookup: 1 with the data service's address in `url`, 0 when refused, -1 when the call
    // failed.
    int GetServerURL(int modelType, const std::string& deviceSerial, std::string& url);
    // Later bind checks go to `url`; false for anything but an http(s) address.
    bool SetDataEndpoint(const std::string& url);
    const std::string& DataEndpoint() const { return m_dataBinding.Endpoint(); }

    // 0 on success (answer filled), -1 when the request could not be built or sent, the answer
    // could not be read or its TimeStamp is not 14 characters; otherwise the server's
    // ResultCode (1001: no owner, 2006: lost). Unless the check succeeded, the answer's weight,
    // stride and goal are 0 and its other fields are left as they were.
    int BindCheck(const ReaderBindQuery& query, ReaderBindAnswer& answer);

    // Whether the last GetServerURL or BindCheck failed because the service could not be
    // reached (no connection, a time-out, a failing proxy); false after a success, a refusal
    // or another fault.
    bool LastCallUnreachable() const { return m_lastUnreachable; }

    // From now on the calls share one time-out (SOAP_TIMEOUT) in all: each gets what is left,
    // and once nothing is left a call fails at once as unreachable. A service that accepts and
    // never answers then holds a reading for about one time-out, however many calls it makes.
    void StartServerStep();
    // Whether the step started last has time left (always true before the first step).
    bool StepTimeLeft() const;

private:
    // Gives both bindings the time that is left; false when none is.
    bool TakeStepTime(const char* call);

    CPodrixMessage m_message;  // lookup binding and proxy choice
    SoapBinding m_dataBinding;
    SoapTimeouts m_timeouts;      // the configured ones, for a whole step
    std::int64_t m_stepEnd = -1;  // Clock tick by which the step must end; -1: no step
    bool m_lastUnreachable = false;
};

}  // namespace podrix::reader
