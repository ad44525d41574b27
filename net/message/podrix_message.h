// CPodrixMessage: the messaging object. It owns the two SOAP bindings of the service (the lookup
// binding and the data binding), the proxy settings applied before each call, the serial of the
// current pedometer, and what the server told about it; its operations are the server commands.
//
// Results follow the programs' convention: an integer operation returns the server's ResultCode
// (0 = success) or -1 when the call failed (no answer, or an answer that is not the expected
// document); kResultUnsendableText (-2) when a text holds a character the code page cannot hold
// and nothing was sent. Narrow texts are in the code page of the CODE_PAGE setting; wide texts
// are UTF-16. Passwords are never logged.
//
// Thread safety: the object is used by one thread at a time. Every operation takes an internal
// lock, so a call made while another thread's call runs waits for it rather than mixing two
// conversations on one connection. The competition rules are kept under a lock of their own, so
// a form can copy them while a rule request is still running.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/device_records.h"
#include "foundation/proxy_settings.h"
#include "foundation/settings.h"
#include "net/message/rule_text.h"
#include "net/soap/soap_binding.h"
#include "net/wire/commands.h"
#include "platform/system_proxy.h"

namespace podrix {

// Bytes each cumulative log file ("podrixAllLog.txt", "podrixCOMAllLog.txt") may reach before
// it is rolled over to "<name>.1", which replaces the older one.
inline constexpr Setting kAllLogMaxBytes{"ALL_LOG_MAX_BYTES", "62914560"};
// Largest request body the service accepts (bytes): a log upload leaves out the oldest part of
// what is new rather than send a request the service would refuse.
inline constexpr Setting kLogUploadMaxBytes{"LOG_UPLOAD_MAX_BYTES", "33554432"};
// "1": the data upload's whole request document is logged (support); otherwise one summary line.
inline constexpr Setting kLogDocuments{"LOG_DOCUMENTS", "0"};

// Longest server message copied into a caller's message buffer (characters).
inline constexpr std::size_t kMessageBufferChars = 1023;

inline constexpr char kUploadError[] = "ERROR";
// UploadData's text when the reading holds nothing the service lacks (no new closed day, or
// only hours of days not closed yet): no request was sent, and that is no failure.
inline constexpr char kUploadNothingNew[] = "NOTHING NEW";

// The last upload's texts: those of the latest day sent.
struct LastUploadTexts {
    std::string m_UserWeight;
    std::string m_UserGoalStepNum;
    std::string m_UserStepNumber;
    std::string m_KivTime;  // the pedometer's time: init date-time, or the latest day's date
};

}  // namespace podrix

class CPodrixMessage {
public:
    // What the object reaches outside itself; tests replace parts of it.
    struct Environment {
        std::string appDataDir;         // application folder, no trailing "/"; empty: unknown
        std::string lookupUrl;          // lookup binding's address
        podrix::SoapTimeouts timeouts;  // of both bindings
        std::size_t maxResponseBytes = 0;
        std::string osDescription;  // SystemDesc of the log upload (code page)
        std::function<podrix::platform::SystemProxy(bool secure)> systemProxy;
        // The user's proxy choice (proxy.dat), read at every LoadProxySettings; unset: no proxy.
        std::function<podrix::ProxySettings()> proxyFile;
        // The device serial of the data folder's temp init file; unset or nullopt: none.
        std::function<std::optional<std::string>()> storedDeviceSerial;

        // The settings, the user's folders, GetOSDescription and the desktop's proxy setting.
        static Environment FromSystem();
    };

    explicit CPodrixMessage(Environment environment);
    ~CPodrixMessage();
    CPodrixMessage(const CPodrixMessage&) = delete;
    CPodrixMessage& operator=(const CPodrixMessage&) = delete;

    // ---- Transport ----

