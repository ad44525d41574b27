/*
 * Checks how RetrySchedule reads its setting. It takes whole seconds from 1 to 86400, separated by
 * commas, with spaces allowed. An empty or blank text, or a lone "0", gives no pauses, which turns
 * the schedule off. Any bad entry brings back the built-in 10,30,60,300. Attempts past the end of
 * the list reuse its last pause.
 */
#include "client/network_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace podrix {
namespace {

TEST(RetrySchedule, PausesOfTheSetting) {
    const std::vector<int> byDefault = {10, 30, 60, 300};
    struct Case {
        const char* text;
        std::vector<int> pauses;
    } cases[] = {
        {"10,30,60,300", byDefault},
        {"1,1,2", {1, 1, 2}},
        {" 5 , 7 ", {5, 7}},
        {"86400", {86400}},
        {"", {}},
        {"  ", {}},
        {"0", {}},
        // Not a list of seconds: the built-in pauses, never none and never a busy loop.
        {"10,x", byDefault},
        {"10,,30", byDefault},
        {"0,10", byDefault},
        {"-5", byDefault},
        {"86401", byDefault},
        {"99999999999", byDefault},
        {"1.5", byDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const RetrySchedule schedule = RetrySchedule::FromText(c.text);
        EXPECT_EQ(schedule.Pauses(), c.pauses);
        // Enabled must match having at least one pause, so "0" and "" turn the tries off.
        EXPECT_EQ(schedule.Enabled(), !c.pauses.empty());
    }
}

TEST(RetrySchedule, TheLastPauseRepeats) {
    const RetrySchedule schedule = RetrySchedule::FromText("10,30,60,300");
    std::vector<int> pauses;
    // Attempts count from 1; attempts 5 to 7 run past the four pauses and keep 300.
    for (int attempt = 1; attempt <= 7; ++attempt) pauses.push_back(schedule.PauseSeconds(attempt));
    EXPECT_EQ(pauses, (std::vector<int>{10, 30, 60, 300, 300, 300, 300}));
    EXPECT_EQ(RetrySchedule().PauseSeconds(1), 0);
}

}  // namespace
}  // namespace podrix
