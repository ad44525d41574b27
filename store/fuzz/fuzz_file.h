// Shared by the store's fuzz targets: each input becomes the content of one file in a private
// temporary folder, which the reader under test then reads. Logging is switched off so the
// readers' complaints about the input do not drown the fuzzer's output.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/logging.h"

namespace podrix::fuzz {

class FuzzFolder {
public:
    FuzzFolder() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "podrix-fuzz-XXXXXX").string();
        m_dir = ::mkdtemp(templ.data());
        ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        CPodrixLogger::Instance()->m_level = -1;
    }
    ~FuzzFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    const std::string& Dir() const { return m_dir; }

    // Writes the input to `name` in the folder and returns its full path.
    std::string Put(const std::string& name, const uint8_t* data, size_t size) const {
        std::string path = m_dir + "/" + name;
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            if (size > 0) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        return path;
    }

private:
    std::string m_dir;
};

inline const FuzzFolder& Folder() {
    static const FuzzFolder folder;
    return folder;
}

}  // namespace podrix::fuzz
