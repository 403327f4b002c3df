#include "base/file_io.h"
#include "base/paths.h"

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

}
}
