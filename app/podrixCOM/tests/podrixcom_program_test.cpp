// The real podrixCOM program in temporary folders: a virtual pedometer is plugged, a stand-in
// main window asks for a reading with message 1139 and receives the model message, and the
// reading's files are in the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/testing/pedometer_sim.h"
#include "foundation/testing/temp_dir.h"
#include "platform/peer_window.h"
#include "platform/qt/message_window.h"
#include "platform/qt/testing/qt_test_support.h"
#include "reader/testing/service_answers.h"

namespace podrix::reader::testing {
namespace {

using podrix::testing::ReadFile;
using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

using podrix::testing::RunUntil;

class PodrixComProgramTest : public ::testing::Test {
protected:
    PodrixComProgramTest() {
        AnswerBindCheck(m_service);
        std::filesystem::create_directories(m_dir.Path() / "data");
        ::mkdir((m_dir.Path() / "run").c_str(), 0700);
    }
    ~PodrixComProgramTest() override {
        for (auto& p : m_programs) {
            p->terminate();
            if (!p->waitForFinished(30000)) p->kill();
        }
    }

    std::string AppDir() const { return (m_dir.Path() / "data" / "Podrix").string(); }

    QProcess& StartReader() {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QString::fromUtf8(PODRIX_BIN_DIR "/podrixCOM"));
        process->setArguments({"--no-start-podrix"});
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start();
        m_programs.push_back(std::move(process));
        return *m_programs.back();
    }

    // A stand-in main window that records what it receives.
    void ListenAsMainWindow() {
        m_mainWindow = std::make_unique<platform::MessageWindow>(
            platform::kMainWindowCaption, [this](const platform::WindowMessage& m) {
                m_received.push_back(m.message);
                return std::int64_t{0};
            });
        ASSERT_TRUE(m_mainWindow->Listen());
    }

    // Posts 1139 and returns the reader's answer (0 when none came).
    std::uint32_t Read(platform::PeerWindow& reader) {
        m_received.clear();
        if (!reader.Post({1139, 1139, 0})) return 0;
        RunUntil([&] { return !m_received.empty(); }, 60000);
        return m_received.empty() ? 0 : m_received.front();
    }

    std::vector<std::string> DataFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(AppDir() + "/data")) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
    ScopedEnv m_dataHome{"XDG_DATA_HOME", (m_dir.Path() / "data").c_str()};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", (m_dir.Path() / "run").c_str()};
    ScopedEnv m_config{"PODRIX_CONFIG", "/nonexistent"};
    StandInService m_service;
    ScopedEnv m_lookup{"PODRIX_LOOKUP_URL", m_service.LookupUrl().c_str()};
    std::vector<std::unique_ptr<QProcess>> m_programs;
    std::unique_ptr<platform::MessageWindow> m_mainWindow;
    std::vector<std::uint32_t> m_received;
};

TEST_F(PodrixComProgramTest, AnswersARequestWithTheReadingAndTheModelMessage) {
    sim::SimOptions options;
    options.device.model = "QS543";
    options.device.serial = "061234567890";
    options.throttle = false;
    sim::PedometerSim pedometer(options);
    std::string error;
    ASSERT_TRUE(pedometer.Start(&error)) << error;

    ListenAsMainWindow();

    QProcess& reader = StartReader();
    auto readerWindow = platform::OpenPeerWindow(platform::kReaderWindowCaption);
    ASSERT_TRUE(RunUntil([&] { return readerWindow->Exists(); }, 30000));

    // A second copy ends at once and leaves the first one alone.
    QProcess second;
    second.start(QString::fromUtf8(PODRIX_BIN_DIR "/podrixCOM"), {"--no-start-podrix"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(readerWindow->Exists());

    // Without port.txt the request is answered as a failed reading: the main program waits.
    EXPECT_EQ(Read(*readerWindow), 1142u);

    WriteFile(AppDir() + "/port.txt", pedometer.PortText());
    EXPECT_EQ(Read(*readerWindow), 1150u);

    std::vector<std::string> files = DataFiles();
    ASSERT_EQ(files.size(), 6u);
    EXPECT_EQ(files[0].rfind("061234567890_QS543_DataDayInfo_", 0), 0u) << files[0];
    EXPECT_EQ(files[4].rfind("QS543_In_", 0), 0u) << files[4];
    EXPECT_EQ(files[5], "podrixComTempInitInfo.dat");
    EXPECT_EQ(ReadFile(AppDir() + "/data/podrixComTempInitInfo.dat"),
              "70,10000,60,061234567890\r\n");
    EXPECT_NE(ReadFile(AppDir() + "/podrixCOM.Newlog.0").find("BindCheckResult Result is [0]"),
              std::string::npos);

    reader.terminate();
    ASSERT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader.exitCode(), 0);
}

// A program named podrix of the same user in another session (its own runtime folder) is not
// this session's main program: pulling the pedometer out still empties the data folder, and the
// decoy is left running.
TEST_F(PodrixComProgramTest, MainProgramOfAnotherSessionChangesNothing) {
    const std::string decoyPath = m_dir / "podrix";
    std::filesystem::copy_file("/bin/sleep", decoyPath);
    ::mkdir((m_dir.Path() / "other-run").c_str(), 0700);
    QProcess decoy;
    QProcessEnvironment decoyEnv = QProcessEnvironment::systemEnvironment();
    decoyEnv.insert("XDG_RUNTIME_DIR",
                    QString::fromStdString((m_dir.Path() / "other-run").string()));
    decoy.setProcessEnvironment(decoyEnv);
    decoy.start(QString::fromStdString(decoyPath), {"600"});
    ASSERT_TRUE(decoy.waitForStarted(30000));

    sim::SimOptions options;
    options.device.model = "QS543";
    options.throttle = false;
    sim::PedometerSim pedometer(options);
    std::string error;
    ASSERT_TRUE(pedometer.Start(&error)) << error;
    StartReader();
    auto readerWindow = platform::OpenPeerWindow(platform::kReaderWindowCaption);
    ASSERT_TRUE(RunUntil([&] { return readerWindow->Exists(); }, 30000));
    // The reader empties the folder as it starts; once it answers a message it has started,
    // and what is put there now stands for a reading's files.
    ASSERT_TRUE(readerWindow->Send({1162, 1162, 0}).has_value());
    const std::string left = AppDir() + "/data/QS543_In_20240315120000.dat";
    WriteFile(left, "left by a reading\r\n");

    pedometer.Stop();
    EXPECT_TRUE(RunUntil([&] { return !std::filesystem::exists(left); }, 30000))
        << "another session's podrix kept this session's data folder";
    EXPECT_EQ(decoy.state(), QProcess::Running);
    decoy.kill();
    decoy.waitForFinished(30000);
}

}  // namespace
}  // namespace podrix::reader::testing

