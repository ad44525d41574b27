/*
 * Writes each input as the temporary init file and reads it back from the fuzz folder.
 */
#include "store/fuzz/fuzz_file.h"
#include "store/side_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& folder = podrix::fuzz::Folder();
    folder.Put(podrix::kTempInitFileName, data, size);
    podrix::ReadTempInitInfo(folder.Dir() + "/");
    return 0;
}
