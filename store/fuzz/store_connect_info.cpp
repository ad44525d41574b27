#include <vector>

#include "store/device_files.h"
#include "store/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = podrix::fuzz::Folder().Put("QS530_In_20240305.dat", data, size);
    std::vector<podrix::DeviceConnectInfo> list;
    podrix::GetDeviceConnectInfo(path, list);
    // What the reader lets through names further files: it must stay a plain name part.
    for (const auto& entry : list) {
        if (entry.m_DeviceSerial.find('/') != std::string::npos ||
            entry.m_TimeStamp.find('/') != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
