// Text from outside that the environment helpers and the platform layer parse: user names and
// command lines, .desktop and os-release files, window-message frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/env_utils.h"
#include "platform/browser.h"
#include "platform/linux/message_wire.h"
#include "platform/os_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string folded = podrix::ToHalfWidth(text);
    if (folded.size() > text.size()) __builtin_trap();
    std::size_t cut = size > 0 ? data[0] % 4 : 1;
    podrix::SplitText(text, text.substr(0, cut));
    podrix::ParseDecimal(text);
    podrix::IsAllDigits(text);
    podrix::ProgramPathFromCommand(text);

    // Whatever the text, the buffer forms stay inside their buffers and terminated.
    char narrow[16];
    std::size_t narrowSize = size > 0 ? data[size - 1] % sizeof narrow : 0;
    std::u16string wide(reinterpret_cast<const char16_t*>(data), size / 2);
    podrix::WideToAnsi(narrow, wide, narrowSize);
    if (narrowSize > 0 && std::memchr(narrow, 0, narrowSize) == nullptr) __builtin_trap();
    char16_t back[8];
    podrix::AnsiToWide(back, sizeof back / sizeof back[0], text.substr(0, 64));

    podrix::platform::ProgramOfExec(podrix::platform::DesktopEntryExec(text));
    podrix::platform::DescribeOS(podrix::platform::OsReleaseValue(text, "PRETTY_NAME"), "", "", "");
    if (size >= podrix::platform::wire::kRequestSize) podrix::platform::wire::DecodeRequest(data);
    if (size >= podrix::platform::wire::kReplySize) podrix::platform::wire::DecodeReply(data);
    return 0;
}
