/*
 * Checks the small side files kept next to the device data: the port file, the temporary init
 * file, the update marker and the proxy settings file. Each test builds its inputs in a TempDir
 * and uses LogCapture to check that refused or unusable input left its log line. The proxy tests
 * share a fixture that points XDG_CONFIG_HOME into the temporary folder for each test. The
 * password tests check both sides of the proxy file: the on-disk form and the log carry no clear
 * password, and a password that can no longer be unprotected reads as empty.
 */
#include "store/side_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/testing/temp_dir.h"
#include "platform/secret.h"
#include "store/tests/log_capture.h"

namespace podrix {
namespace {

using testing::LogCapture;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

const std::string kFixtures = PODRIX_TEST_DATA;

// The port text is written without a line end. The fixture's "COM12" then checks that
// PortNumberText keeps only the digits after the letters.
TEST(PortFile, WrittenWithoutLineEndAndReadBack) {
    TempDir dir;
    ASSERT_TRUE(WritePortFile(dir.Path().string(), "COM5"));
    EXPECT_EQ(ReadFile(dir / "port.txt"), "COM5");
    EXPECT_EQ(ReadPortFile(dir.Path().string()), "COM5");

    std::filesystem::copy_file(kFixtures + "/port.txt", dir / "port.txt",
                               std::filesystem::copy_options::overwrite_existing);
    std::optional<std::string> port = ReadPortFile(dir.Path().string());
    ASSERT_EQ(port, "COM12");
    EXPECT_EQ(PortNumberText(*port), "12");
}

// The cases are an empty file, a bare line end, an overlong text and a NUL inside the text. Each
// gets a fresh folder and LogCapture, so the log check sees only that case.
TEST(PortFile, UnusableContentIsIgnored) {
    struct Case {
        std::string content;
        const char* logged;
    };
    for (const Case& c : {Case{"", "holds no port text"}, Case{"\r\n", "holds no port text"},
                          Case{"COM" + std::string(40, '1'), "is too long"},
                          Case{std::string("CO\0M5", 5), "binary data"}}) {
        TempDir dir;
        LogCapture log;
        WriteFile(dir / "port.txt", c.content);
        EXPECT_EQ(ReadPortFile(dir.Path().string()), std::nullopt);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
    // With no port file at all, the reader logs the open failure and gives nothing.
    TempDir dir;
    LogCapture log;
    EXPECT_EQ(ReadPortFile(dir.Path().string()), std::nullopt);
    EXPECT_TRUE(log.Contains("Failed to open file '" + (dir / "port.txt") + "' for reading"));
    // An empty text, a text with a line end and a 32-character text are all refused.
    for (const std::string& bad : {std::string(), std::string("COM5\r\n"), std::string(32, '1')}) {
        EXPECT_FALSE(WritePortFile(dir.Path().string(), bad));
    }
    // Refused writes create no file at all.
    EXPECT_FALSE(std::filesystem::exists(dir / "port.txt"));
}

// The file holds stride, goal, weight and serial in that order, which is what the fixture
// comparison pins down.
TEST(TempInitFile, FieldOrderIsStrideGoalWeight) {
    TempDir dir;
    std::string dataDir = dir.Path().string() + "/";
    TempInitInfo info;
    info.m_Stride = 70;
    info.m_Goal = 10000;
    info.m_Weight = 60;
    info.m_DeviceSerial = "A1B2C3D4E5";
    ASSERT_TRUE(WriteTempInitInfo(dataDir, info));
    EXPECT_EQ(ReadFile(dir / "podrixComTempInitInfo.dat"),
              ReadFile(kFixtures + "/podrixComTempInitInfo.dat"));
    std::optional<TempInitInfo> back = ReadTempInitInfo(dataDir);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_Stride, 70);
    EXPECT_EQ(back->m_Goal, 10000);
    EXPECT_EQ(back->m_Weight, 60);
    EXPECT_EQ(back->m_DeviceSerial, "A1B2C3D4E5");

    // A serial with a path separator and ".." is refused, since the serial may become part of a
    // file name.
    info.m_DeviceSerial = "../A1";
    EXPECT_FALSE(WriteTempInitInfo(dataDir, info));
}

// A missing file, a line with three fields where four are needed, and a line too long for the
// reader all give nullopt instead of partial values.
TEST(TempInitFile, ShortOrMissingGivesNothing) {
    TempDir dir;
    std::string dataDir = dir.Path().string() + "/";
    LogCapture log;
    EXPECT_EQ(ReadTempInitInfo(dataDir), std::nullopt);
    WriteFile(dir / "podrixComTempInitInfo.dat", "70,10000,60\r\n");
    EXPECT_EQ(ReadTempInitInfo(dataDir), std::nullopt);
    EXPECT_TRUE(log.Contains("has 3 fields, 4 needed; no init values taken"));
    WriteFile(dir / "podrixComTempInitInfo.dat", std::string(1024, '7') + ",1,2,S\r\n");
    EXPECT_EQ(ReadTempInitInfo(dataDir), std::nullopt);
    EXPECT_TRUE(log.Contains("is too long"));
}

// An existing marker with content is truncated to zero bytes. A folder that does not exist makes
// the write fail.
TEST(UpdateMarker, IsAnEmptyFile) {
    TempDir dir;
    WriteFile(dir / "updateInfo.dat", "old");
    ASSERT_TRUE(WriteUpdateMarker(dir.Path().string() + "/"));
    EXPECT_EQ(ReadFile(dir / "updateInfo.dat"), "");
    EXPECT_FALSE(WriteUpdateMarker(dir / "missing/"));
}

// Members are initialized in declaration order, so dir exists before config and path are built
// from it. Each test gets its own folder and configuration home.
class ProxyFileTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    std::string path = dir / "proxy.dat";
};

// A missing file is created holding "TYPE=0" with no line end, and it reads as type 0 with the
// proxy off.
TEST_F(ProxyFileTest, MissingFileIsCreatedWithTheProxyOff) {
    ProxySettings settings;
    EXPECT_EQ(ReadProxyFile(path, settings), 0);
    EXPECT_FALSE(settings.m_UseProxy);
    EXPECT_EQ(ReadFile(path), "TYPE=0");

    // Settings that cannot be read at all must not switch the proxy on.
    LogCapture log;
    std::filesystem::create_directory(dir / "folder.dat");
    EXPECT_EQ(ReadProxyFile(dir / "folder.dat", settings), 0);
    EXPECT_FALSE(settings.m_UseProxy);
    EXPECT_TRUE(log.Contains("no proxy used"));
}

// The TYPE line gives the return value and decides whether the proxy is on. Without a TYPE line
// the result is -1 and the proxy is on. Line order does not matter, unknown lines are ignored, and
// LF, CR LF and CR CR LF line ends all work. With type 0, no user name or password is kept.
TEST_F(ProxyFileTest, TypeLineDecides) {
    struct Case {
        std::string content;
        int type;
        bool use;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"TYPE=0\r\r\nUserName=bob\r\r\nUserPwd=pw", 0, false, "", ""},
        {"UserName=bob\r\r\nUserPwd=pw", -1, true, "bob", "pw"},  // no TYPE line: proxy on
        {"TYPE=1\r\r\nUserName=bob", 1, true, "bob", ""},
        {"TYPE=7\nUserName=bob\n", 7, true, "bob", ""},
        {"UserName=bob\r\nTYPE=0\r\nUserPwd=pw", 0, false, "", ""},
        {"garbage\r\nOther=1\r\nTYPE=1", 1, true, "", ""},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.content);
        ProxySettings settings;
        EXPECT_EQ(ReadProxyFile(path, settings), c.type) << c.content;
        EXPECT_EQ(settings.m_UseProxy, c.use) << c.content;
        EXPECT_EQ(settings.m_UserName, c.user) << c.content;
        EXPECT_EQ(settings.m_Password, c.password) << c.content;
    }
}

