// Every response reader, and the service's side of the wrapper, on arbitrary text.
#include "net/wire/commands.h"
#include "net/wire/fuzz/fuzz_input.h"

// Runs once before the first input. It lowers the logger level so that the readers' log line for
// each broken answer does not slow every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    podrix::fuzz::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace podrix;
    // The same text goes through every reader and then through DecryptRequest as if it were a
    // wrapper. Every result is ignored; only crashes and sanitizer reports count.
    std::u16string text = fuzz::Text(data, size);
    DataUploadResponse upload;
    ReadDataUploadResponse(text, upload);
    BindingQueryResponse query;
    ReadBindingQueryResponse(text, query);
    // One BasicResponse serves four readers, so each reader starts from whatever the previous one
    // left in the struct.
    BasicResponse basic;
    ReadSynchronizedResponse(text, basic);
    ReadVerificationResponse(text, basic);
    ReadRegistrationResponse(text, basic);
    ReadLogCommitResponse(text, basic);
    BindingResponse binding;
    ReadBindingResponse(text, binding);
    LoginWebResponse web;
    ReadLoginWebResponse(text, web);
    GetCompetitionRuleResponse rules;
    ReadGetCompetitionRuleResponse(text, rules);
    SetTimezoneResponse zone;
    ReadSetTimezoneResponse(text, zone);
    AddtionRuleResponse rule;
    ReadAddtionRuleResponse(text, rule);
    ServerURLResponse url;
    ReadServerURLResponse(text, url);
    DecryptRequest(text);
    return 0;
}
