// The log upload and the cumulative log files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "net/message/tests/message_fixture.h"

namespace podrix::testing {
namespace {

const std::string kSeparator = "^_^" + std::string(88, '=') + "^_^\r\n";

// Runs `call`; should it hang opening the FIFO at `fifo`, frees it by opening the other end, so
// that a regression fails the test instead of hanging the test program. `callerWrites`: the
// call opens the FIFO for writing (our end then stays open until the call is done, so its
// write finds a reader).
bool FinishesDespiteFifo(const std::string& fifo, bool callerWrites, std::function<void()> call) {
    auto done = std::async(std::launch::async, std::move(call));
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (!callerWrites && fd >= 0) ::close(fd);
    done.wait();
    if (callerWrites && fd >= 0) ::close(fd);
    return false;
}

void AppendFile(const std::string& path, const std::string& bytes) {
    WriteFile(path, ReadFile(path) + bytes);
}

class LogUploadTest : public MessageTest {
protected:
    void SetUp() override {
        m_service.Answer("LogCommit",
                         "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion>"
                         "<ResultCode>0</ResultCode><Message>ok</Message></xml>");
        m_first = "2024-03-05 09:00:00: [Info]\tif (a < b && c > d)\r\n" +
                  *Utf8ToCodePage("2024-03-05 09:00:01: [Info]\t用户时区信息：8\r\n");
        m_second = "2024-03-05 09:00:02: [Major]\tbindCheck Soap FAIL\r\n";
        WriteFile(m_appDir + "/podrix.NewLog.0", m_first);
        WriteFile(m_appDir + "/podrix.NewLog.1", m_second);
        // Neither belongs to the main program's ring.
        WriteFile(m_appDir + "/podrix.NewLog", "not a ring file\r\n");
        WriteFile(m_appDir + "/podrixCOM.Newlog.0", "reader line\r\n");
    }

    std::string m_first;
    std::string m_second;
};

TEST_F(LogUploadTest, SendsBothFilesAndAppendsExactlyThatToTheCumulativeFile) {
    auto message = Connected();
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    const std::string collected = kSeparator + m_first + kSeparator + m_second;
    EXPECT_EQ(ReadFile(m_appDir + "/podrixAllLog.txt"), collected);

    ReceivedRequest r = m_service.Last();
    EXPECT_EQ(r.command, "LogCommit");
    EXPECT_EQ(r.ElementOrder(),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceType", "SystemDesc", "BrowserDesc", "LogData"}));
    EXPECT_EQ(r.Text("DeviceSerial"), "SN-1");
    EXPECT_EQ(r.Text("DeviceType"), "QS530");
    EXPECT_EQ(r.Text("SystemDesc"), "Debian GNU/Linux 12 (bookworm) Linux 6.1.0 (x86_64)\n");
    EXPECT_EQ(r.Text("BrowserDesc"), "");
    // "<", "&" and ">" and the Chinese text arrive unchanged after the server's XML parsing.
    EXPECT_EQ(r.Text("LogData"), CodePageToUtf8Lossy(collected));
    EXPECT_TRUE(std::filesystem::exists(m_appDir + "/podrix.NewLog.0"));

    std::string logged = Logged();
    EXPECT_NE(logged.find("LogFile Path [" + m_appDir + "]"), std::string::npos);
    EXPECT_NE(logged.find("LogFile [podrix.NewLog.0]"), std::string::npos);
    EXPECT_NE(logged.find("logData length " + std::to_string(collected.size())), std::string::npos);
    EXPECT_NE(logged.find("@AddNewLogToTheWholeLog Success!"), std::string::npos);
}

// Each upload sends what the service has not accepted yet and appends what the cumulative file
// lacks, each line once, through uploads that are accepted, refused or fail.
TEST_F(LogUploadTest, EachLineIsSentUntilAcceptedAndAppendedOnce) {
    const char* kRefused =
        "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion>"
        "<ResultCode>1</ResultCode><Message>busy</Message></xml>";
    auto message = Connected();
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    const std::string all = kSeparator + m_first + kSeparator + m_second;
    EXPECT_EQ(ReadFile(m_appDir + "/podrixAllLog.txt"), all);

    // Nothing new: the separators only, and the cumulative file stays as it is.
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + kSeparator);
    EXPECT_EQ(ReadFile(m_appDir + "/podrixAllLog.txt"), all);

    const std::string more = "2024-03-05 09:00:03: [Info]\tthird\r\n";
    AppendFile(m_appDir + "/podrix.NewLog.1", more);
    m_service.Answer("LogCommit", kRefused);
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));  // answered, not accepted
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + kSeparator + more);
    m_service.AnswerRaw("LogCommit", SoapFaultAnswer("disk full"));
    EXPECT_FALSE(message->OnUploadLOG("SN-1", 2));
    const std::string evenMore = "2024-03-05 09:00:04: [Info]\tfourth\r\n";
    AppendFile(m_appDir + "/podrix.NewLog.1", evenMore);
    m_service.Answer("LogCommit",
                     "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion>"
                     "<ResultCode>0</ResultCode><Message>ok</Message></xml>");
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + kSeparator + more + evenMore);
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + kSeparator);
    EXPECT_EQ(ReadFile(m_appDir + "/podrixAllLog.txt"),
              all + kSeparator + kSeparator + more + kSeparator + kSeparator + evenMore);

    // A new messaging object (the next start of the program) goes on from the same place.
    auto next = Connected();
    ASSERT_TRUE(next->OnUploadLOG("SN-1", 2));
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + kSeparator);
}