    // Asks the lookup binding for the data service's address of model `modelType` (a model the
    // lookup serves, foundation/model_table.h). 1 with the address in `url`; 0 when the server
    // refused, the model is not supported (nothing is sent) or the address is not an http(s)
    // address; -1 when the call failed.
    int GetServerURL(int modelType, std::string& url);
    // Makes `url` the data binding's endpoint (after GetServerURL returned 1). False, endpoint
    // unchanged, for anything but an http or https address.
    bool SetDataEndpoint(const std::string& url);
    std::string DataEndpoint() const;
    // Lets `binding` (a data binding of the caller's) use the connection of this object's
    // bindings. The caller must not use it while a call of this object runs.
    void ShareConnection(podrix::SoapBinding& binding);
    // Replaces the lookup address given at construction (tests, a reconfigured service).
    bool SetLookupEndpoint(const std::string& url);
    // The time-outs of both bindings from the next call on (a caller that bounds a series of
    // calls gives each what is left).
    void SetTimeouts(const podrix::SoapTimeouts& timeouts);

    // The user's proxy choice (proxy.dat): with `useProxy`, calls go through the desktop's
    // proxy when one is set, authenticating with `userName` and `password` when a name is given.
    void SetProxySettings(bool useProxy, const std::string& userName, const std::string& password);
    // Reads proxy.dat of the application folder into the settings above.
    void LoadProxySettings();
    // The proxy the next data call uses (host empty: direct). Computed as every call does.
    podrix::SoapProxy CurrentProxy();

    // Reads the device serial from the temp init file (field 4 of its first line, white space
    // trimmed). False, serial unchanged, when the file cannot be read.
    bool GetSerialNum();
    void SetDeviceSerial(const podrix::WideString& serial);
    podrix::WideString DeviceSerial() const;
    // The model type code of the current pedometer, for AutoLogin; every operation that is given
    // a model remembers it.
    void SetModelType(int modelType);
    int ModelType() const;

    // ---- Server operations ----

    // Uploads the day and hour records of `record` in one DataUpload. Returns the result text:
    // kUploadNothingNew when the reading holds nothing new (no request), "ERROR" when the
    // request could not be made or the call failed, else the server's ResultCode in decimal.
    // `message` receives the server's Message (at most kMessageBufferChars). On ResultCode 0 the
    // record's m_UserURL is the answer's URL; the latest day's values go to LastUpload().
    std::string UploadData(podrix::WideString& message, podrix::DeviceRecord& record);

    // The bind check of one device (BindingQuery). 0 on success (also for a model other than 1,
    // 2, 4, 5, 6: nothing is sent); -1 when the call failed or the server's time stamp is not 14
    // characters; otherwise the server's ResultCode. Fills `record` and the time zone; the
    // server's time stamp goes to `result`.
    int encodeUserCheck(podrix::DeviceRecord& record, std::string& result, int modelType,
                        const std::string& deviceSerial, const std::string& sequence);

    // Whether the last GetServerURL, UploadData, encodeUserCheck or other call of this object
    // failed because the service could not be reached (podrix::IsUnreachableError). False after
    // a success, a refusal (any ResultCode) and a failure of any other kind.
    bool LastCallUnreachable() const { return m_lastCallUnreachable; }

    // Synchronized: the user's goal, weight and stride as just set on the pedometer.
    int OnSynchronized(int modelType, int goal, int weight, int stride);
    // AddtionRule: the morning/evening rule text. True when the server answered "0000".
    bool SetAddtionRule(const podrix::RequestHeader& header, const podrix::WideString& rule);
    // SetTimezone: the zone text such as "Asia,+08". True when the server answered "0000". Uses
    // the proxy settings of the previous call.
    bool setTimeZone(const podrix::RequestHeader& header, const podrix::WideString& timeZone);
    // GetCompetitionRule: refreshes SavedRule() and ActiveRules(). True when an answer was read;
    // on failure both stay as they were.
    bool GetActiveRule(const podrix::RequestHeader& header);

    // Verification: asks for a code for `mobile` (an empty mobile checks the user name only).
    int sendAthenCode(int modelType, const podrix::WideString& userName,
                      const podrix::WideString& mobile, podrix::WideString& message);
    // Registration with the verification code.
    int OnRegistUsr(int modelType, const podrix::WideString& userName,
                    const podrix::WideString& mobile, const podrix::WideString& authCode,
                    podrix::WideString& message);
    // Binding of the pedometer to an account; `flag` is the bind mode as the forms choose it.
    // After an answer `rule` holds the account's morning/evening rule (all zero when it has
    // none or it is unreadable).
    int OnBindUsr(int modelType, const podrix::WideString& userName,
                  const podrix::WideString& password, const podrix::WideString& flag,
                  podrix::WideString& message, podrix::RuleEntry& rule);

