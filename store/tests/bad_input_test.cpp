// Broken files and hostile texts: each case leaves a log line that says what was wrong, and
// nothing else breaks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"
#include "store/device_files.h"
#include "store/tests/log_capture.h"

namespace podrix {
namespace {

using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Three well-formed day lines of eight fields, each ending in CR LF. The cases splice damage
// between or after them, so a refusal can only come from the damaged line.
const std::string kDay1 = "20240303,8012,5600,75,320.500000,12.250000,4.100000,101\r\n";
const std::string kDay2 = "20240304,10234,7100,92,410.125000,15.000000,5.500000,102\r\n";
const std::string kDay3 = "20240305,3050,2100,30,120.000000,4.500000,1.250000,103\r\n";

// Counts every entry below `dir`, recursing into sub-folders and counting folders too. The writer
// tests use it to show that no stray or temporary file was left behind.
size_t FileCount(const std::filesystem::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::recursive_directory_iterator(dir)) ++n;
    return n;
}

// A day or hour file is written whole by the reader: a line that cannot be read back, a field
// that is not a number, a value no pedometer records or a last line without its line end (a file
// cut short) means the file is damaged. Such a file is a failed reading, never a part of one.
TEST(BadInput, DayAndHourFilesWithADamagedLineAreRefusedWhole) {
    // A line of exactly 2047 characters is still read; one more character makes it unusable.
    std::string longest = "20240304,1,2,3,4.0,5.0,6.0,";
    // The prefix "20240304,1,2,3,4.0,5.0,6.0," is 27 characters, so 2047 - 27 - 1 = 2019 spaces
    // plus "7" make the eighth field. The "longest line" case expects this blank-padded field to
    // be read.
    longest += std::string(2047 - longest.size() - 1, ' ') + "7";
    ASSERT_EQ(longest.size(), 2047u);
    // `days` is how many day entries the record must hold after the call, `ok` the expected
    // result, and `logged` a log text that must appear, with its single '%' replaced by the file's
    // path, or null when the log is not checked.
    struct Case {
        const char* name;
        std::string content;
        size_t days;  // 0 for a refused file
        bool ok;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"seven fields", kDay1 + kDay2 + kDay3 + "20240306,1,2,3,4,5,6\r\n" + kDay1, 0, false,
         "Line 4 of '%' has 7 fields, 8 needed; the file is damaged"},
        {"empty line", kDay1 + "\r\n" + kDay2, 0, false, "Line 2 of '%' has 1 fields, 8 needed"},
        {"longest line", kDay1 + longest + "\r\n" + kDay3, 3, true, nullptr},
        {"line too long", kDay1 + longest + "9\r\n" + kDay3, 0, false,
         "Line 2 of '%' is longer than 2047 characters; the file is damaged"},
        {"binary junk", kDay1 + std::string("2024\0\x01\xff,1,2,3,4,5,6,7\r\n", 23) + kDay3, 0,
         false, "Line 2 of '%' holds control characters or binary data"},
        {"junk without line ends", std::string(100000, '\x07'), 0, false,
         "Line 1 of '%' is longer"},
        {"LF only", "20240303,1,2,3,4,5,6,7\n20240304,1,2,3,4,5,6,7\n", 2, true, nullptr},
        {"cut in the last line", kDay1 + kDay2 + "20240305,3050,2100,30,120.000000,4.5", 0, false,
         "Line 3 of '%' has no line end"},
        {"cut after a field", kDay1 + "20240304,10234,7100,92,410.125000,15.000000,5.500000,", 0,
         false, "Line 2 of '%' has no line end"},
        {"packet not a number", kDay1 + "20240304,10234,7100,92,410.1,15.0,5.5,\r\n", 0, false,
         "Field 7 of line 2 in '%' is not a whole number []"},
        {"negative steps", kDay1 + "20240304,-5,7100,92,410.1,15.0,5.5,102\r\n", 0, false,
         "Field 1 of line 2 in '%' is impossible [-5]"},
        {"no such date", kDay1 + "20241341,5,7100,92,410.1,15.0,5.5,102\r\n", 0, false,
         "Field 0 of line 2 in '%' is impossible [20241341]"},
        {"negative calories", kDay1 + "20240304,5,7100,92,-410.1,15.0,5.5,102\r\n", 0, false,
         "Field 4 of line 2 in '%' is impossible"},
    };
    // Each case gets its own folder and log capture, so a message left by one case cannot satisfy
    // the check of another.
    for (const Case& c : cases) {
        TempDir dir;
        LogCapture log;
        std::string path = dir / "day.dat";
        WriteFile(path, c.content);
        DeviceRecord record;
        EXPECT_EQ(GetPedDayInfoList(path, record), c.ok) << c.name;
        EXPECT_EQ(record.m_DayList.size(), c.days) << c.name;
        if (c.logged != nullptr) {
            std::string expected = c.logged;
            // Only the first '%' is replaced; every logged text in the table holds exactly one.
            expected.replace(expected.find('%'), 1, path);
            EXPECT_TRUE(log.Contains(expected)) << c.name << "\n" << log.Text();
        }
    }

