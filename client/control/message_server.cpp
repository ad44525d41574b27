/*
 * Adapts the messaging object to the control object's server interface. Each call fetches the
 * messaging object through the getter handed in, then forwards the call, mostly with the same
 * arguments. MakeMessagingObject builds that object from the system environment and adds readers
 * for the proxy file and the stored device serial from the app-data folder.
 */
#include "client/control/message_server.h"

#include <string>
#include <vector>

#include "foundation/logging.h"
#include "net/message/podrix_message.h"
#include "store/side_files.h"

namespace podrix {
namespace {

class MessageControlServer : public IControlServer {
public:
    // Stores the getter, not the object, so each call is free to create the object on first use.
    explicit MessageControlServer(std::function<CPodrixMessage&()> message)
        : m_get(std::move(message)) {}

    void LoadProxySettings() override { Message().LoadProxySettings(); }

    // Only a result of 1 goes on to set the data address; 0 and -1 pass through unchanged. An
    // address the messaging object will not take returns 0, the same answer as a refusal, rather
    // than the failed-call answer -1.
    int GetServerURL(int typeCode) override {
        std::string url;
        int result = Message().GetServerURL(typeCode, url);
        if (result != 1) return result;
        if (!Message().SetDataEndpoint(url)) {
            LogMajor("The data service address '%s' is not usable", url.c_str());
            return 0;
        }
        return 1;
    }

    int encodeUserCheck(DeviceRecord& record, std::string& serverTime, int typeCode,
                        const std::string& deviceSerial, const std::string& sequence) override {
        return Message().encodeUserCheck(record, serverTime, typeCode, deviceSerial, sequence);
    }

    std::string UploadData(WideString& message, DeviceRecord& record) override {
        return Message().UploadData(message, record);
    }

    // Returned in the order weight, goal, steps; StoreLastUploadResults reads them by these
    // positions.
    std::vector<std::string> LastUploadTexts() override {
        podrix::LastUploadTexts t = Message().LastUpload();
        return {t.m_UserWeight, t.m_UserGoalStepNum, t.m_UserStepNumber};
    }

    // Both log uploads send only the record's serial and type code.
    bool OnUploadLOG(const DeviceRecord& record) override {
        return Message().OnUploadLOG(record.m_DeviceSerial, record.m_TypeCode);
    }

    bool OnUploadComLOG(const DeviceRecord& record) override {
        return Message().OnUploadComLOG(record.m_DeviceSerial, record.m_TypeCode);
    }

    bool LastCallUnreachable() override { return Message().LastCallUnreachable(); }
    int TimeZone() override { return Message().TimeZone(); }

private:
    // Runs the getter on every call; the control object's getter creates the messaging object
    // under a lock the first time.
    CPodrixMessage& Message() { return m_get(); }

    std::function<CPodrixMessage&()> m_get;
};

}  // namespace

std::unique_ptr<CPodrixMessage> MakeMessagingObject() {
    CPodrixMessage::Environment env = CPodrixMessage::Environment::FromSystem();
    // Each reader captures a copy of the app-data folder path, so the lambdas keep working after
    // env is moved into the object.
    env.proxyFile = [dir = env.appDataDir] { return ReadProxySettings(dir); };
    env.storedDeviceSerial = [dir = env.appDataDir] { return StoredDeviceSerial(dir); };
    return std::make_unique<CPodrixMessage>(std::move(env));
}

std::unique_ptr<IControlServer> MakeMessageControlServer(std::function<CPodrixMessage&()> message) {
    return std::make_unique<MessageControlServer>(std::move(message));
}

}  // namespace podrix
