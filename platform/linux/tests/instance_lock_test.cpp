#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/testing/temp_dir.h"
#include "platform/message_listener.h"
#include "platform/paths.h"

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

// Without XDG_RUNTIME_DIR the folder is one no other user can create first: not a fixed name in
// /tmp, but the system's runtime folder of this user or a folder in the user's own home.
TEST(RuntimeFolderTest, WithoutXdgRuntimeDirItIsAFolderOfTheUsersOwn) {
    TempDir home;
    ScopedEnv unset{"XDG_RUNTIME_DIR", nullptr};
    ScopedEnv cache{"XDG_CACHE_HOME", (home / "cache").c_str()};
    const std::string system = "/run/user/" + std::to_string(::getuid());
    struct stat st {};
    const bool systemFolder = ::lstat(system.c_str(), &st) == 0 && st.st_uid == ::getuid();
    const std::string expected = systemFolder ? system + "/podrix" : home / "cache/podrix-runtime";
    // Another user got to the old fixed name first: that changes nothing now.
    const std::string taken = "/tmp/podrix-" + std::to_string(::getuid());
    const bool madeTaken = ::geteuid() == 0 && ::mkdir(taken.c_str(), 0700) == 0;
    if (madeTaken) {
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }

    std::string problem;
    EXPECT_EQ(RuntimeDir(&problem), expected) << problem;
    InstanceLock lock("CPodrixApp");
    EXPECT_TRUE(lock.Acquired()) << lock.Problem();
    if (madeTaken) ::rmdir(taken.c_str());

    if (systemFolder || ::geteuid() != 0) return;
    // A folder at our name that someone else owns is refused, and the refusal says why.
    ScopedEnv otherCache{"XDG_CACHE_HOME", (home / "other").c_str()};
    const std::string foreign = home / "other/podrix-runtime";
    std::filesystem::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RuntimeDir(&problem), "");
    EXPECT_NE(problem.find("'" + foreign + "' belongs to user 65534"), std::string::npos)
        << problem;
    InstanceLock refused("CPodrixCOMApp");
    EXPECT_EQ(refused.state(), State::kUnavailable);
    EXPECT_NE(refused.Problem().find("belongs to user 65534"), std::string::npos);
}

TEST(RuntimeFolderTest, EachRefusalNamesItsCause) {
    TempDir base;
    ScopedEnv env{"XDG_RUNTIME_DIR", base.Path().c_str()};
    std::string problem;
    ASSERT_EQ(::mkdir((base / "podrix").c_str(), 0755), 0);
    EXPECT_EQ(RuntimeDir(&problem), "");
    EXPECT_NE(problem.find("is open to other users (mode 755)"), std::string::npos) << problem;
    ASSERT_EQ(::rmdir((base / "podrix").c_str()), 0);
    podrix::testing::WriteFile(base / "podrix", "");
    EXPECT_EQ(RuntimeDir(&problem), "");
    EXPECT_NE(problem.find("is not a folder"), std::string::npos) << problem;
}

// A runtime folder so deep that a socket's address cannot hold the path: said as such.
TEST(RuntimeFolderTest, SocketPathTooLongIsSaidAsSuch) {
    TempDir base;
    const std::string deep = base / std::string(100, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    ScopedEnv env{"XDG_RUNTIME_DIR", deep.c_str()};
    MessageListener::Failure failure;
    EXPECT_EQ(MessageListener::Listen("podrixCOM", &failure), nullptr);
    EXPECT_NE(failure.reason.find("longer than the system's limit of 107"), std::string::npos)
        << failure.reason;
    EXPECT_EQ(failure.reason.find("no usable runtime folder"), std::string::npos);
}

}  // namespace
}  // namespace podrix::platform