    // Hour lines have six fields. Every file meant to be accepted holds two lines, so the size
    // check can tell an accepted file (two entries) from a refused one (none).
    struct HourCase {
        const char* name;
        std::string content;
        bool ok;
    };
    // "hour 24" is refused because the key's last two digits must be an hour from 00 to 23. "key
    // of nine digits" shows that the key must have ten digits.
    const std::vector<HourCase> hourCases = {
        {"whole", "2024030408,500,350,5,12,2001\r\n2024030409,1,2,3,4,2002\r\n", true},
        {"five fields", "2024030408,500,350,5,12,2001\r\n2024030409,1,2,3,4\r\n", false},
        {"cut short", "2024030408,500,350,5,12,2001\r\n2024030409,1,2,3,4,20", false},
        {"hour 24", "2024030424,500,350,5,12,2001\r\n", false},
        {"key of nine digits", "202403040,500,350,5,12,2001\r\n", false},
        {"negative packet", "2024030408,500,350,5,12,-1\r\n", false},
        {"garbled value", "2024030408,5x0,350,5,12,2001\r\n", false},
    };
    for (const HourCase& c : hourCases) {
        TempDir dir;
        std::string path = dir / "hour.dat";
        WriteFile(path, c.content);
        DeviceRecord record;
        // No log capture here: only the result and the emptiness of the hour list are checked for
        // these cases.
        EXPECT_EQ(GetPedHourInfoList(path, record), c.ok) << c.name;
        EXPECT_EQ(record.m_HourList.size(), c.ok ? 2u : 0u) << c.name;
    }
}

TEST(BadInput, FieldsThatAreNotNumbersFailTheFileAndAreLogged) {
    TempDir dir;
    LogCapture log;
    std::string path = dir / "day.dat";
    // The line packs many non-numeric forms (letters, trailing junk, a leading space, overflow,
    // nan). Only the message for field 1, the first of them, is checked.
    WriteFile(path, "20240303,abc,12abc, 7,x.5,1e999,nan,99999999999\r\n");
    DeviceRecord record;
    EXPECT_FALSE(GetPedDayInfoList(path, record));
    EXPECT_TRUE(record.m_DayList.empty());
    std::string text = log.Text();
    EXPECT_NE(text.find("Field 1 of line 1 in '" + path + "' is not a whole number [abc]"),
              std::string::npos)
        << text;
}

