/*
 * Checks the message table the client shows users and how server result codes map onto it. Every
 * id from kFirstMessageId to kLastMessageId must have text, and selected entries are compared
 * exactly in UTF-8 and UTF-16. One message takes its support telephone from an environment
 * setting, and its code-page form fails outright when that setting holds a character GBK cannot
 * encode. The last tests map registration and binding results to message ids, including the
 * fallback for unknown codes and kNoMessage where nothing is shown.
 */
#include "net/wire/messages.h"

#include <gtest/gtest.h>

#include "net/wire/commands.h"
#include "net/wire/tests/wire_test_support.h"

namespace podrix {
namespace {

using testing::ScopedEnv;
using testing::U;

TEST(Messages, TableTextsAreThoseUsersKnow) {
    for (int id = kFirstMessageId; id <= kLastMessageId; ++id)
        EXPECT_FALSE(MessageUtf8(id).empty()) << id;
    // Ids 149 and 247 have no text: MessageUtf8 returns an empty string for them instead of
    // failing.
    EXPECT_EQ(MessageUtf8(149), "");
    EXPECT_EQ(MessageUtf8(247), "");
    EXPECT_EQ(MessageUtf8(150), "Usr");
    EXPECT_EQ(MessageUtf8(153), "无法连接到Podrix网，请您查看网络连接状态(0001)");
    // The trailing spaces belong to the stored text, so the comparison is exact to the last
    // character.
    EXPECT_EQ(MessageUtf8(220), "无当前用户   ");
    // "\n\r" and "\r\n" are real line breaks, in the order written.
    EXPECT_EQ(MessageUtf8(180),
              "如果您尚未注册，请点击“用户注册”按钮\n\r如果您已经注册，请点击“设备绑定”按钮(0028)");
    EXPECT_EQ(
        MessageUtf8(246),
        "     请断开当前计步器\r\n再连接老计步器进行数据补传\r\n    成功后继续进行换绑(0095)");
    EXPECT_EQ(MessageText(226), U("请输入验证码！(0063)"));
}

TEST(Messages, SupportTelephoneComesFromItsSetting) {
    // IsolatedSettings clears the variable before the tests run, so the built-in default number is
    // inserted here.
    EXPECT_EQ(MessageUtf8(238), "您的数据时间有误，请联系客服协助修改。电话：400-000-0000。");
    // The setting is read when the message is fetched, not fixed at start: the same id gives the
    // new number once ScopedEnv has set it for this scope.
    ScopedEnv phone("PODRIX_SUPPORT_TELEPHONE", "010-12345678");
    EXPECT_EQ(MessageUtf8(238), "您的数据时间有误，请联系客服协助修改。电话：010-12345678。");
    EXPECT_EQ(MessageText(238), U("您的数据时间有误，请联系客服协助修改。电话：010-12345678。"));
}

TEST(Messages, CodePageFormForFilesAndTheWire) {
    // 无法 in GBK.
    std::optional<std::string> gbk = MessageCodePage(153);
    ASSERT_TRUE(gbk);
    EXPECT_EQ(gbk->substr(0, 4), "\xce\xde\xb7\xa8");
    // Id 300 has no entry, so there is no code-page form and the optional is empty.
    EXPECT_FALSE(MessageCodePage(300));
    ScopedEnv phone("PODRIX_SUPPORT_TELEPHONE", "\xf0\x9f\x93\x9e");  // an emoji GBK cannot hold
    // Nothing is substituted for the character GBK cannot hold: the whole message is refused.
    EXPECT_FALSE(MessageCodePage(238));
}

TEST(Messages, RegistrationResults) {
    // Only 0 maps to kNoMessage. 2000, 2001, 2004 and 2005 each have their own id, and every other
    // value, negative or unlisted like 2002, falls to 173.
    const std::pair<int, int> cases[] = {
        {0, kNoMessage}, {2000, 169}, {2001, 170}, {2004, 171}, {2005, 172},
        {9999, 173},     {2002, 173}, {-1, 173},   {1, 173},    {kResultUnsendableText, 237}};
    for (auto [result, message] : cases)
        EXPECT_EQ(RegistrationMessageId(result), message) << result;
}

TEST(Messages, BindingResults) {
    // 3001 and 3002 share 159, and 3003 and 3004 share 186. 3005 shows nothing, -1 gets 189, and
    // unknown positive codes such as 9999 and 4242 fall to 161.
    const std::pair<int, int> cases[] = {{0, 156},
                                         {3001, 159},
                                         {3002, 159},
                                         {2008, 160},
                                         {3003, 186},
                                         {3004, 186},
                                         {3006, 246},
                                         {3005, kNoMessage},
                                         {9999, 161},
                                         {-1, 189},
                                         {kResultUnsendableText, 237},
                                         {4242, 161}};
    for (auto [result, message] : cases) EXPECT_EQ(BindingMessageId(result), message) << result;
    // Codes that share a message id also show the same text.
    EXPECT_EQ(MessageUtf8(BindingMessageId(3004)), MessageUtf8(BindingMessageId(3003)));
}

}  // namespace
}  // namespace podrix
