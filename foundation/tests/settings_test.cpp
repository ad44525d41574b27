/*
 * Checks where a Setting finds its value: first a PODRIX_-prefixed environment variable, then the
 * file named by PODRIX_CONFIG as read by ReloadSettingsFile, then the built-in default. File
 * values are trimmed, and IntValue keeps the default when the text is not a number.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include "foundation/testing/temp_dir.h"

namespace podrix {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;

TEST(SettingsTest, EnvironmentOverridesFileOverridesDefault) {
    constexpr Setting kProbe{"TEST_PROBE", "built-in"};
    constexpr Setting kNumber{"TEST_NUMBER", "60"};
    TempDir dir;
    podrix::testing::WriteFile(dir / "podrix.conf",
                               "# comment\nTEST_PROBE = from file \nTEST_NUMBER=abc\n");
    ScopedEnv config("PODRIX_CONFIG", (dir / "podrix.conf").c_str());
    ReloadSettingsFile();
    EXPECT_EQ(kProbe.Value(), "from file");
    EXPECT_EQ(kNumber.IntValue(), 60);  // not a number: the default holds
    {
        ScopedEnv env("PODRIX_TEST_PROBE", "from env");
        EXPECT_EQ(kProbe.Value(), "from env");
    }
    // Once reloaded from a missing file, only built-in defaults remain.
    ScopedEnv noConfig("PODRIX_CONFIG", (dir / "missing.conf").c_str());
    ReloadSettingsFile();
    EXPECT_EQ(kProbe.Value(), "built-in");
}

}  // namespace
}  // namespace podrix
