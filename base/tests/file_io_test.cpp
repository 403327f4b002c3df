#include "base/file_io.h"
#include "base/paths.h"
#include "base/tests/file_size_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

struct ReadCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::optional<std::string> text;
    bool missing;
    std::string error;
};

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheBoundWithoutWaiting)
{
    auto write = [](std::string_view text) {
        return [text](const std::string& path) { std::ofstream(path, std::ios::binary) << text; };
    };
    const ReadCase cases[] = {
        { "regular file", write("a=1\n"), "a=1\n", false, "" },
        { "empty file", write(""), "", false, "" },
        { "exactly the bound", write("12345678"), "12345678", false, "" },
        { "one byte over the bound", write("123456789"), std::nullopt, false, "larger than 8 bytes" },
        { "nothing there", [](const std::string&) {}, std::nullopt, true, "" },
        { "link to nothing", [](const std::string& path) { fs::create_symlink(path + ".gone", path); }, std::nullopt,
            true, "" },
        { "link to a file",
            [&](const std::string& path) {
                write("b=2\n")(path + ".target");
                fs::create_symlink(path + ".target", path);
            },
            "b=2\n", false, "" },
        // Without a writer, a blocking open of a FIFO would never return.
        { "fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, std::nullopt, false,
            "not a regular file" },
        { "link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, std::nullopt,
            false, "not a regular file" },
        { "folder", [](const std::string& path) { fs::create_directory(path); }, std::nullopt, false,
            "not a regular file" },
    };
    for (const ReadCase& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryHome home;
        std::string path = home.path() + "/file";
        test.make(path);
        FileRead read = read_regular_file(path, 8);
        EXPECT_EQ(read.text, test.text);
        EXPECT_EQ(read.missing, test.missing);
        EXPECT_EQ(read.error, test.error);
        EXPECT_EQ(read_whole_file(path, 8), test.text);
    }
}

TEST(ReadRegularFile, WithoutABoundReadsFilesLargerThanItsBuffer)
{
    TemporaryHome home;
    std::string path = home.path() + "/large";
    std::string text(100000, 'x');
    text += "end";
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(read_whole_file(path), text);
    EXPECT_EQ(read_regular_file(path, text.size()).text, text);
    EXPECT_EQ(read_regular_file(path, text.size() - 1).error, "larger than 100002 bytes");
}

TEST(ReadRegularFile, AFolderInThePathIsAnErrorNotAMissingFile)
{
    TemporaryHome home;
    std::ofstream(home.path() + "/plain") << "x";
    FileRead read = read_regular_file(home.path() + "/plain/settings.txt", 8);
    EXPECT_FALSE(read.text);
    EXPECT_FALSE(read.missing);
    EXPECT_EQ(read.error, "Not a directory");
}


TEST(ReplaceFile, ReplacesWholeLeavesNoTemporaryAndWritesThroughALink)
{
    TemporaryHome home;
    std::string folder = home.path();
    std::string path = folder + "/file.txt";
    EXPECT_EQ(replace_file(path, "first"), std::nullopt);
    EXPECT_EQ(replace_file(path, "second"), std::nullopt);
    EXPECT_EQ(read_whole_file(path), "second");
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // A link (relative, through a second link) keeps pointing at the file it
    // named, which gets the new text; the temporary sits beside the target.
    fs::create_directories(folder + "/elsewhere");
    std::ofstream(folder + "/elsewhere/kept.txt") << "old";
    fs::create_symlink("elsewhere/kept.txt", folder + "/middle");
    fs::create_symlink("middle", folder + "/linked.txt");
    EXPECT_EQ(replace_file(folder + "/linked.txt", "new"), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(folder + "/linked.txt"));
    EXPECT_TRUE(fs::is_symlink(folder + "/middle"));
    EXPECT_EQ(read_whole_file(folder + "/elsewhere/kept.txt"), "new");
    EXPECT_FALSE(fs::exists(folder + "/elsewhere/kept.txt.tmp"));
    EXPECT_FALSE(fs::exists(folder + "/linked.txt.tmp"));

    // A link to a file not made yet makes it there.
    fs::create_symlink("elsewhere/later.txt", folder + "/dangling.txt");
    EXPECT_EQ(replace_file(folder + "/dangling.txt", "made"), std::nullopt);
    EXPECT_EQ(read_whole_file(folder + "/elsewhere/later.txt"), "made");

    // A loop of links is refused.
    fs::create_symlink("loop-b", folder + "/loop-a");
    fs::create_symlink("loop-a", folder + "/loop-b");
    EXPECT_EQ(replace_file(folder + "/loop-a", "x"), "can't follow " + folder + "/loop-a: Too many levels of symbolic links");
}

TEST(ReplaceFile, AFailedWriteSaysWhyRemovesTheTemporaryAndKeepsTheOldFile)
{
    TemporaryHome home;
    std::string path = home.path() + "/file.txt";
    ASSERT_EQ(replace_file(path, "old"), std::nullopt);
    std::optional<std::string> error;
    {
        testing::FileSizeLimit full(8);
        error = replace_file(path, std::string(4096, 'x'));
    }
    EXPECT_EQ(error, "can't write " + path + ".tmp: File too large");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(read_whole_file(path), "old");

    // No folder to create the temporary in.
    std::string nowhere = home.path() + "/missing/file.txt";
    EXPECT_EQ(replace_file(nowhere, "x"), "can't create " + nowhere + ".tmp: No such file or directory");
}

TEST(CopyFileIntoPlace, CopiesWithExactlyTheModeAndSaysWhyACopyFailed)
{
    TemporaryHome home;
    std::string source = home.path() + "/source";
    std::string bytes;
    for (int index = 0; index < 200000; ++index)
        bytes += static_cast<char>(index * 7);
    std::ofstream(source, std::ios::binary) << bytes;
    std::string target = home.path() + "/target";
    mode_t previous_mask = ::umask(077);
    std::optional<std::string> copied = copy_file_into_place(source, target, 0755);
    ::umask(previous_mask);
    ASSERT_EQ(copied, std::nullopt);
    EXPECT_EQ(read_whole_file(target), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(target + ".part"));

    // A write that fails as on a full disk says the system's reason, and the
    // file in place stays as it was.
    ASSERT_EQ(replace_file(target, "before"), std::nullopt);
    std::optional<std::string> error;
    {
        testing::FileSizeLimit full(4096);
        error = copy_file_into_place(source, target, 0755);
    }
    EXPECT_EQ(error, "can't write " + target + ".part: File too large");
    EXPECT_EQ(read_whole_file(target), "before");
    EXPECT_FALSE(fs::exists(target + ".part"));

    EXPECT_EQ(copy_file_into_place(source + ".missing", target, 0755), "can't read " + source + ".missing: No such file or directory");
    std::string nowhere = home.path() + "/missing/target";
    EXPECT_EQ(copy_file_into_place(source, nowhere, 0755), "can't create " + nowhere + ".part: No such file or directory");
}

}
}