    // Sends what the service has not received yet of the main program's (OnUploadLOG) or the
    // reader program's (OnUploadComLOG) log files: per file, what was written since the last
    // upload the service accepted (a file rolled over or replaced since starts again). What was
    // written since the last upload is appended to the cumulative log first, once, whatever the
    // outcome. True when the server answered, or when there was nothing new to send.
    bool OnUploadLOG(const std::string& deviceSerial, int modelType);
    bool OnUploadComLOG(const std::string& deviceSerial, int modelType);
    // Appends `text` to the cumulative log file `path`, rolling it to "<path>.1" first when it
    // would grow past ALL_LOG_MAX_BYTES. False (logged) when it cannot be written. It uses no
    // state of the object and takes no lock (the log uploads call it under theirs).
    bool AddNewLogToTheWholeLog(const std::string& path, const std::string& text);

    // LoginWeb for the current pedometer (ModelType()): a logged-in address of the web site for
    // page `pageView` goes to `url` (code page).
    int AutoLogin(int pageView, podrix::WideString& message, std::string& url);

    // ---- What the server told ----

    int TimeZone() const;
    std::string TimeZoneText() const;
    // The zone the user calibrated the pedometer to (offset in hours, continent key).
    void SetTimeZone(int offset, const std::string& continentKey);
    // Set when a bind check brought the user's weight, stride and goal from the server.
    bool ServerSettingsFlag() const;
    podrix::LastUploadTexts LastUpload() const;
    podrix::RuleEntry SavedRule() const;
    std::vector<podrix::ActiveRule> ActiveRules() const;

private:
    struct LogSet;

    podrix::SoapProxy ProxyFor(const std::string& endpoint);
    void PrepareCall();
    int CallData(std::string plaintext, std::u16string& response);
    int SendDocument(const std::optional<std::u16string>& document, std::u16string& response);
    bool UploadLogs(const LogSet& logs, const std::string& deviceSerial, int modelType);
    podrix::RequestHeader HeaderFor(int modelType);
    podrix::RequestHeader Completed(podrix::RequestHeader header) const;
    bool ReadSerialFromFile();
    // The steps of the bind check (encodeUserCheck).
    podrix::BindingQueryRequest BindCheckRequest(const podrix::DeviceRecord& record, int modelType,
                                                 const std::string& deviceSerial,
                                                 const std::string& sequence) const;
    // 0 when an answer was read into `response`, else -1 or kResultUnsendableText.
    int CallBindCheck(const podrix::BindingQueryRequest& request,
                      podrix::BindingQueryResponse& response);
    // Takes a successful answer into `record` and the object; -1 when its time stamp is bad.
    int KeepBindCheckAnswer(const podrix::BindingQueryResponse& response,
                            podrix::DeviceRecord& record, std::string& result);

    Environment m_env;
    mutable std::mutex m_callMutex;  // one conversation at a time

    podrix::SoapBinding m_dataBinding;
    podrix::SoapBinding m_lookupBinding;
    std::atomic<bool> m_lastCallUnreachable{false};

    // Proxy settings (from proxy.dat) and the address last taken from the desktop.
    std::uint8_t m_ProxyFlag = 0;
    std::string m_ProxyUserName;
    std::string m_ProxyPassword;
    std::string m_ProxyAddress;

    podrix::WideString m_DeviceSerial;
    int m_ModelType = 0;
    int m_TimeZone = 8;
    std::string m_TimeZoneText;
    std::uint8_t m_ServerSettings = 0;
    podrix::LastUploadTexts m_LastUpload;

    mutable std::mutex m_ruleMutex;  // guards the two below only
    podrix::RuleEntry m_SavedRule;
    std::vector<podrix::ActiveRule> m_ActiveRules;
};
