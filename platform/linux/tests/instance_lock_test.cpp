#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/testing/temp_dir.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using State = InstanceLock::State;

class InstanceLockTest : public ::testing::Test {
protected:
    TempDir runtime;
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.Path().c_str()};
};

TEST_F(InstanceLockTest, SecondHolderIsTurnedAwayUntilTheFirstReleases) {
    auto first = std::make_unique<InstanceLock>("CPodrixApp");
    EXPECT_EQ(first->state(), State::kAcquired);
    EXPECT_EQ(InstanceLock("CPodrixApp").state(), State::kHeldElsewhere);
    EXPECT_TRUE(InstanceLock("CPodrixCOMApp").Acquired()) << "names are independent";
    first.reset();
    EXPECT_TRUE(InstanceLock("CPodrixApp").Acquired());
}

TEST_F(InstanceLockTest, LockOfAKilledProcessIsFreeAgain) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock("CPodrixCOMApp");
        char state = lock.Acquired() ? 'A' : 'N';
        ssize_t ignored = ::write(ready[1], &state, 1);
        (void)ignored;
        ::pause();  // until killed
        ::_exit(0);
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'A');
    EXPECT_EQ(InstanceLock("CPodrixCOMApp").state(), State::kHeldElsewhere);

    ::kill(child, SIGKILL);  // a crash: nothing is cleaned up
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(InstanceLock("CPodrixCOMApp").Acquired());
}

TEST_F(InstanceLockTest, UnsafeRuntimeFolderMakesTheLockUnavailable) {
    ASSERT_EQ(::mkdir((runtime / "podrix").c_str(), 0755), 0);  // others could enter it
    EXPECT_EQ(InstanceLock("CPodrixApp").state(), State::kUnavailable);
}

}  // namespace
}  // namespace podrix::platform