// A connect-info file is one line: model, serial, port and time stamp. `entry` says whether the
// list must gain one entry.
TEST(BadInput, ConnectInfoLines) {
    struct Case {
        const char* name;
        std::string content;
        bool entry;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"lower-case model", "qs530,SER1,7,20240305091233\r\n", true, nullptr},
        {"unknown model gives code 0", "QS999,SER1,7,20240305091233\r\n", true, nullptr},
        {"three fields", "QS530,SER1,7\r\n", false,
         "has 3 fields, 4 needed; no connect entry made"},
        {"empty file", "", false, "is empty; no connect entry made"},
        {"serial climbs out", "QS530,../../etc/x,7,20240305091233\r\n", false,
         "cannot name a data file"},
        {"serial with separator", "QS530,a/b,7,20240305091233\r\n", false,
         "holds a path separator"},
        {"empty serial", "QS530,,7,20240305091233\r\n", false, "(empty)"},
        {"serial of 25 characters", "QS530," + std::string(25, 'S') + ",7,20240305091233\r\n",
         false, "longer than 24 characters"},
        {"time stamp climbs out", "QS530,SER1,7,../../x\r\n", false, "cannot name a data file"},
        {"binary junk", std::string("QS530,SER\0,7,20240305091233\r\n", 29), false, "binary data"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        LogCapture log;
        std::string path = dir / "QS530_In_20240305.dat";
        WriteFile(path, c.content);
        std::vector<DeviceConnectInfo> list;
        // The call returns true for every case, even an empty file or a refused serial. An
        // unusable line is logged and yields no entry instead of failing the read.
        EXPECT_TRUE(GetDeviceConnectInfo(path, list)) << c.name;
        EXPECT_EQ(list.size(), c.entry ? 1u : 0u) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name << "\n" << log.Text();
        }
    }
    TempDir dir;
    std::vector<DeviceConnectInfo> list;
    // Shows that the lower-case "qs530" maps to type code 2, the same code the writers turn back
    // into "QS530" in the file names further down.
    WriteFile(dir / "c.dat", "qs530,SER1,7,20240305091233\r\n");
    ASSERT_TRUE(GetDeviceConnectInfo(dir / "c.dat", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_TypeCode, 2);
    EXPECT_EQ(list[0].m_DeviceSerial, "SER1");
    EXPECT_EQ(list[0].m_Port, 7);
    EXPECT_EQ(list[0].m_TimeStamp, "20240305091233");
}

TEST(BadInput, InitInfoNeedsUsableLinesAndAKnownModel) {
    TempDir dir;
    LogCapture log;
    std::string path = dir / "init.dat";
    for (const std::string& damaged :
         {std::string("70,60,10000,2024/03/05 09:12:30\r\n71,61\r\n"),
          "70,60,10000,2024/03/05 09:12:30\r\n" + std::string(3000, '9') + "\r\n",
          std::string("7x,60,10000,2024/03/05 09:12:30\r\n"),
          std::string("70,-60,10000,2024/03/05 09:12:30\r\n"),
          std::string("70,60,10000,2024/03/05 09:1")}) {
        WriteFile(path, damaged);
        DeviceRecord record;
        // A known type code is set, so each failure here comes from the damaged content alone. The
        // default record further down shows what a type code of 0 does.
        record.m_TypeCode = 5;
        EXPECT_FALSE(GetPedInitInfoList(path, record)) << damaged;
    }
    EXPECT_TRUE(log.Contains("has 2 fields, 4 needed; the file is damaged"));

    WriteFile(path, "70,60,10000,2024/03/05 09:12:30\r\n72,62,8000,2024/03/06 10:00:00\r\n");
    DeviceRecord record;
    record.m_TypeCode = 5;
    ASSERT_TRUE(GetPedInitInfoList(path, record));
    // Both lines are good, and the values of the second one remain.
    EXPECT_EQ(record.m_InitInfo.m_Stride, 72) << "each line overwrites the one before";
    EXPECT_EQ(record.m_InitInfo.m_InitDateTime, "2024/03/06 10:00:00");

    // With the default type code 0, the call still returns true, but the init info is left unset:
    // stride 0 and the kUnparsedDate date, with the unknown model logged.
    DeviceRecord unknown;
    ASSERT_TRUE(GetPedInitInfoList(path, unknown));
    EXPECT_EQ(unknown.m_InitInfo.m_Stride, 0);
    EXPECT_EQ(unknown.m_InitInfo.m_InitDateTime, kUnparsedDate);
    EXPECT_TRUE(log.Contains("model type code 0 is not a known model"));
}

// A package line is last day ID, last hour ID and upload date. `lastDay` -1 is the value a refused
// file leaves in the record.
TEST(BadInput, PackageLineNeedsThreeFields) {
    struct Case {
        std::string content;
        bool ok;
        int lastDay;
    };
    for (const Case& c :
         {Case{"12,345,2013/07/18\r\n", true, 12}, Case{"12,345\r\n", false, -1},
          Case{"", false, -1}, Case{std::string("12,3\0,x\r\n", 9), false, -1},
          Case{"x,345,2013/07/18\r\n", false, -1}, Case{"12,345,2013/0", false, -1}}) {
        TempDir dir;
        WriteFile(dir / "p.dat", c.content);
        DeviceRecord record;
        EXPECT_EQ(GetPackageInfoList(dir / "p.dat", record), c.ok) << c.content;
        EXPECT_EQ(record.m_LastDayID, c.lastDay) << c.content;
        if (c.ok && c.lastDay == 12) {
            EXPECT_EQ(record.m_LastHourID, 345);
            EXPECT_EQ(record.m_LastUploadDate, "2013/07/18");
        }
    }
}

