#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/testing/temp_dir.h"

namespace podrix::platform {
namespace {

using podrix::testing::TempDir;
using podrix::testing::WriteFile;

std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(FilesTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    WriteFile(dir / "a.dat", "old");
    FileError error;
    ASSERT_TRUE(WriteFileAtomically(dir / "a.dat", "new content", &error));
    EXPECT_EQ(Content(dir / "a.dat"), "new content");
    EXPECT_EQ(Mode(dir / "a.dat"), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(FilesTest, AtomicWriteFailuresNameTheStep) {
    TempDir dir;
    FileError error;
    EXPECT_FALSE(WriteFileAtomically(dir / "missing/a.dat", "x", &error));
    EXPECT_STREQ(error.step, "create");
    EXPECT_FALSE(error.reason.empty());

    std::filesystem::create_directory(dir.Path() / "taken");
    WriteFile(dir / "taken/inside", "x");
    error = FileError{};
    EXPECT_FALSE(WriteFileAtomically(dir / "taken", "x", &error)) << "a folder is not replaced";
    EXPECT_STREQ(error.step, "rename");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "the temporary file is removed again";
}

TEST(FilesTest, CreateNewFileNeverTouchesWhatIsThere) {
    TempDir dir;
    EXPECT_EQ(CreateNewFile(dir / "p.dat", "TYPE=0"), CreateResult::kCreated);
    EXPECT_EQ(Content(dir / "p.dat"), "TYPE=0");
    EXPECT_EQ(Mode(dir / "p.dat"), 0600u);
    EXPECT_EQ(CreateNewFile(dir / "p.dat", "TYPE=1"), CreateResult::kExists);
    EXPECT_EQ(Content(dir / "p.dat"), "TYPE=0");
    EXPECT_EQ(CreateNewFile(dir / "missing/p.dat", "x"), CreateResult::kFailed);
}

TEST(FilesTest, FileReaderReadsInChunksAndRefusesWhatIsNoRegularFile) {
    TempDir dir;
    WriteFile(dir / "f", "abcdefg");
    std::unique_ptr<FileReader> reader = FileReader::Open(dir / "f", FileLinks::kFollow);
    ASSERT_TRUE(reader);
    char buffer[4];
    std::string got;
    while (std::size_t n = reader->Read(buffer, sizeof buffer)) got.append(buffer, n);
    EXPECT_EQ(got, "abcdefg");
    EXPECT_FALSE(reader->Failed());
    EXPECT_EQ(reader->Size(), 7);
    ASSERT_TRUE(reader->Seek(5));
    EXPECT_EQ(reader->Read(buffer, sizeof buffer), 2u);

    ASSERT_EQ(::symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(RegularFileSize(dir / "f", FileLinks::kRefuse), 7);
    EXPECT_EQ(RegularFileSize(dir / "link", FileLinks::kFollow), 7);
    EXPECT_EQ(RegularFileSize(dir / "link", FileLinks::kRefuse), std::nullopt);
    EXPECT_EQ(RegularFileSize(dir.Path().string(), FileLinks::kFollow), std::nullopt);

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    FileRefusal why = FileRefusal::kNone;
    EXPECT_FALSE(FileReader::Open(dir / "fifo", FileLinks::kFollow, &why));
    EXPECT_EQ(why, FileRefusal::kNotRegular);
    EXPECT_FALSE(FileReader::Open(dir / "missing", FileLinks::kFollow, &why));
    EXPECT_EQ(why, FileRefusal::kCannotOpen);
}

TEST(FilesTest, FolderListsFilesAndLinksButNoSubFolders) {
    TempDir dir;
    WriteFile(dir / "a", "x");
    std::filesystem::create_directory(dir.Path() / "sub");
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    FileError error;
    std::unique_ptr<Folder> folder = Folder::Open(dir.Path().string(), &error);
    ASSERT_TRUE(folder);
    std::vector<std::string> names = folder->FileNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "link"}));
    EXPECT_TRUE(folder->CreationTime("a").has_value());
    EXPECT_FALSE(folder->CreationTime("gone").has_value());

    EXPECT_TRUE(folder->RemoveFile("link", &error));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "sub")) << "a link's target stays";
    EXPECT_FALSE(folder->RemoveFile("gone", &error));
    EXPECT_STREQ(error.step, "remove");

    EXPECT_FALSE(Folder::Open(dir / "missing", &error));
    EXPECT_STREQ(error.step, "list");
}

}  // namespace
}  // namespace podrix::platform
