// Whatever a client sends as the wrapper or as the decrypted request: the readers must give a
// result or a clear error, never crash, leak or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/service_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    podrix::service::RequestError error;
    podrix::service::ReadWrapperText(text, &error);
    podrix::service::RequestDocument doc;
    if (doc.Parse(text, &error)) {
        std::vector<podrix::service::DayRecord> days;
        std::vector<podrix::service::HourRecord> hours;
        doc.ReadUpload(&days, &hours, &error);
        doc.Text("commond");
        doc.TextIn("BindInfo", "InitDate");
    }
    podrix::service::ParseInt(text);
    podrix::service::ParseDouble(text);
    return 0;
}
