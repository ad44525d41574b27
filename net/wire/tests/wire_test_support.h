// Shared by the wire tests: settings isolated from the developer's config file, UTF-8 literals
// as UTF-16, and fixture files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/codepage.h"
#include "foundation/settings.h"
#include "foundation/testing/temp_dir.h"

namespace podrix::testing {

inline std::u16string U(std::string_view utf8) {
    return Utf8ToWide(utf8);
}
inline std::string U8(std::u16string_view wide) {
    return WideToUtf8(wide);
}

// A response fixture, stored in UTF-8 as the SOAP layer hands it over, as UTF-16.
inline std::u16string Fixture(const std::string& name) {
    return U(ReadFile(std::string(PODRIX_TEST_DATA) + "/" + name));
}

// Every test program of this library runs with the built-in setting defaults only.
class IsolatedSettings : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("PODRIX_CONFIG", "/nonexistent/podrix-wire-tests.conf", 1);
        for (const char* name : {"PODRIX_CODE_PAGE", "PODRIX_AES_IV", "PODRIX_SUPPORT_TELEPHONE"})
            ::unsetenv(name);
        ReloadSettingsFile();
    }
};

}  // namespace podrix::testing
