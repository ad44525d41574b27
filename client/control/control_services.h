// What the control object reaches outside its own memory and the data folder: the server (bind
// check, upload, log upload), the pedometer's clock, the desktop (browser, the main window). The
// program hands in the real ones (message_server.h, app/podrix/real_services.h); tests their own.
//
// Thread safety: the control object calls these from one thread at a time (the main dialog's
// worker, or the user-interface thread while no worker runs).
#pragma once

#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/device_records.h"

namespace podrix {

class IControlServer {
public:
    virtual ~IControlServer() = default;
    // Reads proxy.dat into the messaging object's proxy settings.
    virtual void LoadProxySettings() = 0;
    // Asks the lookup service for the data service's address and makes it the address of every
    // later call: 1 on success, 0 when refused or the model is not served, -1 when the call
    // failed.
    virtual int GetServerURL(int typeCode) = 0;
    // The bind check of one device; fills `record` and `serverTime` (the server's time stamp).
    // 0, a negative error, or the server's result code.
    virtual int encodeUserCheck(DeviceRecord& record, std::string& serverTime, int typeCode,
                                const std::string& deviceSerial, const std::string& sequence) = 0;
    // The upload of one device's new records. Returns the result text (kUploadNothingNew when
    // there was nothing new to send, "ERROR" when the request could not be made or the call
    // failed, else the server's result code); `message` receives the server's text.
    virtual std::string UploadData(WideString& message, DeviceRecord& record) = 0;
    // The latest day's weight, goal and step number texts of the last upload.
    virtual std::vector<std::string> LastUploadTexts() = 0;
    // Sends the main program's and the reader program's logs; true when the server answered.
    virtual bool OnUploadLOG(const DeviceRecord& record) = 0;
    virtual bool OnUploadComLOG(const DeviceRecord& record) = 0;
    // Whether the last GetServerURL, encodeUserCheck or UploadData failed because the service
    // could not be reached (no connection, a time-out, a failing proxy), not by a refusal or
    // another fault.
    virtual bool LastCallUnreachable() = 0;
    // The user's time zone (hours east of GMT) as the last bind check answered it or the time
    // form set it: the zone the pedometer was last calibrated to.
    virtual int TimeZone() = 0;
};

// The pedometer's clock and settings as the device library reads and writes them.
struct PedometerClock {
    std::string date;  // YYYY/MM/DD
    std::string time;  // hh:mm:ss
    int weight = 0;
    int stride = 0;
    int goal = 0;
};

class IPedometerAccess {
public:
    virtual ~IPedometerAccess() = default;
    // Reads the pedometer's init record on port number `port` (the text after "COM").
    virtual bool GetInitData(int port, PedometerClock& clock) = 0;
    // Writes it; empty date and time leave the clock unchanged.
    virtual bool SetInitData(int port, const PedometerClock& clock) = 0;
};

class IDesktop {
public:
    virtual ~IDesktop() = default;
    // Program path of the default web browser; empty when unknown.
    virtual std::string DefaultBrowser() = 0;
    // Starts `program` with `url` as its one argument; false when it could not be started.
    virtual bool OpenWithProgram(const std::string& program, const std::string& url) = 0;
    // Lets the desktop open `url` with whatever handles it; false when that failed.
    virtual bool OpenWithDesktop(const std::string& url) = 0;
};

}  // namespace podrix