// The paths are a missing file, a folder and a FIFO with no writer. A blocking open of that FIFO
// would hang, so each reader must refuse it and log the open failure.
TEST(BadInput, MissingFilesAndNonFilesAreLoggedAndReadAsFailures) {
    TempDir dir;
    LogCapture log;
    std::filesystem::create_directory(dir.Path() / "folder.dat");
    std::string fifo = dir / "fifo.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir / "missing.dat", dir / "folder.dat", fifo}) {
        DeviceRecord record;
        std::vector<DeviceConnectInfo> list;
        EXPECT_FALSE(GetDeviceConnectInfo(path, list));
        EXPECT_FALSE(GetPedInitInfoList(path, record));
        EXPECT_FALSE(GetPedDayInfoList(path, record));
        EXPECT_FALSE(GetPedHourInfoList(path, record));
        EXPECT_FALSE(GetPackageInfoList(path, record));
        EXPECT_TRUE(log.Contains("Failed to open file '" + path + "' for reading")) << path;
    }
}

// Serials and model texts come from the device: nothing they hold may create a file outside
// the data folder or split a line.
TEST(BadInput, WritersRefuseUnsafeNamePartsAndFields) {
    // `typeCode` picks the model text used in the file names, and `logged` is the refusal message
    // that must appear.
    struct Case {
        const char* name;
        std::string serial;
        int typeCode;
        std::string timeStamp;
        const char* logged;
    };
    const std::string t = "20240305091233";
    // Serials are refused when they are empty, longer than 24 characters, or hold a path
    // separator, "..", a comma or a control character. Control characters are logged escaped, e.g.
    // CR LF as \x0D\x0A. Type codes 0 and 7 and any time stamp that is not 14 digits are refused
    // too.
    const std::vector<Case> cases = {
        {"empty serial", "", 2, t, "Device serial [] refused: empty"},
        {"25 characters", std::string(25, 'A'), 2, t, "refused: longer than 24 characters"},
        {"climbs out", "../../../tmp/evil", 2, t, "refused: holds a path separator"},
        {"dots", "..", 2, t, "refused: holds \"..\""},
        {"backslash", "a\\b", 2, t, "refused: holds a path separator"},
        {"comma", "A1,B2", 2, t, "Device serial [A1,B2] refused: holds a comma"},
        {"line end", "A1\r\nB2", 2, t,
         "Device serial [A1\\x0D\\x0AB2] refused: holds a control character"},
        {"NUL", std::string("A1\0B2", 5), 2, t, "refused: holds a control character"},
        {"unknown model", "A1B2", 0, t, "Model type code 0 is not a known model"},
        {"model past the table", "A1B2", 7, t, "Model type code 7 is not a known model"},
        {"short time stamp", "A1B2", 2, "2024030509123", "not 14 digits"},
        {"time stamp climbs out", "A1B2", 2, "../../20240305", "not 14 digits"},
    };
    // The data folder is a sub-folder of a fresh root, so a name that climbs out with ".." would
    // land beside it and raise the count.
    for (const Case& c : cases) {
        TempDir root;
        std::filesystem::create_directory(root.Path() / "data");
        LogCapture log;
        ReadingFiles r;
        r.m_dataDir = root / "data/";
        r.m_serial = c.serial;
        r.m_typeCode = c.typeCode;
        r.m_timeStamp = c.timeStamp;
        // All five writers build their names from the same serial, type code and time stamp, so
        // each must refuse the same bad parts.
        EXPECT_FALSE(WriteDeviceConnectInfo(r, 5)) << c.name;
        EXPECT_FALSE(WritePedInitInfo(r, PedInitInfo{})) << c.name;
        EXPECT_FALSE(WriteQS510DayInfo(r, {})) << c.name;
        EXPECT_FALSE(WriteQS510HourInfo(r, {})) << c.name;
        EXPECT_FALSE(WritePackageInfo(r, PackageInfo{})) << c.name;
        EXPECT_EQ(FileCount(root.Path()), 1u) << c.name << ": only the empty data folder may exist";
        EXPECT_TRUE(log.Contains(c.logged)) << c.name << "\n" << log.Text();
    }
}

