// What the stand-in service answers a reading: the lookup points at the data binding, the
// BindingQuery is answered as the test configures, and a busy lookup can be scripted.
#pragma once

#include <optional>
#include <string>

#include "net/testing/stand_in_service.h"

namespace podrix::reader::testing {

using podrix::testing::ReceivedRequest;
using podrix::testing::StandInService;

struct BindAnswerConfig {
    bool httpError = false;  // answer the BindingQuery with HTTP 500
    int resultCode = 0;
    std::string userName = "walker";
    std::string lastUploadDate = "20130716093000";
    int lastDayID = 3;
    int lastHourID = 101;
    std::string timeStamp = "20130718120005";
    int weight = 60;
    int stride = 70;
    int goal = 10000;
    std::optional<std::string> initDate = std::string("20130701080000");
};

inline std::string BindAnswerDocument(const BindAnswerConfig& b) {
    return "<xml>\r\n<SequenceID>x</SequenceID>\r\n<ServerVersion>1</ServerVersion>\r\n"
           "<TimeZone>Asia,8</TimeZone>\r\n<ResultCode>" +
           std::to_string(b.resultCode) + "</ResultCode>\r\n<Message/>\r\n<UserName>" + b.userName +
           "</UserName>\r\n<LastUploadDate>" + b.lastUploadDate +
           "</LastUploadDate>\r\n<LastDayID>" + std::to_string(b.lastDayID) +
           "</LastDayID>\r\n<LastHourID>" + std::to_string(b.lastHourID) +
           "</LastHourID>\r\n<TimeStamp>" + b.timeStamp +
           "</TimeStamp>\r\n<UpdateUrl/>\r\n<BindInfo>\r\n<GoalStepNum>" + std::to_string(b.goal) +
           "</GoalStepNum>\r\n<Weight>" + std::to_string(b.weight) + "</Weight>\r\n<StepWidth>" +
           std::to_string(b.stride) + "</StepWidth>\r\n" +
           (b.initDate ? "<InitDate>" + *b.initDate + "</InitDate>\r\n" : "") +
           "</BindInfo>\r\n</xml>\r\n";
}

// Scripts the bind check of a reading: ServerURL names the service's data binding, the
// BindingQuery gets `answer` (or HTTP 500 when answer.httpError).
inline void AnswerBindCheck(StandInService& service, const BindAnswerConfig& answer = {}) {
    service.Answer("ServerURL",
                   "<xml>\r\n<SequenceID>20130718120000</SequenceID>\r\n<Url>" + service.DataUrl() +
                       "</Url>\r\n<ResultCode>0</ResultCode>\r\n<Message/>\r\n</xml>\r\n");
    if (answer.httpError) {
        service.AnswerRaw("BindingQuery",
                          podrix::testing::HttpReply{podrix::testing::HttpResponse(500, "down")});
    } else {
        service.Answer("BindingQuery", BindAnswerDocument(answer));
    }
}

// The next `n` lookups find the service busy (HTTP 500).
inline void FailLookups(StandInService& service, int n) {
    service.AnswerRawNext("ServerURL", n,
                          podrix::testing::HttpReply{podrix::testing::HttpResponse(500, "busy")});
}

}  // namespace podrix::reader::testing
