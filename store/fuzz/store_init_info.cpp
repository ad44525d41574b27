/*
 * Writes each fuzz input as a whole init-info file and reads it with GetPedInitInfoList for a
 * record of type code 2.
 */
#include "store/device_files.h"
#include "store/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path =
        podrix::fuzz::Folder().Put("S_QS530_InitInfo_20240305091233.dat", data, size);
    podrix::DeviceRecord record;
    record.m_TypeCode = 2;
    podrix::GetPedInitInfoList(path, record);
    return 0;
}
