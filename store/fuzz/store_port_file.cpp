/*
 * Reads each input as the port file; a port text longer than 31 characters traps, any other is
 * then formatted.
 */
#include "store/fuzz/fuzz_file.h"
#include "store/side_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& folder = podrix::fuzz::Folder();
    folder.Put(podrix::kPortFileName, data, size);
    if (auto port = podrix::ReadPortFile(folder.Dir())) {
        if (port->size() > 31) __builtin_trap();
        podrix::PortNumberText(*port);
    }
    return 0;
}