// A binary file is read several times a cycle: one log line each time, not one per line.
TEST_F(ProxyFileTest, UnusableLinesAreReportedOnceWhileTheGoodOnesCount) {
    std::string content;
    for (int i = 0; i < 300; ++i) content += "\x01\x02 binary \x7F\n";
    content += std::string(5000, 'x') + "\n";  // too long
    content += "TYPE=1\r\nUserName=bob\r\n";
    WriteFile(path, content);
    LogCapture log;
    ProxySettings settings;
    EXPECT_EQ(ReadProxyFile(path, settings), 1);
    EXPECT_EQ(settings.m_UserName, "bob");
    std::string text = log.Text();
    size_t lines = 0;
    // Counts how often the file path appears in the log. One appearance means one log line for the
    // whole file.
    for (size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += path.size()) ++lines;
    EXPECT_EQ(lines, 1u) << text.substr(0, 2000);
    EXPECT_TRUE(log.Contains("301 lines of '" + path + "' are unusable (first: line 1"))
        << text.substr(0, 500);
}

// A fixture password without the protected prefix is taken as it stands, "=" included.
TEST_F(ProxyFileTest, PlainPasswordOfAnEarlierVersionIsStillRead) {
    std::filesystem::copy_file(kFixtures + "/proxy_legacy.dat", path);
    ProxySettings settings;
    EXPECT_EQ(ReadProxyFile(path, settings), 1);
    EXPECT_EQ(settings.m_UserName, "bob");
    EXPECT_EQ(settings.m_Password, "old=plain");
}

