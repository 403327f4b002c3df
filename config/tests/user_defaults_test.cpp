/*
 * Runs the reading, storing and clearing of the preferred language against real files in a
 * temporary folder. Tests mostly put raw text at the fixture's path, call the functions under
 * test, then compare the returned value, the bytes on disk and, in some cases, the captured log.
 * Storing and clearing return an empty optional on success and an error text on failure. Several
 * tests also look at the neighbouring names, ".tmp" and ".unreadable", because replacing a file
 * involves more than the file itself.
 */
#include "config/user_defaults.h"

#include "base/log.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace tovrin {
namespace {

// GoogleTest builds a new fixture for each test, so no file carries over from one test to the
// next.
class UserDefaultsTest : public ::testing::Test {
protected:
    void write_file(const std::string& content)
    {
        // Binary mode keeps the bytes exactly as given, and trunc drops whatever an earlier case
        // left at the same path.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::string read_file() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    TemporaryHome home_;
    // Declared after home_ because members are initialized in declaration order and this
    // initializer calls home_.path().
    std::string path_ = user_defaults_path(home_.path());
};

TEST_F(UserDefaultsTest, FileLivesInTheGivenFolder)
{
    EXPECT_EQ(user_defaults_path("/data/Tovrin"), "/data/Tovrin/defaults.json");
    EXPECT_EQ(user_defaults_path("/data/Tovrin/"), "/data/Tovrin/defaults.json");
}

TEST_F(UserDefaultsTest, NoFileMeansNoPreference)
{
    EXPECT_FALSE(read_preferred_language(path_));
}

TEST_F(UserDefaultsTest, OnlyAnArrayThatBeginsWithAStringNamesTheLanguage)
{
    struct Case {
        const char* content;
        std::optional<std::string> expected;
    };
    // The first element alone decides: [5, "fr"] gives nothing although a string follows. Tags
    // come back as written, so "es_419" keeps its underscore.
    const Case cases[] = {
        { R"({"AppleLanguages": ["fr-CA", "en"]})", "fr-CA" },
        { R"({"AppleLanguages": ["es_419"]})", "es_419" },
        { R"({"AppleLanguages": "fr"})", std::nullopt },
        { R"({"AppleLanguages": []})", std::nullopt },
        { R"({"AppleLanguages": [5, "fr"]})", std::nullopt },
        { R"({"AppleLanguages": [["fr"]]})", std::nullopt },
        { R"({"Other": ["fr"]})", std::nullopt },
        { R"(["fr"])", std::nullopt },
        { R"({"AppleLanguages": ["fr")", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases) {
        write_file(c.content);
        EXPECT_EQ(read_preferred_language(path_), c.expected) << c.content;
    }
}

TEST_F(UserDefaultsTest, StoringAndClearingTouchOnlyTheLanguageKey)
{
    write_file(R"({"AppleLanguages": ["de"], "Other": {"kept": 5}})");

    ASSERT_EQ(store_preferred_language(path_, "uk"), std::nullopt);
    EXPECT_EQ(read_preferred_language(path_), "uk");
    std::string stored = read_file();
    // The input had a space after the colon, so finding "kept":5 without one shows the value
    // survived a rewrite of the whole file.
    EXPECT_NE(stored.find("\"kept\":5"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("\"de\""), std::string::npos) << stored;

    ASSERT_EQ(clear_preferred_language(path_), std::nullopt);
    EXPECT_FALSE(read_preferred_language(path_));
    std::string cleared = read_file();
    EXPECT_EQ(cleared.find("AppleLanguages"), std::string::npos) << cleared;
    EXPECT_NE(cleared.find("\"kept\":5"), std::string::npos) << cleared;
    // No temporary file may stay beside the real one after a successful write.
    EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

// The file written in a kept one's place is as private as the kept one.
TEST_F(UserDefaultsTest, TheFileWrittenInAKeptOnesPlaceTakesItsPermissions)
{
    // With mask 022 a file created with the usual 0666 ends up as 0644, which differs from both
    // modes tried here, so a match can't come from the default. The mask belongs to the whole
    // process and is put back after the loop.
    mode_t mask = ::umask(022);
    for (mode_t before : { 0600u, 0640u }) {
        // Frees the kept name, so that both rounds start alike.
        std::filesystem::remove(path_ + ".unreadable");
        write_file("{ broken");
        ASSERT_EQ(::chmod(path_.c_str(), before), 0);
        ASSERT_EQ(store_preferred_language(path_, "ja"), std::nullopt);
        struct stat info {};
        ASSERT_EQ(::stat(path_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, before);
        EXPECT_EQ(read_preferred_language(path_), "ja");
    }
    ::umask(mask);
}

// A file that cannot be read is not written over: the user's text is kept
// beside it, a later one under the next free number, and while no name can
// be had nothing is replaced at all.
TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAsideBeforeItIsReplaced)
{
    const std::string aside = path_ + ".unreadable";
    struct Case {
        const char* content;
        bool store;
    };
    const Case cases[] = {
        { "not json at all", true },
        { R"(["a", "list"])", false },
        { R"({"AppleLanguages": ["fr")", true },
    };
    for (const Case& c : cases) {
        // With the plain name free, each case is kept under it and not under a numbered one.
        std::filesystem::remove(aside);
        write_file(c.content);
        // Clearing has to keep the broken text aside just as storing does, though it leaves no
        // language behind.
        std::optional<std::string> error = c.store ? store_preferred_language(path_, "ja") : clear_preferred_language(path_);
        ASSERT_EQ(error, std::nullopt) << c.content;
        std::ifstream kept(aside, std::ios::binary);
        std::ostringstream text;
        text << kept.rdbuf();
        EXPECT_EQ(text.str(), c.content);
        EXPECT_EQ(read_preferred_language(path_), c.store ? std::optional<std::string>("ja") : std::nullopt) << c.content;
    }

    // The kept name is taken: the next broken file goes under the lowest
    // free number, and the language is stored.
    write_file("{ broken again");
    // Starts after the loop, so the captured lines concern the numbered copy.
    LogCapture log;
    EXPECT_EQ(store_preferred_language(path_, "de"), std::nullopt);
    EXPECT_EQ(read_preferred_language(path_), "de");
    std::ifstream again(aside + ".2", std::ios::binary);
    std::ostringstream text;
    text << again.rdbuf();
    EXPECT_EQ(text.str(), "{ broken again");
    EXPECT_TRUE(log.contains("defaults: " + path_ + " could not be read (not JSON); kept it as " + aside + ".2"));

    // With no name left that can be freed (folders that are not empty are
    // never removed), the broken file stays as it is.
    for (int number = 3; number <= 9; ++number)
        std::filesystem::create_directories(aside + "." + std::to_string(number) + "/notes");
    // The earlier step left a regular file at this name, and a folder can't be created until it is
    // gone. The same holds for the plain name below. After that the plain name and .2 to .9 are
    // all folders with something inside.
    std::filesystem::remove(aside + ".2");
    std::filesystem::create_directories(aside + ".2/notes");
    std::filesystem::remove(aside);
    std::filesystem::create_directories(aside + "/notes");
    write_file("{ broken for good");
    std::optional<std::string> error = store_preferred_language(path_, "fr");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("not replacing"), std::string::npos) << *error;
    EXPECT_EQ(read_file(), "{ broken for good");
}

TEST_F(UserDefaultsTest, ClearingWithoutAFileLeavesAnEmptyObject)
{
    ASSERT_EQ(clear_preferred_language(path_), std::nullopt);
    // Clearing creates the file even when there was none.
    EXPECT_EQ(read_file(), "{}\n");
}

TEST_F(UserDefaultsTest, AFolderThatCannotHoldTheFileGivesAnErrorText)
{
    // The parent folders don't exist, and storing reports that as an error that names the path.
    std::string missing = user_defaults_path(join_path(home_.path(), "no/such/folder"));
    std::optional<std::string> error = store_preferred_language(missing, "fr");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(missing), std::string::npos) << *error;
    EXPECT_FALSE(read_preferred_language(missing));
}


TEST_F(UserDefaultsTest, AFileThatCannotBeUsedIsLoggedOnceWithItsReasonWithoutWaiting)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* reason;
    };
    namespace fs = std::filesystem;
    // Each entry isolates one reason. The binary text passes its length, 7, because the zero byte
    // inside would otherwise end it early. Opening a fifo for plain reading can block until a
    // writer appears, and /dev/zero never ends, so both must be turned down before their content
    // is read. The last entry is valid JSON padded with spaces: 26 + 1048576 = 1048602 bytes, so
    // its size is the only thing wrong with it.
    const Case cases[] = {
        { "binary", [this](const std::string&) { write_file(std::string("\x7f" "ELF\0\x01\xff", 7)); }, "not JSON" },
        { "fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file" },
        { "link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, "not a regular file" },
        { "folder", [](const std::string& path) { fs::create_directory(path); }, "not a regular file" },
        { "over 1 MiB", [this](const std::string&) { write_file(R"({"AppleLanguages": ["fr"]})" + std::string(1024 * 1024, ' ')); },
            "larger than 1048576 bytes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gone for a moment: a file that breaks again is told again.
        fs::remove_all(path_);
        EXPECT_FALSE(read_preferred_language(path_));
        c.make(path_);
        LogCapture log;
        EXPECT_FALSE(read_preferred_language(path_));
        EXPECT_FALSE(read_preferred_language(path_));
        // Comparing the whole list proves that two reads gave exactly one line.
        EXPECT_EQ(log.lines(), std::vector<std::string> { "defaults: can't read " + path_ + ": " + c.reason + "; using the system's language" });
    }
}

TEST_F(UserDefaultsTest, ADeeplyNestedFileIsRefusedKeptAsideAndTheNewOneIsCompact)
{
    // The outer object counts as a level too: nested(15) makes 1 + 15 = 16 levels, the deepest
    // that is accepted.
    auto nested = [](int depth) {
        return R"({"AppleLanguages": ["fr"], "deep": )" + std::string(static_cast<size_t>(depth), '[')
            + std::string(static_cast<size_t>(depth), ']') + "}";
    };
    // Within the bound the file is used as it is.
    write_file(nested(15));
    EXPECT_EQ(read_preferred_language(path_), "fr");
    ASSERT_EQ(store_preferred_language(path_, "pl"), std::nullopt);
    // The rewritten file has no spaces, ends in one newline and still holds the nested value.
    EXPECT_EQ(read_file(), R"({"AppleLanguages":["pl"],"deep":)" + std::string(15, '[') + std::string(15, ']') + "}\n");

    // Far past the bound, so a parser that recursed once per level without a limit could exhaust
    // the stack.
    std::string deep = nested(30000);
    write_file(deep);
    LogCapture log;
    EXPECT_FALSE(read_preferred_language(path_));
    EXPECT_TRUE(log.contains("defaults: can't read " + path_ + ": nested deeper than 16 levels; using the system's language"));
    ASSERT_EQ(store_preferred_language(path_, "uk"), std::nullopt);
    // Nothing is carried over from a refused file, so "deep" is gone here and survives only in the
    // copy kept aside.
    EXPECT_EQ(read_file(), "{\"AppleLanguages\":[\"uk\"]}\n");
    std::ifstream kept(path_ + ".unreadable", std::ios::binary);
    std::ostringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), deep);
}

}
}
