/*
 * OpenRegularFile opens a path with an fopen-style mode only when it names a regular file, and
 * reports why not through an optional FileRefusal. The first test plants a link, a FIFO and a
 * folder, checks each pairing of mode and link policy, and checks that the real file's content
 * never changes. The second test checks that, once a file is accepted, read, append, create and
 * truncate behave as fopen does.
 */
#include "foundation/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/testing/temp_dir.h"

namespace podrix {
namespace {

using podrix::testing::ReadFile;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

TEST(RegularFileTest, OnlyRegularFilesOpenAndNothingElseIsTouched) {
    TempDir dir;
    const std::string file = dir / "file", link = dir / "link", fifo = dir / "fifo",
                      folder = dir / "folder", missing = dir / "missing";
    // The link points at the regular file, so following it succeeds, while kRefuse rejects it in
    // every mode.
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path;
        const char* mode;
        FileLinks links;
        FileRefusal expected;
    };
    const Case cases[] = {
        {file, "rb", FileLinks::kRefuse, FileRefusal::kNone},
        {link, "rb", FileLinks::kFollow, FileRefusal::kNone},
        {link, "rb", FileLinks::kRefuse, FileRefusal::kNotRegular},
        {link, "w", FileLinks::kRefuse, FileRefusal::kNotRegular},
        {link, "a+", FileLinks::kRefuse, FileRefusal::kNotRegular},
        {fifo, "rb", FileLinks::kFollow, FileRefusal::kNotRegular},  // would block without care
        {fifo, "ab", FileLinks::kRefuse, FileRefusal::kNotRegular},  // likewise
        {folder, "rb", FileLinks::kFollow, FileRefusal::kNotRegular},
        {missing, "rb", FileLinks::kRefuse, FileRefusal::kCannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.mode);
        // Rewritten on each pass, so any case that truncated or appended through the link would
        // show in the content check after the open.
        WriteFile(file, "content");
        // Preset to kNone; on success the expected value is kNone too, so the call may leave it
        // untouched.
        FileRefusal why = FileRefusal::kNone;
        std::FILE* f = OpenRegularFile(c.path, c.mode, c.links, &why);
        EXPECT_EQ(f != nullptr, c.expected == FileRefusal::kNone);
        EXPECT_EQ(why, c.expected);
        if (f != nullptr) std::fclose(f);
        EXPECT_EQ(ReadFile(file), "content");
    }
}

TEST(RegularFileTest, ModesReadAppendAndEmptyAsFopenDoes) {
    TempDir dir;
    const std::string path = dir / "log";
    // a+ on a missing path creates the file, and the refusal out-parameter is omitted here.
    std::FILE* f = OpenRegularFile(path, "a+", FileLinks::kRefuse);  // created
    ASSERT_NE(f, nullptr);
    std::fputs("one\n", f);
    std::fclose(f);
    f = OpenRegularFile(path, "ab", FileLinks::kRefuse);
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
    f = OpenRegularFile(path, "rb", FileLinks::kRefuse);
    ASSERT_NE(f, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, 4, f), 4u);
    EXPECT_EQ(std::string(buffer), "one\n");
    std::fclose(f);
    // w on an existing regular file empties it.
    f = OpenRegularFile(path, "w", FileLinks::kRefuse);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
}  // namespace podrix
