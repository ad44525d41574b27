/*
 * Checks conversions between UTF-8, UTF-16 and the configured code page, GBK by default: strict
 * forms give a value that tests false when the text cannot be converted, and lossy forms put a
 * marker in its place.
 */
#include "foundation/codepage.h"

#include <gtest/gtest.h>

namespace podrix {
namespace {

TEST(CodePageTest, RoundTripsChineseThroughGbk) {
    const std::string utf8 = "Podrix网数据上传工具";
    auto gbk = Utf8ToCodePage(utf8);
    ASSERT_TRUE(gbk);
    // Offset 6 skips the six ASCII bytes of "Podrix", which stay one byte each.
    EXPECT_EQ(gbk->substr(6, 2), "\xCD\xF8");  // 网 in GBK
    EXPECT_EQ(CodePageToUtf8(*gbk), utf8);
    auto wide = CodePageToWide(*gbk);
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, u"Podrix网数据上传工具");
    EXPECT_EQ(WideToCodePage(*wide), gbk);
}

TEST(CodePageTest, StrictConversionRefusesWhatGbkCannotHold) {
    EXPECT_FALSE(WideToCodePage(u"walk \U0001F6B6"));  // emoji, via a surrogate pair
    EXPECT_FALSE(Utf8ToCodePage("bad \xFF utf8"));
    EXPECT_FALSE(CodePageToWide("\x81"));  // truncated double-byte character
}

TEST(CodePageTest, LossyConversionMarksWhatItCouldNotConvert) {
    // The one character outside GBK becomes two question marks, one for each UTF-16 unit of its
    // surrogate pair.
    EXPECT_EQ(WideToCodePageLossy(u"a\U0001F6B6b"), "a??b");
    EXPECT_EQ(CodePageToWideLossy("a\x81"), u"a\uFFFD");
    EXPECT_EQ(WideToUtf8(Utf8ToWide("步数 \U0001F6B6")), "步数 \U0001F6B6");
}

}  // namespace
}  // namespace podrix
