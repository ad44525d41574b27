// The service's answers: one call per SOAP request, the request text in, the response text out.
// The rules (which code for which situation) are written down in docs/podrix-service.md.
//
// Thread safety: Handle* may run on many worker threads at once; all state is in the store.
#pragma once

#include <optional>
#include <string>

#include "service/service_store.h"

namespace podrix::service {

// Result codes the service answers (the client's meanings; 9001-9006 are the service's own for
// requests it cannot take, see service_request.h).
enum ResultCode {
    kOk = 0,
    kDeviceUnbound = 1001,
    kNameTaken = 2000,
    kMobileTaken = 2001,
    kBadName = 2002,
    kBadMobile = 2003,
    kWrongCode = 2004,
    kExpiredCode = 2005,
    kDeviceLost = 2006,
    kUserHasDevice = 2008,
    kUnknownUser = 3001,
    kWrongPassword = 3002,
    kBoundFromTomorrow = 3003,
    kAlreadyBoundFromTomorrow = 3004,
    kOtherAccountData = 3005,
    kOldDeviceNotUploaded = 3006,
    kBusy = 9999,
};

struct HandlerOptions {
    std::string dataUrl;  // the data binding's address, answered by ServerURL
    std::string webBase;  // base of the one-time login addresses, e.g. http://127.0.0.1:8090
};

class CommandHandler {
public:
    CommandHandler(ServiceStore& store, HandlerOptions options);

    // The lookup binding: a plain ServerURL request.
    std::string HandleLookup(const std::string& in0, const std::string& peer);
    // The data binding: an encrypted request of any other command.
    std::string HandleData(const std::string& in0, const std::string& peer);

    // Redeems a one-time web login token: the user's name when the token is valid, unused and
    // not expired (it is then used up).
    std::optional<std::string> RedeemLoginToken(const std::string& token);

private:
    struct Request;
    std::string Dispatch(Request& request);
    std::string DataUpload(Request& r);
    std::string BindingQuery(Request& r);
    std::string Synchronized(Request& r);
    std::string Verification(Request& r);
    std::string Registration(Request& r);
    std::string Binding(Request& r);
    std::string LoginWeb(Request& r);
    std::string LogCommit(Request& r);
    std::string GetCompetitionRule(Request& r);
    std::string SetTimezone(Request& r);
    std::string AddtionRule(Request& r);

    std::string Error(const Request& r, int code, const std::string& message);
    static std::string BasicAnswer(const Request& r, int code, const std::string& message);
    std::string NewLoginUrl(std::int64_t userId, int page);
    // The device's open binding and its user, when the device is bound and not lost; otherwise
    // the error answer in `answer`.
    bool OwnerOf(Request& r, BindingRow* binding, UserRow* user, std::string* answer);

    ServiceStore& m_store;
    HandlerOptions m_options;
};

}  // namespace podrix::service
