/*
 * Checks two things. The console view writes each event as one line: the "\n\r" inside a box text
 * becomes a single space and trailing spaces of a status text are dropped. A question gets a
 * cancel answer, and the cycle-finished handler receives the upload flag. The application lock
 * lets only one copy per user reach kRun, and it frees the lock when that copy is destroyed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "client/console_view.h"
#include "client/podrix_app.h"
#include "foundation/testing/temp_dir.h"

namespace podrix {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

TEST(ConsoleView, OneLinePerEventWithoutLineBreaksInside) {
    TempDir dir;
    const std::string path = dir / "out.txt";
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    bool finished = false;
    // Starts true, so the check at the end proves that the handler passed false and did not just
    // keep the default.
    bool uploadedSeen = true;
    {
        ConsoleView view(out);
        view.SetCycleFinishedHandler([&](bool uploaded) {
            finished = true;
            uploadedSeen = uploaded;
        });
        view.ShowAnimation(160);
        view.ShowMessageBox(180, 1, "如果您尚未注册\n\r如果您已经注册(0028)");
        view.SetStatusText(0, "无当前用户   ");
        EXPECT_FALSE(view.AskOkCancel("提示", "是否校准时间？"));
        view.CycleFinished(false, "数据上传失败(0006)");
    }
    // The view's inner scope has already ended, so everything it wrote is in the stream before the
    // file is closed and read back.
    std::fclose(out);
    EXPECT_EQ(ReadFile(path),
              "animation 160\n"
              "box 180 kind 1: 如果您尚未注册 如果您已经注册(0028)\n"
              "status 0: 无当前用户\n"
              "question 提示: 是否校准时间？ -> cancelled (nobody at the console)\n"
              "cycle finished: not uploaded: 数据上传失败(0006)\n");
    EXPECT_TRUE(finished);
    EXPECT_FALSE(uploadedSeen);
}

TEST(CPodrixApp, OnlyOneCopyRunsPerUser) {
    TempDir dir;
    // All copies in this test share a fresh runtime directory, so a copy running elsewhere cannot
    // hold or steal the lock.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    ::chmod(dir.Path().c_str(), 0700);
    auto first = std::make_unique<CPodrixApp>();
    ASSERT_EQ(first->InitInstance(), CPodrixApp::Start::kRun);
    CPodrixApp second;
    EXPECT_EQ(second.InitInstance(), CPodrixApp::Start::kSecondCopy);
    first.reset();  // the lock dies with the first copy
    CPodrixApp third;
    EXPECT_EQ(third.InitInstance(), CPodrixApp::Start::kRun);
}

}  // namespace
}  // namespace podrix