// A log file rolled over (emptied and written afresh) or replaced since the last upload is sent
// from its start, whether it is now shorter or longer than what was sent of it.
TEST_F(LogUploadTest, RolledOverOrReplacedFileStartsAgain) {
    auto message = Connected();
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    const std::string shorter = "2024-03-06 10:00:00: [Info]\tafresh\r\n";
    WriteFile(m_appDir + "/podrix.NewLog.0", shorter);
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + shorter + kSeparator);

    const std::string longer =
        "2024-03-07 11:00:00: [Info]\treplaced\r\n" + std::string(200, 'x') + "\r\n";
    std::filesystem::remove(m_appDir + "/podrix.NewLog.1");
    WriteFile(m_appDir + "/podrix.NewLog.1", longer);
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + kSeparator + longer);
    EXPECT_NE(Logged().find("LogFile [podrix.NewLog.1] is new since the last upload"),
              std::string::npos);
}

// More new text than the service accepts in one request: the newest whole lines that fit are
// sent, the request stays within the limit, and the log says what was left out.
TEST_F(LogUploadTest, NewTextAboveTheServiceLimitSendsItsNewestLines) {
    std::string big;
    for (int i = 0; i < 400; ++i) {
        big += "2024-03-05 09:01:00: [Info]\tline " + std::to_string(i) + " <&>\r\n";
    }
    WriteFile(m_appDir + "/podrix.NewLog.0", big);
    ScopedEnv limit("PODRIX_LOG_UPLOAD_MAX_BYTES", "12288");
    auto message = Connected();
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    const std::string sent = m_service.Last().Text("LogData");
    ASSERT_EQ(sent.compare(0, kSeparator.size(), kSeparator), 0);
    const std::string part =
        sent.substr(kSeparator.size(), sent.size() - 2 * kSeparator.size() - m_second.size());
    EXPECT_LT(part.size(), big.size());
    EXPECT_GT(part.size(), 1000u);
    EXPECT_EQ(big.compare(big.size() - part.size(), part.size(), part), 0);  // its newest part
    EXPECT_EQ(big[big.size() - part.size() - 1], '\n');                      // whole lines
    EXPECT_LE(m_service.Last().bodySize, 12288u);
    EXPECT_NE(Logged().find("older bytes of podrix.NewLog.0 left out"), std::string::npos);
    // The cumulative file holds all of it.
    EXPECT_EQ(ReadFile(m_appDir + "/podrixAllLog.txt"), kSeparator + big + kSeparator + m_second);
}

TEST_F(LogUploadTest, ReaderLogsCarryTheirHeader) {
    auto message = Connected();
    ASSERT_TRUE(message->OnUploadComLOG("SN-1", 2));
    const std::string collected = "COM:\r\n" + kSeparator + "reader line\r\n";
    EXPECT_EQ(ReadFile(m_appDir + "/podrixCOMAllLog.txt"), collected);
    EXPECT_FALSE(std::filesystem::exists(m_appDir + "/podrixAllLog.txt"));
    EXPECT_EQ(m_service.Last().Text("LogData"), collected);
}

TEST_F(LogUploadTest, CumulativeFileIsRolledInsteadOfGrowingForEver) {
    const std::string line(100, 'l');
    ScopedEnv limit("PODRIX_ALL_LOG_MAX_BYTES", "1000");
    auto message = Connected();
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    const std::string first = kSeparator + m_first + kSeparator + m_second;
    for (int i = 0; i < 8; ++i) {
        AppendFile(m_appDir + "/podrix.NewLog.1", line + "\r\n");
        ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    }
    EXPECT_LE(std::filesystem::file_size(m_appDir + "/podrixAllLog.txt"), 1000u);
    EXPECT_LE(std::filesystem::file_size(m_appDir + "/podrixAllLog.txt.1"), 1000u);
    EXPECT_NE(ReadFile(m_appDir + "/podrixAllLog.txt").find(line), std::string::npos);
}

