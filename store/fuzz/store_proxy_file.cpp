#include "store/fuzz/fuzz_file.h"
#include "store/side_files.h"

// Marked passwords reach the decryption with a key made in the fuzz folder's config folder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = podrix::fuzz::Folder().Put(podrix::kProxyFileName, data, size);
    podrix::ProxySettings settings;
    podrix::ReadProxyFile(path, settings);
    return 0;
}
