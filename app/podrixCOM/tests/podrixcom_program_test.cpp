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

#include "foundation/testing/temp_dir.h"
#include "platform/peer_window.h"
#include "platform/qt/message_window.h"
#include "reader/tests/fake_service.h"
#include "tools/pedometer-sim/pedometer_sim.h"

namespace podrix::reader::testing {
namespace {

using podrix::testing::ReadFile;
using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "podrixCOM_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};
const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until `done` holds, for at most `timeoutMs`.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(5);
    if (!done()) loop.exec();
    return done();
}

class PodrixComProgramTest : public ::testing::Test {
protected:
    PodrixComProgramTest() {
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
    FakeService m_service;
    ScopedEnv m_lookup{"PODRIX_LOOKUP_URL", m_service.LookupUrl().c_str()};
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

TEST_F(PodrixComProgramTest, AnswersARequestWithTheReadingAndTheModelMessage) {
    sim::SimOptions options;
    options.device.model = "QS543";
    options.device.serial = "061234567890";
    options.throttle = false;
    sim::PedometerSim pedometer(options);
    std::string error;
    ASSERT_TRUE(pedometer.Start(&error)) << error;

    std::vector<platform::WindowMessage> received;
    platform::MessageWindow mainWindow(platform::kMainWindowCaption,
                                       [&received](const platform::WindowMessage& m) {
                                           received.push_back(m);
                                           return std::int64_t{0};
                                       });
    ASSERT_TRUE(mainWindow.Listen());

    QProcess& reader = StartReader();
    auto readerWindow = platform::OpenPeerWindow(platform::kReaderWindowCaption);
    ASSERT_TRUE(RunUntil([&] { return readerWindow->Exists(); }, 30000));

    // A second copy ends at once and leaves the first one alone.
    QProcess second;
    second.start(QString::fromUtf8(PODRIX_BIN_DIR "/podrixCOM"), {"--no-start-podrix"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(readerWindow->Exists());

    // Without port.txt the request goes unanswered.
    ASSERT_TRUE(readerWindow->Post({1139, 1139, 0}));
    EXPECT_FALSE(RunUntil([&] { return !received.empty(); }, 500));

    WriteFile(AppDir() + "/port.txt", pedometer.PortText());
    ASSERT_TRUE(readerWindow->Post({1139, 1139, 0}));
    ASSERT_TRUE(RunUntil([&] { return !received.empty(); }, 60000));
    EXPECT_EQ(received[0], (platform::WindowMessage{1150, 1150, 0}));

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

}  // namespace
}  // namespace podrix::reader::testing