namespace podrix::reader::testing {
namespace {

// The reference service's answer for the reader's own bind check, device by device state.
std::string StartService(QProcess& service, const std::string& db) {
    service.setProgram(QString::fromUtf8(PODRIX_BIN_DIR "/podrix-service"));
    service.setArguments({"--listen", "127.0.0.1:0", "--db", QString::fromStdString(db)});
    service.start();
    if (!service.waitForStarted(30000)) return {};
    std::string line;
    while (line.find('\n') == std::string::npos && service.waitForReadyRead(30000)) {
        line += service.readAllStandardOutput().toStdString();
    }
    // "podrix-service ready: lookup <url> data <url>"
    size_t at = line.find("lookup ");
    if (at == std::string::npos) return {};
    at += 7;
    return line.substr(at, line.find(' ', at) - at);
}

int Admin(const std::string& db, const QStringList& args) {
    QProcess admin;
    admin.start(QString::fromUtf8(PODRIX_BIN_DIR "/podrix-service"),
                QStringList{"--db", QString::fromStdString(db)} + args);
    if (!admin.waitForFinished(30000)) return -1;
    return admin.exitCode();
}

TEST_F(PodrixComProgramTest, AgainstTheReferenceService) {
    if (!std::filesystem::exists(PODRIX_BIN_DIR "/podrix-service")) {
        GTEST_SKIP() << "podrix-service is not built";
    }
    const std::string db = (m_dir.Path() / "service.db").string();
    QProcess service;
    const std::string lookup = StartService(service, db);
    ASSERT_FALSE(lookup.empty());
    ScopedEnv lookupUrl("PODRIX_LOOKUP_URL", lookup.c_str());

    sim::SimOptions options;
    options.device.model = "QS541";
    options.device.serial = "0412345678";
    options.throttle = false;
    sim::PedometerSim pedometer(options);
    std::string error;
    ASSERT_TRUE(pedometer.Start(&error)) << error;
    std::filesystem::create_directories(AppDir());
    WriteFile(AppDir() + "/port.txt", pedometer.PortText());

    ListenAsMainWindow();
    StartReader();
    auto reader = platform::OpenPeerWindow(platform::kReaderWindowCaption);
    ASSERT_TRUE(RunUntil([&] { return reader->Exists(); }, 30000));

    // A pedometer nobody owns (1001) is still read, for the account choice that follows.
    EXPECT_EQ(Read(*reader), 1144u);
    ASSERT_EQ(Admin(db, {"add-user", "walker", "13800138000"}), 0);
    ASSERT_EQ(Admin(db, {"bind", "0412345678", "walker"}), 0);
    EXPECT_EQ(Read(*reader), 1144u);
    EXPECT_EQ(DataFiles().size(), 6u);
    ASSERT_EQ(Admin(db, {"lost", "0412345678", "on"}), 0);
    EXPECT_EQ(Read(*reader), 1141u);
    EXPECT_EQ(DataFiles().size(), 2u);  // init-info and temp init files only

    service.terminate();
    service.waitForFinished(30000);
    EXPECT_EQ(Read(*reader), 1140u);  // no service: the server address cannot be had

    const std::string log = ReadFile(AppDir() + "/podrixCOM.Newlog.0");
    EXPECT_NE(log.find("BindCheckResult Result is [1001]"), std::string::npos);
    EXPECT_NE(log.find("BindCheckResult Result is [0]"), std::string::npos);
    EXPECT_NE(log.find("BindCheckResult Result is [2006]"), std::string::npos);
    EXPECT_NE(log.find("GetServerURL is Failed"), std::string::npos);
}

}  // namespace
}  // namespace podrix::reader::testing
