/*
 * Checks that SIGTERM and SIGINT become a pending request seen through the event source, that only
 * one catcher exists at a time, and that several signals are taken as a single request.
 */
#include "platform/termination_requests.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>

namespace podrix::platform {
namespace {

// A zero timeout makes this report only readiness that is already there; it never blocks.
bool IsReady(EventSource source) {
    pollfd p{static_cast<int>(source.native), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(TerminationRequestsTest, SignalsBecomeRequestsTakenOnce) {
    std::unique_ptr<TerminationRequests> requests = TerminationRequests::Catch();
    ASSERT_TRUE(requests);
    EXPECT_FALSE(TerminationRequests::Catch()) << "the requests are the process's: one catcher";
    ASSERT_TRUE(requests->Ready().IsValid());
    EXPECT_FALSE(IsReady(requests->Ready()));
    EXPECT_FALSE(requests->Take());

    // Both signals arrive before any Take, yet one Take clears them: the second Take below finds
    // nothing.
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_TRUE(IsReady(requests->Ready()));
    EXPECT_TRUE(requests->Take());
    EXPECT_FALSE(IsReady(requests->Ready()));
    EXPECT_FALSE(requests->Take());

    requests.reset();
    EXPECT_TRUE(TerminationRequests::Catch()) << "catching again once the first is gone";
}

}  // namespace
}  // namespace podrix::platform
