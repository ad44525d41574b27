#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/testing/temp_dir.h"
#include "platform/folders.h"
#include "platform/os_info.h"
#include "platform/runtime_names.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

TEST(FoldersTest, FolderExistsOnlyForFolders) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ::symlink(dir.Path().c_str(), (dir / "link").c_str());
    EXPECT_TRUE(FolderExists(dir.Path().string()));
    EXPECT_TRUE(FolderExists(dir.Path().string() + "/"));
    EXPECT_TRUE(FolderExists(dir / "link"));
    EXPECT_FALSE(FolderExists(dir / "file"));
    EXPECT_FALSE(FolderExists(dir / "missing"));
    EXPECT_FALSE(FolderExists(""));
}

TEST(FoldersTest, MakeFolderCreatesPrivateFoldersWithTheirParents) {
    TempDir dir;
    std::string app = dir / "share/fresh/Podrix";
    ASSERT_TRUE(MakeFolder(app));
    ASSERT_TRUE(MakeFolder(app + "/data/"));
    EXPECT_TRUE(FolderExists(app + "/data"));
    struct stat st {};
    ASSERT_EQ(::stat(app.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(MakeFolder(app)) << "an existing folder is what the caller wanted";

    WriteFile(dir / "taken", "x");
    EXPECT_FALSE(MakeFolder(dir / "taken"));
    EXPECT_FALSE(MakeFolder(dir / "taken/below"));
    EXPECT_FALSE(MakeFolder(""));
}

TEST(RuntimeNamesTest, PlainNamesStayAndOthersBecomeDistinctHex) {
    EXPECT_EQ(RuntimeFileName("CPodrixApp"), "CPodrixApp");
    EXPECT_EQ(RuntimeFileName("podrixCOM"), "podrixCOM");
    EXPECT_EQ(RuntimeFileName("Podrix网"), "x-506f64726978e7bd91");
    EXPECT_EQ(RuntimeFileName("../x"), "x-2e2e2f78");
    EXPECT_NE(RuntimeFileName("ab"), RuntimeFileName("x-6162"));
    EXPECT_EQ(RuntimeFileName(""), "");
}

TEST(OsInfoTest, DescriptionIsOneLineFromOsReleaseAndKernel) {
    ScopedEnv codePage{"PODRIX_CODE_PAGE", "GBK"};
    const std::string osRelease =
        "NAME=\"Debian GNU/Linux\"\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\r\n"
        "ID=debian\n"
        "VARIANT='Work \"station\"'\n"
        "BUG=\"say \\\"hi\\\"\"\n";
    EXPECT_EQ(OsReleaseValue(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(OsReleaseValue(osRelease, "ID"), "debian");
    EXPECT_EQ(OsReleaseValue(osRelease, "VARIANT"), "Work \"station\"");
    EXPECT_EQ(OsReleaseValue(osRelease, "BUG"), "say \"hi\"");
    EXPECT_EQ(OsReleaseValue(osRelease, "NAM"), "");
    EXPECT_EQ(OsReleaseValue(osRelease, "VERSION"), "");

    EXPECT_EQ(DescribeOS("Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0-18-amd64", "x86_64"),
              "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64 (x86_64)\n");
    EXPECT_EQ(DescribeOS("", "Linux", "6.1.0", "aarch64"), "Linux 6.1.0 (aarch64)\n");
    EXPECT_EQ(DescribeOS("Evil\nline", "", "", ""), "Evil line\n");
    EXPECT_EQ(DescribeOS("深度 20", "", "", ""), "\xC9\xEE\xB6\xC8 20\n");  // to the code page
    EXPECT_EQ(DescribeOS("", "", "", ""), "");

    std::string text = "old";
    ASSERT_TRUE(GetOSDescription(text));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

}  // namespace
}  // namespace podrix::platform