// Bytes the code page cannot read (UTF-8 from an older version, a line cut inside a character
// by a crash, a NUL run left by one) are sent as "?", so the service still reads the request;
// the lines around them arrive unchanged and the cumulative file keeps the bytes as they were.
TEST_F(LogUploadTest, UndecodableBytesAreSentReplaced) {
    const std::string utf8Line = "2024-03-05 09:00:03: [Info]\t\xE8\xAE\xA1\xE6\xAD\xA5\xE5\r\n";
    const std::string cutLine = std::string("2024-03-05 09:00:04: [Info]\tab\x81\r\n") +
                                std::string("\0\0", 2) +
                                "\xFF"
                                "end\r\n";
    WriteFile(m_appDir + "/podrix.NewLog.1", m_second + utf8Line + cutLine);
    auto message = Connected();
    ASSERT_TRUE(message->OnUploadLOG("SN-1", 2));
    ASSERT_EQ(m_service.Last().command, "LogCommit");
    const std::string sent = m_service.Last().Text("LogData");
    EXPECT_NE(sent.find(CodePageToUtf8Lossy(m_first)), std::string::npos);
    EXPECT_NE(sent.find(m_second), std::string::npos);
    EXPECT_NE(sent.find("[Info]\tab?\r\n??"
                        "?end\r\n"),
              std::string::npos)
        << sent;
    EXPECT_EQ(sent.find('\0'), std::string::npos);
    EXPECT_EQ(ReadFile(m_appDir + "/podrixAllLog.txt"),
              kSeparator + m_first + kSeparator + m_second + utf8Line + cutLine);
}

TEST_F(LogUploadTest, FailuresStillKeepTheCumulativeCopy) {
    auto message = Connected();
    m_service.AnswerRaw("LogCommit", SoapFaultAnswer("disk full"));
    EXPECT_FALSE(message->OnUploadLOG("SN-1", 2));
    EXPECT_EQ(ReadFile(m_appDir + "/podrixAllLog.txt"),
              kSeparator + m_first + kSeparator + m_second);
    EXPECT_NE(Logged().find("@OnUploadLOG FAIL"), std::string::npos);

    EXPECT_FALSE(message->OnUploadLOG("SN-1", 9));  // no such model: nothing sent
    EXPECT_EQ(m_service.Count(), 1u);

    CPodrixMessage::Environment env = Env();
    env.appDataDir = m_appDir + "/missing";
    CPodrixMessage homeless(env);
    EXPECT_FALSE(homeless.OnUploadLOG("SN-1", 2));
    EXPECT_NE(Logged().find("Can't Open Application Data"), std::string::npos);
}

// Log files that are not regular files at their own name: a link's target is neither sent nor
// changed, and a FIFO neither hangs the upload nor is read.
TEST_F(LogUploadTest, LogFilesAreReadOnlyWhenRegularAndNotLinks) {
    const std::string secret = m_dir / "secret.txt";  // outside the log folder
    WriteFile(secret, "private key\r\n");
    std::filesystem::remove(m_appDir + "/podrix.NewLog.0");
    std::filesystem::remove(m_appDir + "/podrix.NewLog.1");
    ASSERT_EQ(::symlink(secret.c_str(), (m_appDir + "/podrix.NewLog.0").c_str()), 0);
    const std::string fifo = m_appDir + "/podrix.NewLog.1";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto message = Connected();
    bool sent = false;
    EXPECT_TRUE(FinishesDespiteFifo(fifo, false, [&] { sent = message->OnUploadLOG("SN-1", 2); }));
    EXPECT_TRUE(sent);
    EXPECT_EQ(m_service.Last().Text("LogData"), kSeparator + kSeparator);
    EXPECT_FALSE(std::filesystem::exists(m_appDir + "/podrixAllLog.txt"));  // nothing to add
    EXPECT_NE(Logged().find("Failed to open file 'logfile.ini' for reading"), std::string::npos);
}

TEST_F(LogUploadTest, UnwritableCumulativeFileIsReported) {
    const std::string path = m_appDir + "/podrixAllLog.txt";
    const std::string target = m_appDir + "/target.txt";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"folder", [&] { std::filesystem::create_directory(path); }},
        {"link", [&] { std::filesystem::create_symlink(target, path); }},
        {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }},
    };
    auto message = Connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(target, "keep");
        c.plant();
        bool appended = true;
        bool sent = false;
        EXPECT_TRUE(FinishesDespiteFifo(path, true, [&] {
            appended = message->AddNewLogToTheWholeLog(path, "x");
            sent = message->OnUploadLOG("SN-1", 2);
        }));
        EXPECT_FALSE(appended);
        EXPECT_TRUE(sent);  // the upload itself still goes
        EXPECT_EQ(ReadFile(target), "keep");
        EXPECT_NE(Logged().find("Failed to open file '" + path + "' for appending"),
                  std::string::npos);
        std::filesystem::remove_all(path);
    }
}

}  // namespace
}  // namespace podrix::testing