// The password is non-ASCII and longer than 31 bytes. On disk, the user name appears in code-page
// bytes and the password only after a fixed protection prefix. Neither the file nor the log holds
// the clear text, and reading it back gives the code-page form.
TEST_F(ProxyFileTest, PasswordIsNeverInTheClearOnDiskOrInTheLog) {
    LogCapture log;
    const WideString password = u"\u5BC6\u7801=Longer than thirty-one bytes, surely!";
    ASSERT_TRUE(WriteProxyFile(path, "1", u"\u5F20\u4E09", password));
    const std::string narrowPassword = *WideToCodePage(password);
    const std::string file = ReadFile(path);
    EXPECT_EQ(file.rfind("TYPE=1\r\r\nUserName=\xD5\xC5\xC8\xFD\r\r\nUserPwd=pdxsec1:", 0), 0u)
        << file;
    EXPECT_EQ(file.find("\r\n", file.find("UserPwd=")), std::string::npos)
        << "no line end after it";
    EXPECT_EQ(file.find("Longer than"), std::string::npos);
    EXPECT_EQ(log.Text().find("Longer than"), std::string::npos);
    EXPECT_TRUE(log.Contains("Proxy_Type[1],WriteProxy_TypeInfo"));

    ProxySettings settings;
    EXPECT_EQ(ReadProxyFile(path, settings), 1);
    EXPECT_EQ(settings.m_UserName, "\xD5\xC5\xC8\xFD");
    EXPECT_EQ(settings.m_Password, narrowPassword);
}

// Removing the key makes the stored password unreadable. The reader then keeps the type and user
// name, leaves the password empty and logs why.
TEST_F(ProxyFileTest, PasswordMadeWithALostKeyIsLeftEmpty) {
    ASSERT_TRUE(WriteProxyFile(path, "1", u"bob", u"pw"));
    std::filesystem::remove(platform::SecretKeyPath());
    LogCapture log;
    ProxySettings settings;
    EXPECT_EQ(ReadProxyFile(path, settings), 1);
    EXPECT_EQ(settings.m_UserName, "bob");
    EXPECT_EQ(settings.m_Password, "");
    EXPECT_TRUE(log.Contains("cannot be unprotected"));
}

// Refused inputs are type 2, a user name with a line end that would inject a TYPE line, and
// characters with no GBK form in the name or the password. None of them leaves a file behind.
TEST_F(ProxyFileTest, WriterRefusesWhatItCannotStoreFaithfully) {
    LogCapture log;
    EXPECT_FALSE(WriteProxyFile(path, "2", u"bob", u"pw"));
    EXPECT_FALSE(WriteProxyFile(path, "1", u"bob\r\nTYPE=0", u"pw"));
    EXPECT_FALSE(WriteProxyFile(path, "1", u"bob\U0001F600", u"pw"));  // no GBK form
    EXPECT_FALSE(WriteProxyFile(path, "1", u"bob", u"pw\U0001F600"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(log.Contains("Proxy type [2] refused"));
    EXPECT_TRUE(log.Contains("Proxy user name refused"));
    EXPECT_TRUE(log.Contains("Proxy password refused"));

    // A missing folder fails, and it logs the same open message that WriteFileAtomically gives
    // when its temporary file cannot be created.
    EXPECT_FALSE(WriteProxyFile(dir / "missing/proxy.dat", "0", u"", u""));
    EXPECT_TRUE(
        log.Contains("Failed to open file '" + (dir / "missing/proxy.dat") + "' for reading"));
}

}  // namespace
}  // namespace podrix
