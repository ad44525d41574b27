/*
 * Checks that each logging entry point (a UTF-8 format, a code-page format, wide strings and UTF-8
 * arguments) reaches the log file as GBK code-page text. It also checks that long UTF-8 lines are
 * not cut and that UrlForLog hides a URL's query and fragment. The fixture opens the process-wide
 * logger on a fresh temporary folder for each test, and Logged reads back the first log file.
 */
#include "foundation/log_text.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/codepage.h"
#include "foundation/testing/temp_dir.h"

namespace podrix {
namespace {

using podrix::testing::ReadFile;
using podrix::testing::TempDir;

// The code-page form of `utf8`; the test texts are all in GBK.
std::string Gbk(const std::string& utf8) {
    return Utf8ToCodePage(utf8).value();
}

class LogTextTest : public ::testing::Test {
protected:
    // Opens the shared logger with one file of up to 1 GiB, so every line a test writes lands in
    // text.log.0 and no roll-over happens.
    LogTextTest() { CPodrixLogger::Instance()->Open((m_dir / "text.log").c_str(), 1, 1 << 30); }
    std::string Logged() const { return ReadFile(m_dir / "text.log.0"); }
    TempDir m_dir;
};

TEST_F(LogTextTest, EachEncodingReachesTheLogInTheCodePage) {
    const std::string walker = Gbk("步行者");
    LogUtf8(TRVX::Info, "用户时区信息：%s [%d]", "步行者", 8);
    LogCp(TRVX::Major, "服务器间错误：[%s]", walker.c_str());
    LogInfo("name [%s]", WideForLog(u"步行者\U0001F6B6").c_str());
    LogInfo("caption [%s]", Utf8ForLog("步行者 \xFF!").c_str());

    const std::string text = Logged();
    EXPECT_NE(text.find("[Info]\t" + Gbk("用户时区信息：步行者 [8]") + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Major]\t" + Gbk("服务器间错误：[步行者]") + "\r\n"), std::string::npos);
    // The character outside GBK is a surrogate pair in UTF-16 and is expected as two '?', one per
    // unit; in the caption, the invalid UTF-8 byte 0xFF becomes a single '?'.
    EXPECT_NE(text.find("\tname [" + walker + "??]\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tcaption [" + walker + " ?!]\r\n"), std::string::npos);
    EXPECT_EQ(text.find("步行者"), std::string::npos);  // no UTF-8 reached the file
}

TEST_F(LogTextTest, LongUtf8LinesAreKeptWhole) {
    const std::string name(3000, 'x');
    LogUtf8(TRVX::Info, "用户：%s.", name.c_str());
    // The name is 3000 bytes, and the expected text holds the whole name followed by '.', so a
    // line cut anywhere shorter than that would fail the find.
    EXPECT_NE(Logged().find(Gbk("用户：") + name + ".\r\n"), std::string::npos);
}

TEST(UrlForLog, HidesQueryAndFragment) {
    EXPECT_EQ(UrlForLog("http://h/p?token=secret"), "http://h/p?...");
    EXPECT_EQ(UrlForLog("http://h/p#frag"), "http://h/p?...");
    EXPECT_EQ(UrlForLog("http://h/p"), "http://h/p");
}

}  // namespace
}  // namespace podrix
