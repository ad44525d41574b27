/*
 * Tests the cipher helpers: key serials padded from device serials, AES results against known
 * openssl output and their block padding, refusal of bad keys, IVs and ciphertexts, and Base64
 * both ways. Cases are tables run in loops, with the failing input streamed into each expectation.
 */
#include "net/wire/cipher.h"

#include <gtest/gtest.h>

#include "net/wire/tests/wire_test_support.h"

namespace podrix {
namespace {

using testing::ScopedEnv;
using testing::U;

// Padding counts code-page bytes, not characters: a GBK character adds two bytes, so 23 digits
// plus one Chinese character make 25 bytes and are refused.
TEST(KeySerial, IsTheSerialLeftPaddedWithZerosTo24) {
    struct Case {
        std::u16string serial;
        std::optional<std::string> keySerial;
    } cases[] = {
        {u"ABCDEF0123456789", "00000000ABCDEF0123456789"},
        {u"QS530A0000012345678X", "0000QS530A0000012345678X"},
        {u"", "000000000000000000000000"},
        {u"123456789012345678901234", "123456789012345678901234"},
        {U("计步器12"), std::string("0000000000000000") + "\xbc\xc6\xb2\xbd\xc6\xf7"
                                                          "12"},  // GBK: two bytes each
        {u"1234567890123456789012345", std::nullopt},             // would not fit
        {U("12345678901234567890123计"), std::nullopt},           // 25 bytes in GBK
        {U("SN\U0001F600"), std::nullopt},                        // GBK has no emoji
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(MakeKeySerial(c.serial, &error), c.keySerial) << testing::U8(c.serial);
        // The error text is set exactly when no key serial comes back.
        EXPECT_EQ(error.empty(), c.keySerial.has_value()) << error;
    }
    std::string error;
    MakeKeySerial(U("SN\U0001F600"), &error);
    // The error names the unencodable code point in U+ form.
    EXPECT_NE(error.find("U+1F600"), std::string::npos) << error;
}

// Decryption must also restore each plaintext exactly.
TEST(Aes, MatchesAnIndependentImplementation) {
    // Produced with `openssl enc -aes-128-cbc -K <hex of ABCDEF0123456789> -iv <hex of the IV> -a
    // -A`.
    const std::string keySerial = "00000000ABCDEF0123456789";
    struct Case {
        std::string plaintext, base64;
    } cases[] = {
        {"<xml/>\r\n", "S6q6lfNaNYW4ybrAMBK72g=="},
        {"0123456789abcdef0123456789abcdef",
         "WfW6w/k0wj0OOpRPc5NuStsmrSy/Us001E6dCBw4BBQeHTrUE+6FzCRmc/U0Hr+J"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> cipher = EncryptWithKeySerial(keySerial, c.plaintext);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(Base64Encode(*cipher), c.base64);
        EXPECT_EQ(DecryptWithKeySerial(keySerial, *cipher), c.plaintext);
    }
}

// Padding always adds at least one byte, so 16 bytes of plaintext grow to 32 and 0 grows to 16. A
// 16-byte ciphertext is five full Base64 groups plus one byte, hence 24 characters ending in ==.
TEST(Aes, PadsEveryPlaintextToTheNextWholeBlock) {
    struct Case {
        size_t plain, cipher, base64;
    } cases[] = {{0, 16, 24}, {1, 16, 24}, {15, 16, 24}, {16, 32, 44}, {32, 48, 64}, {33, 48, 64}};
    for (const Case& c : cases) {
        std::optional<std::string> cipher =
            EncryptWithKeySerial("000000001234567890123456", std::string(c.plain, 'x'));
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size(), c.cipher) << c.plain;
        std::string text = Base64Encode(*cipher);
        EXPECT_EQ(text.size(), c.base64) << c.plain;
        if (c.cipher == 16) {
            EXPECT_EQ(text.substr(22), "==");
        }
    }
}

TEST(Aes, RefusesBadKeysIvsAndCiphertexts) {
    std::string error;
    EXPECT_FALSE(EncryptWithKeySerial("short", "x", &error));
    EXPECT_NE(error.find("24"), std::string::npos);
    // A ciphertext that is not a whole number of 16-byte blocks is refused.
    EXPECT_FALSE(DecryptWithKeySerial("000000001234567890123456", "not sixteen", &error));
    std::optional<std::string> cipher = EncryptWithKeySerial("000000001234567890123456", "secret");
    ASSERT_TRUE(cipher);
    // A key differing only in its last character fails on the padding check instead of returning
    // wrong text.
    EXPECT_FALSE(DecryptWithKeySerial("000000001234567890123457", *cipher))
        << "another key: bad padding";
    {
        // The IV is read from PODRIX_AES_IV; a value of the wrong length is refused, and the error
        // names the setting.
        ScopedEnv iv("PODRIX_AES_IV", "too-short");
        EXPECT_FALSE(EncryptWithKeySerial("000000001234567890123456", "x", &error));
        EXPECT_NE(error.find("AES_IV"), std::string::npos) << error;
    }
    {
        // The IV comes from its setting.
        ScopedEnv iv("PODRIX_AES_IV", "0000000000000000");
        // The ciphertext under this IV must differ from the one made above with the default.
        EXPECT_NE(EncryptWithKeySerial("000000001234567890123456", "x"), cipher);
    }
}

TEST(Base64, StandardAlphabetPaddingAndNoLineBreaks) {
    struct Case {
        std::string bytes, text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xfb\xff", "+/8="}};
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.bytes), c.text);
        EXPECT_EQ(Base64Decode(c.text), c.bytes);
    }
    std::string longText = Base64Encode(std::string(300, '\x7f'));
    // 300 bytes are 100 groups of three, so exactly 400 characters on one line.
    EXPECT_EQ(longText.size(), 400u);
    EXPECT_EQ(longText.find_first_of("\r\n"), std::string::npos);
    // Refused: a group short of four characters, data after padding, too much padding, a newline,
    // a space and a character outside the alphabet.
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm 9", "Zm9*"})
        EXPECT_FALSE(Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace podrix
