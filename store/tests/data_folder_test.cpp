/*
 * Tests the data-folder helpers against a temporary folder filled with reading files, side files,
 * bind-info files and look-alike names. ClearDataFolder must remove plain files except bind-info
 * ones, keep sub-folders and their contents, and stop at a file it cannot delete.
 * RemoveFilesBeforeToday must judge age against local midnight of the day given by the substituted
 * clock, in a fixed time zone. CurrentDataDir is checked against the XDG_DATA_HOME and HOME
 * environment variables, and the log lines each case leaves are checked too.
 */
#include "store/data_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "foundation/clock.h"
#include "foundation/testing/temp_dir.h"
#include "store/tests/log_capture.h"

namespace podrix {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Lists only the folder's direct entries, so files inside "sub" are counted separately.
std::set<std::string> Names(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Local time in a fixed zone for one scope.
class ScopedTimeZone {
public:
    // The TZ change takes effect only after tzset. The destructor restores the variable first and
    // then calls tzset again, so the earlier zone is back.
    explicit ScopedTimeZone(const char* zone) { m_env.emplace("TZ", zone), ::tzset(); }
    ~ScopedTimeZone() { m_env.reset(), ::tzset(); }

private:
    std::optional<ScopedEnv> m_env;
};

// One reading's files, bind-info files of two devices, and things that only look alike.
void FillFolder(const TempDir& dir) {
    // "BindInfo.dat" holds "BindInfo" only at its first character, and ".podrix-Ab12Cd" is a
    // hidden name. Both must be cleared like any other file.
    for (const char* name :
         {"QS530_In_20240305.dat", "A1_QS530_InitInfo_20240305091233.dat",
          "A1_QS530_DataDayInfo_20240305091233.dat", "A1_QS530_DataHourInfo_20240305091233.dat",
          "A1_QS530_PackageInfo_20240305091233.dat", "podrixComTempInitInfo.dat", "updateInfo.dat",
          ".podrix-Ab12Cd", "A1_QS530_BindInfo.dat", "B2_QS541_BindInfo.dat", "BindInfo.dat"}) {
        WriteFile(dir / name, "x");
    }
    std::filesystem::create_directory(dir.Path() / "sub");
    WriteFile(dir / "sub/A1_QS530_DataDayInfo_20240305091233.dat", "x");
}

TEST(DataFolder, ClearingKeepsBindInfoFilesAndSubFolders) {
    TempDir dir;
    FillFolder(dir);
    ASSERT_TRUE(ClearDataFolder(dir.Path().string() + "/"));
    // "BindInfo" counts only after the first character of the name.
    EXPECT_EQ(Names(dir.Path()),
              (std::set<std::string>{"A1_QS530_BindInfo.dat", "B2_QS541_BindInfo.dat", "sub"}));
    EXPECT_EQ(Names(dir.Path() / "sub").size(), 1u);
}

TEST(DataFolder, ClearingAnUnreadableFolderFails) {
    TempDir dir;
    LogCapture log;
    EXPECT_FALSE(ClearDataFolder(dir / "missing/"));
    EXPECT_FALSE(RemoveFilesBeforeToday(dir / "missing/"));
    EXPECT_TRUE(log.Contains("Cannot list the data folder '" + (dir / "missing/") + "'"));
}

// Makes one file undeletable: the immutable flag for root (whom permissions do not stop), a
// read-only folder for anyone else.
class Undeletable {
public:
    // For non-root users the name is ignored: folder mode 0500 takes away write permission, so no
    // entry in the folder can be removed. If neither way works, Ok() is false and the test is
    // skipped.
    Undeletable(const TempDir& dir, const std::string& name) : m_dir(dir.Path().string()) {
        if (::geteuid() != 0) {
            m_ok = ::chmod(m_dir.c_str(), 0500) == 0;
            return;
        }
        m_fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        m_ok = m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= FS_IMMUTABLE_FL, ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~Undeletable() {
        // m_fd is negative on the chmod path (or when root's open failed). Mode 0700 makes the
        // folder writable again so TempDir can remove it.
        if (m_fd < 0) {
            ::chmod(m_dir.c_str(), 0700);
            return;
        }
        int flags = 0;
        // The immutable flag is cleared before closing, or the temporary folder could not be
        // removed.
        if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(m_fd);
    }
    bool Ok() const { return m_ok; }

private:
    std::string m_dir;
    int m_fd = -1;
    bool m_ok = false;
};

TEST(DataFolder, ClearingStopsAtTheFirstFileThatCannotBeDeleted) {
    TempDir dir;
    LogCapture log;
    FillFolder(dir);
    bool cleared = true;
    {
        Undeletable stuck(dir, "QS530_In_20240305.dat");
        if (!stuck.Ok()) GTEST_SKIP() << "cannot make a file undeletable here";
        // The call runs inside the block while the file is stuck. The block's end undoes the lock
        // before the checks.
        cleared = ClearDataFolder(dir.Path().string() + "/");
    }
    EXPECT_FALSE(cleared);
    EXPECT_TRUE(log.Contains("clearing stops here")) << log.Text();
    EXPECT_TRUE(std::filesystem::exists(dir / "A1_QS530_BindInfo.dat"));
}

// The clock decides what "today" is; the files are made now, so with the clock at the real
// time nothing is older than today, and with the clock two days ahead everything is.
TEST(DataFolder, RemovesEveryFileCreatedBeforeTodaysLocalMidnight) {
    // A fixed zone makes local midnight the same on every machine.
    ScopedTimeZone zone("Asia/Shanghai");
    TempDir dir;
    FillFolder(dir);
    const std::set<std::string> all = Names(dir.Path());

    // With the clock at the real time, the files were made today, so none counts as older.
    FakeClock now(std::chrono::system_clock::now());
    {
        ScopedClock scoped(now);
        ASSERT_TRUE(RemoveFilesBeforeToday(dir.Path().string() + "/"));
        EXPECT_EQ(Names(dir.Path()), all);
    }
    // Two days ahead, local midnight of that "today" falls after every file was made. All files
    // go, bind-info ones included, unlike in ClearDataFolder.
    FakeClock later(std::chrono::system_clock::now() + std::chrono::hours(48));
    {
        ScopedClock scoped(later);
        ASSERT_TRUE(RemoveFilesBeforeToday(dir.Path().string() + "/"));
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"sub"})) << "bind-info files go too";
        EXPECT_EQ(Names(dir.Path() / "sub").size(), 1u);
    }
}

TEST(DataFolder, CurrentDataDirFollowsTheDataHome) {
    TempDir dir;
    LogCapture log;
    // The data folder is "Podrix/data/" under XDG_DATA_HOME, with a trailing "/".
    ScopedEnv home("XDG_DATA_HOME", dir.Path().c_str());
    EXPECT_EQ(CurrentDataDir(), dir.Path().string() + "/Podrix/data/");
    EXPECT_TRUE(log.Contains("DataFile Path [" + dir.Path().string() + "/Podrix/data/]"));

    // With both XDG_DATA_HOME and HOME unset, no data folder can be found, and the failure is
    // logged.
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(CurrentDataDir(), std::nullopt);
    EXPECT_TRUE(log.Contains("Can't Open Application Data\xCE\xC4\xBC\xFE\xBC\xD0")) << "GBK text";
}

}  // namespace
}  // namespace podrix
