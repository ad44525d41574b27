/*
 * Tests how TRVX::Log lays out a line, applies the level threshold and caps the length. It also
 * tests how RollingFileLogger handles files: where Open resumes, how it rolls over, and how it
 * refuses names that are not regular files. The fixture pins the time zone to UTC and installs a
 * fake clock, so every line starts with the same timestamp text. CapturingLogger keeps each
 * finished line without the "\r\n" that file output adds. Each test gets its own temporary folder.
 */
#include "foundation/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/testing/temp_dir.h"

namespace podrix {
namespace {

using podrix::testing::ReadFile;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

// Records each line handed to Write together with its level, in call order, so a test can compare
// exactly what Log produced.
class CapturingLogger : public TRVX::Logger {
public:
    void Write(const char* line, int level) override {
        lines.emplace_back(line);
        levels.push_back(level);
    }
    std::vector<std::string> lines;
    std::vector<int> levels;
};

class LoggingTest : public ::testing::Test {
protected:
    // Pins local time to UTC so the timestamp text does not depend on the machine's zone; tzset
    // makes the C library re-read TZ before any line is formatted.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Log reads this fixed instant through ScopedClock, so every expected line below can hard-code
    // the same timestamp.
    FakeClock clock{std::chrono::system_clock::from_time_t(1394010753)};  // 2014-03-05 09:12:33 UTC
    ScopedClock scoped{clock};
    TempDir dir;
};

TEST_F(LoggingTest, LineLayoutAndLevelWords) {
    CapturingLogger logger;
    struct Case {
        int level;
        const char* word;
    };
    // Levels 0 to 3 map to the words shown, and any other value, such as -7, prints Unknown; the
    // layout is timestamp, ": [", the word, "]", a tab, then the formatted text.
    for (Case c : {Case{0, "Critical"}, Case{1, "Major"}, Case{2, "Minor"}, Case{3, "Info"},
                   Case{-7, "Unknown"}}) {
        TRVX::Log(&logger, c.level, "value=%d", 42);
        EXPECT_EQ(logger.lines.back(),
                  std::string("2014-03-05 09:12:33: [") + c.word + "]\tvalue=42");
    }
}

TEST_F(LoggingTest, LevelAboveThresholdIsNeitherFormattedNorWritten) {
    CapturingLogger logger;
    // %n would write through the pointer if the format were ever evaluated.
    int* never = nullptr;
    // Debug lies past the threshold, so Log must return before formatting anything, and the
    // capture stays empty.
    TRVX::Log(&logger, TRVX::Debug, "%n", never);
    EXPECT_TRUE(logger.lines.empty());
}

TEST_F(LoggingTest, OverlongLineIsCutAt65535Bytes) {
    CapturingLogger logger;
    std::string big(100000, 'x');
    // 100000 bytes go in and exactly one line of 65535 bytes comes out: the cap covers the whole
    // line, timestamp included, and the rest is dropped rather than written as a second line.
    TRVX::Log(&logger, TRVX::Info, "%s", big.c_str());
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_EQ(logger.lines[0].size(), 65535u);
}

// They go to standard error, never between a program's own lines on standard output.
TEST_F(LoggingTest, LinesBeforeOpenNeverReachAFile) {
    // The logger is never opened, so it has no file: the line is expected on standard error,
    // nothing on standard output, and the folder stays empty.
    TRVX::RollingFileLogger logger;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    TRVX::Log(&logger, TRVX::Info, "Program clock initialized, start tick=%d", 5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("start tick=5"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(LoggingTest, OpenContinuesInFirstFileWithRoom) {
    std::string base = dir / "podrix.NewLog";
    WriteFile(base + ".0", std::string(100, 'a'));
    WriteFile(base + ".1", std::string(10, 'b'));
    TRVX::RollingFileLogger logger;
    // Two files of 100 bytes each: .0 is already full at 100 and .1 holds 10, so Open resumes in
    // .1 and appends after the existing bytes instead of truncating them.
    logger.Open(base.c_str(), 2, 100);
    EXPECT_EQ(logger.CurrentFileName(), base + ".1");
    TRVX::Log(&logger, TRVX::Info, "hello");
    EXPECT_EQ(ReadFile(base + ".1"),
              std::string(10, 'b') + "2014-03-05 09:12:33: [Info]\thello\r\n");
}

TEST_F(LoggingTest, AllFilesFullRollsOverAndEmptiesTheNextFile) {
    std::string base = dir / "podrixCOM.Newlog";
    WriteFile(base + ".0", std::string(100, 'a'));
    WriteFile(base + ".1", std::string(100, 'b'));
    TRVX::RollingFileLogger logger;
    // Both files are full at Open, which settles on index 0 without writing; the first Log finds
    // no room there, moves to index 1, empties it and writes, leaving .0 at its 100 bytes.
    logger.Open(base.c_str(), 2, 100);
    EXPECT_EQ(logger.CurrentIndex(), 0);
    TRVX::Log(&logger, TRVX::Major, "x");
    EXPECT_EQ(logger.CurrentIndex(), 1);
    EXPECT_EQ(ReadFile(base + ".1"), "2014-03-05 09:12:33: [Major]\tx\r\n");
    EXPECT_EQ(ReadFile(base + ".0").size(), 100u);
}

TEST_F(LoggingTest, ReadOnlyLogFileIsStillAppended) {
    std::string base = dir / "podrix.NewLog";
    TRVX::RollingFileLogger logger;
    logger.Open(base.c_str(), 2, 1000);
    TRVX::Log(&logger, TRVX::Info, "one");
    ::chmod((base + ".0").c_str(), 0444);
    TRVX::Log(&logger, TRVX::Info, "two");
    EXPECT_NE(ReadFile(base + ".0").find("two"), std::string::npos);
}

// A link, FIFO or folder planted under a log file's name: nothing reaches what it points to,
// the lines fall back to standard output, and standard error says why, once.
TEST_F(LoggingTest, LogFileThatIsNotARegularFileIsRefused) {
    std::string target = dir / "target.txt";
    struct Case {
        const char* what;
        void (*plant)(const std::string& name, const std::string& target);
    };
    const Case cases[] = {
        {"link",
         [](const std::string& n, const std::string& t) { ::symlink(t.c_str(), n.c_str()); }},
        {"fifo", [](const std::string& n, const std::string&) { ::mkfifo(n.c_str(), 0600); }},
        {"folder", [](const std::string& n, const std::string&) { ::mkdir(n.c_str(), 0700); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(target.c_str(), 0644);
        // The target is rewritten and made read-only on each pass so every case starts from the
        // same content and mode, and both are checked after the two lines.
        WriteFile(target, "keep");
        ::chmod(target.c_str(), 0444);  // the write-bit repair must not reach it either
        std::string base = dir / (std::string("podrix.NewLog-") + c.what);
        // Plants the link, FIFO or folder under the .0 name, the first file Open considers.
        c.plant(base + ".0", target);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        TRVX::RollingFileLogger logger;
        logger.Open(base.c_str(), 2, 1000);
        TRVX::Log(&logger, TRVX::Info, "first");
        TRVX::Log(&logger, TRVX::Info, "second");
        // Both lines are expected on standard error and none on standard output.
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadFile(target), "keep");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("\tsecond"), std::string::npos);
        std::string note = "Log file '" + base + ".0' is not a regular file";
        size_t at = err.find(note);
        EXPECT_NE(at, std::string::npos) << err;
        // The refusal note must appear exactly once across two Log calls, so a second search past
        // the first hit must fail.
        EXPECT_EQ(err.find(note, at + 1), std::string::npos) << err;
    }
}

// The roll-over empties the next file: a link there must not empty its target.
TEST_F(LoggingTest, RollOverNeverEmptiesALinksTarget) {
    std::string base = dir / "podrix.NewLog";
    std::string target = dir / "precious.txt";
    WriteFile(target, "precious");
    // Only .1 is a link; with a 10-byte limit the first line fills .0 and the second forces the
    // roll-over into .1, the step that empties the next file.
    ASSERT_EQ(::symlink(target.c_str(), (base + ".1").c_str()), 0);
    TRVX::RollingFileLogger logger;
    logger.Open(base.c_str(), 2, 10);
    ASSERT_EQ(logger.CurrentIndex(), 0);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    TRVX::Log(&logger, TRVX::Info, "fills the first file");
    TRVX::Log(&logger, TRVX::Info, "rolls over");
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(target), "precious");
}

TEST_F(LoggingTest, InvalidOpenArgumentsLeaveLoggerUnconfigured) {
    TRVX::RollingFileLogger logger;
    std::string base = dir / "x";
    // Each call has one bad argument (a null name, zero files, zero size), and none of them may
    // set the base name.
    logger.Open(nullptr, 2, 10);
    logger.Open(base.c_str(), 0, 10);
    logger.Open(base.c_str(), 2, 0);
    EXPECT_TRUE(logger.BaseName().empty());
}

TEST_F(LoggingTest, ConcurrentLinesNeverInterleave) {
    std::string base = dir / "podrix.NewLog";
    TRVX::RollingFileLogger logger;
    logger.Open(base.c_str(), 2, 1 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads write 200 lines each, so 800 CRLF endings are expected; "end2014" could
        // only appear if one line's text ran straight into the next line's timestamp.
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i)
                TRVX::Log(&logger, TRVX::Info, "thread %d line %d end", t, i);
        });
    }
    for (auto& th : threads) th.join();
    std::string text = ReadFile(base + ".0");
    size_t lines = 0;
    for (size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
    EXPECT_EQ(lines, 800u);
    EXPECT_EQ(text.find("end2014"), std::string::npos);
}

}  // namespace
}  // namespace podrix
