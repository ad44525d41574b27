/*
 * Tests the text and time helpers with the code page forced to GBK by the fixture, so every byte
 * expectation holds whatever the machine is set to. The buffer tests prefill a marker value to
 * catch writes past the given size, and the timestamp test swaps in a fake clock and a fixed zone.
 */
#include "foundation/env_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/testing/temp_dir.h"

namespace podrix {
namespace {

using podrix::testing::ScopedEnv;
using Pieces = std::vector<std::string>;

class EnvUtilsTest : public ::testing::Test {
protected:
    // Each test gets GBK, and ScopedEnv restores the previous value afterwards.
    ScopedEnv codePage{"PODRIX_CODE_PAGE", "GBK"};
};

TEST_F(EnvUtilsTest, WideToAnsiFillsAtMostTheBufferWithWholeCharacters) {
    struct Case {
        std::u16string wide;
        std::size_t size;
        std::string expected;
    };
    // The size counts the terminator: with 4 bytes, 3 are left for text, and since each Chinese
    // character takes 2 bytes only one fits.
    const Case cases[] = {
        {u"中文", 5, "\xD6\xD0\xCE\xC4"},  // exactly fits with its terminator
        {u"中文", 4, "\xD6\xD0"},          // never half of 文
        {u"a中", 3, "a"},
        {u"abc", 1, ""},
        {u"a\u0E01", 16, "a?"},  // Thai has no GBK form
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(WideToAnsi(buffer, c.wide, c.size), buffer);
        EXPECT_EQ(std::string(buffer), c.expected) << "size " << c.size;
        // The marker just past the size proves nothing beyond the limit was touched, the
        // terminator included.
        EXPECT_EQ(buffer[c.size], 'X') << "wrote past the given size " << c.size;
    }
}

TEST_F(EnvUtilsTest, AnsiToWideTerminatesAndKeepsSurrogatePairsWhole) {
    char16_t buffer[8];
    std::memset(buffer, 0x55, sizeof buffer);
    // Size 3 leaves room for two characters and the terminator; buffer[3] still holding the marker
    // shows the write stopped there.
    EXPECT_EQ(std::u16string(AnsiToWide(buffer, 3, "abcd")), u"ab");
    EXPECT_EQ(buffer[3], 0x5555);
    EXPECT_EQ(std::u16string(AnsiToWide(buffer, 8, "\xD6\xD0\xCE\xC4")), u"中文");
    EXPECT_EQ(std::u16string(AnsiToWide(buffer, 8, "a\x81")), u"a\uFFFD");

    ScopedEnv utf8{"PODRIX_CODE_PAGE", "UTF-8"};
    // Under UTF-8 the emoji needs two UTF-16 units; size 3 has one unit to spare after "a" and the
    // terminator, so the whole pair is left out, while size 4 holds it.
    EXPECT_EQ(std::u16string(AnsiToWide(buffer, 3, "a\U0001F6B6")), u"a");
    EXPECT_EQ(std::u16string(AnsiToWide(buffer, 4, "a\U0001F6B6")), u"a\U0001F6B6");
}

TEST_F(EnvUtilsTest, WideToAnsiStringStopsAt1023BytesOnACharacterBoundary) {
    // 1023 bytes of text plus a terminator fill 1024; each Chinese character takes two bytes, so
    // 511 fit in 1022 and a 512th would pass the limit.
    EXPECT_EQ(WideToAnsiString(std::u16string(1100, u'a')).size(), 1023u);
    std::string chinese = WideToAnsiString(std::u16string(600, u'中'));
    EXPECT_EQ(chinese.size(), 1022u);
    EXPECT_EQ(chinese.substr(1020), "\xD6\xD0");
    EXPECT_EQ(WideToAnsiString(u"Podrix网"), "Podrix\xCD\xF8");
}

TEST_F(EnvUtilsTest, TimeStamp14IsTheLocalTimeAsFourteenDigits) {
    {
        // CST-8 is a POSIX TZ string for eight hours east of UTC, so 09:12:33 UTC reads 17:12:33;
        // tzset makes the C library take the zone, and it is called again after the scope to go
        // back.
        ScopedEnv tz{"TZ", "CST-8"};  // China time, needs no zone files
        ::tzset();
        FakeClock clock{std::chrono::system_clock::from_time_t(1394010753)};  // 09:12:33 UTC
        ScopedClock scoped{clock};
        char buffer[15];
        EXPECT_STREQ(TimeStamp14(buffer), "20140305171233");
        // 16:00 UTC plus eight hours crosses both the day and the year.
        clock.Set(std::chrono::system_clock::from_time_t(946656000));  // 1999-12-31 16:00 UTC
        EXPECT_EQ(TimeStamp14(), "20000101000000");
    }
    ::tzset();
}

TEST_F(EnvUtilsTest, SplitTextKeepsInnerEmptyPiecesAndDropsAnEmptyTail) {
    struct Case {
        const char* text;
        const char* separator;
        Pieces expected;
    };
    // A trailing separator gives no empty last piece, but a leading one does; an empty separator
    // leaves the text whole.
    const Case cases[] = {
        {"a==b=", "=", {"a", "", "b"}},
        {"=a", "=", {"", "a"}},
        {"1,2,3", ",", {"1", "2", "3"}},
        {"QS510_In_20140305", "_In_", {"QS510", "20140305"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",", ",", {""}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitText(c.text, c.separator), c.expected) << c.text << " at " << c.separator;
    }
}

TEST_F(EnvUtilsTest, IsAllDigitsAndParseDecimal) {
    EXPECT_TRUE(IsAllDigits("13800138000"));
    EXPECT_FALSE(IsAllDigits("1380013800a"));
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_FALSE(IsAllDigits(" 1"));
    EXPECT_FALSE(IsAllDigits("\xA3\xB1"));  // full-width 1

    struct Case {
        const char* text;
        double expected;
    };
    // A second dot is skipped, so "1.2.3" reads 1.23; any other non-digit ends the number, and a
    // leading minus gives 0.
    const Case cases[] = {
        {"12.50", 12.5},
        {"7", 7.0},
        {"", 0.0},
        {".5", 0.5},
        {"3.", 3.0},
        {"1.2.3", 1.23},
        {"65kg", 65.0},
        {"-5", 0.0},
        {"12 3", 12.0},
        {"0.000001", 1e-6},
        {"123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseDecimal(c.text), c.expected) << c.text;
}

TEST_F(EnvUtilsTest, ToHalfWidthFoldsFullWidthFormsAndKeepsOtherCharactersWhole) {
    struct Case {
        const char* name;
        std::string gbk;
        std::string expected;
    };
    // Double-byte characters stay whole: a trailing byte that equals the full-width lead byte must
    // not start a new pair, and a lone lead byte at the end is kept as it is.
    const Case cases[] = {
        {"full-width A B 1", "\xA3\xC1\xA3\xC2\xA3\xB1", "AB1"},
        {"full-width space",
         "a\xA1\xA1"
         "b",
         "ab"},
        {"Chinese kept", "\xD5\xC5\xC8\xFD", "\xD5\xC5\xC8\xFD"},
        {"ideographic stop then full-width A", "\xA1\xA3\xA3\xC1",
         "\xA1\xA3"
         "A"},
        {"GBK/3 character ending in A3", "\x81\xA3\xA3\xC1",
         "\x81\xA3"
         "A"},
        {"lone lead byte at the end", "ab\xA3", "ab\xA3"},
        {"A3 outside the full-width row", "\xA3\x80x", "\xA3\x80x"},
        {"ASCII", "Walker_01", "Walker_01"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToHalfWidth(c.gbk), c.expected) << c.name;
}

TEST_F(EnvUtilsTest, ProgramPathIsTheTextBetweenTheFirstTwoQuotes) {
    struct Case {
        const char* command;
        const char* expected;
    };
    // An unquoted command, and a command that is nothing but a quoted path, both give an empty
    // result.
    const Case cases[] = {
        {R"("C:\Program Files\Mozilla Firefox\firefox.exe" -osint -url "%1")",
         R"(C:\Program Files\Mozilla Firefox\firefox.exe)"},
        {R"("/usr/lib/firefox-esr/firefox-esr" %u)", "/usr/lib/firefox-esr/firefox-esr"},
        {R"(C:\PROGRA~1\INTERN~1\iexplore.exe -nohome)", ""},
        {R"("C:\only\quoted.exe")", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramPathFromCommand(c.command), c.expected) << c.command;
}

}  // namespace
}  // namespace podrix
