/*
 * Registers IsolatedSettings globally, so tests use only default settings.
 */
#include "net/wire/tests/wire_test_support.h"

namespace {
[[maybe_unused]] ::testing::Environment* const g_settings =
    ::testing::AddGlobalTestEnvironment(new podrix::testing::IsolatedSettings);
}  // namespace