// A comma or line end inside a text field would split a line of the written file, so each writer
// refuses such a field.
TEST(BadInput, WritersRefuseTextFieldsThatBreakTheLine) {
    TempDir dir;
    LogCapture log;
    ReadingFiles r;
    r.m_dataDir = dir.Path().string() + "/";
    r.m_serial = "A1B2";
    r.m_typeCode = 1;
    r.m_timeStamp = "20240305091233";
    PedDayInfo day;
    day.m_Time = "2024,0305";
    PedHourInfo hour;
    hour.m_HourKey = "2024030509\n";
    PedInitInfo init;
    init.m_InitDateTime = "2024/03/05,09:12:30";
    PackageInfo package;
    package.m_LastUploadDate = "2024/03/05\r\n1,2,3";
    // The first day entry is a default one, and the refusal comes from the second.
    EXPECT_FALSE(WriteQS510DayInfo(r, {PedDayInfo{}, day}));
    EXPECT_FALSE(WriteQS510HourInfo(r, {hour}));
    EXPECT_FALSE(WritePedInitInfo(r, init));
    EXPECT_FALSE(WritePackageInfo(r, package));
    // The folder stays empty: no data file and no temporary file remain from any of the four
    // refused writes.
    EXPECT_EQ(FileCount(dir.Path()), 0u);
    EXPECT_TRUE(log.Contains("Day date [2024,0305] refused: holds a comma"));
    EXPECT_TRUE(log.Contains("Hour key [2024030509\\x0A] refused: holds a control character"));
}

// A write that fails half-way (a full disk) reports false and leaves the earlier complete file,
// never a part of the new one, under the file's name.
TEST(BadInput, WriteThatFailsHalfWayLeavesNoPartialFile) {
    // A first, small write makes a complete hour file, which the failing write below must leave
    // untouched.
    TempDir dir;
    LogCapture log;
    ReadingFiles r;
    r.m_dataDir = dir.Path().string() + "/";
    r.m_serial = "A1B2";
    r.m_typeCode = 2;
    r.m_timeStamp = "20240305091233";
    std::vector<PedHourInfo> hours(1);
    hours[0].m_HourKey = "2024030509";
    ASSERT_TRUE(WriteQS510HourInfo(r, hours));
    std::string path = dir / "A1B2_QS530_DataHourInfo_20240305091233.dat";
    const std::string before = ReadFile(path);

    hours.resize(500, hours[0]);  // about 12 KB, past the limit below
    struct rlimit saved {};
    // RLIMIT_FSIZE limits how large a file this process may write. With SIGXFSZ ignored, a write
    // past 4096 bytes fails with EFBIG ("File too large") instead of killing the process.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the signal handler are put back right after the call, so the test's own reads
    // and writes below run without them.
    bool written = WriteQS510HourInfo(r, hours);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    // The old content survives because the data goes first to a temporary file that takes the real
    // name by rename, as the logged "write" and "rename" steps show.
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FileCount(dir.Path()), 1u) << "the temporary file is removed";
    EXPECT_TRUE(log.Contains("Failed to write file '" + path + "' (write: File too large)"))
        << log.Text();

    // A folder in the way of the rename: same promise.
    std::filesystem::create_directory(dir.Path() / "A1B2_QS530_DataDayInfo_20240305091233.dat");
    // A folder holding the day file's name makes the final rename fail. The count of 2 is the
    // earlier hour file plus that folder, with no temporary file left.
    EXPECT_FALSE(WriteQS510DayInfo(r, {}));
    EXPECT_EQ(FileCount(dir.Path()), 2u);
    EXPECT_TRUE(log.Contains("(rename: Is a directory)"));

    // The copy points at a data folder that does not exist. The expected log shows an open for
    // reading of the connect-info path, named from the model text, "_In_" and the first eight
    // digits of the time stamp.
    EXPECT_FALSE(WriteDeviceConnectInfo(
        [&] {
            ReadingFiles gone = r;
            gone.m_dataDir = dir / "missing/";
            return gone;
        }(),
        5));
    EXPECT_TRUE(log.Contains("Failed to open file '" + (dir / "missing/QS530_In_20240305.dat") +
                             "' for reading"));
}

}  // namespace
}  // namespace podrix
