/*
 * Checks how paths are joined, how the home folder is chosen, and how the data and log folders
 * follow from it. The HomeResolution tests hand their candidates straight to resolve_home_dir, so
 * the real environment and password database play no part. The HomeVariable tests change HOME for
 * the whole process and put it back afterwards. The AppDataDir tests work inside a TemporaryHome,
 * laying out old and new folders before app_data_dir looks at them.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

TEST(JoinPath, AddsOneSlashBetweenComponents)
{
    EXPECT_EQ(join_path("/home/a", "Library"), "/home/a/Library");
    EXPECT_EQ(join_path("/home/a/", "Library"), "/home/a/Library");
    // An empty base gets no slash: "/Library" would turn a relative name into an absolute one.
    EXPECT_EQ(join_path("", "Library"), "Library");
    EXPECT_EQ(join_path("/", "tmp"), "/tmp");
}

// GoogleTest builds a new fixture for each test. The tests pass the scratch path as the last field
// of HomeSources, the folder in which a private home is made when no candidate will do.
class HomeResolution : public ::testing::Test {
protected:
    TemporaryHome scratch;
};

TEST_F(HomeResolution, PrefersHomeThenThePasswordDatabaseNeverAFixedSharedFolder)
{
    struct Case {
        std::optional<std::string> environment;
        std::optional<std::string> password;
        std::string expected;
    };
    std::string ann = scratch.path() + "/ann";
    std::string pw = scratch.path() + "/pw";
    // The byte 0xFF occurs nowhere in valid UTF-8. The folder is created below all the same, so
    // the case is refused for its name and not because the folder is missing.
    std::string latin = scratch.path() + "/\xff";
    for (const std::string& folder : { ann, pw, latin })
        fs::create_directory(folder);
    std::ofstream(scratch.path() + "/plain") << "a file";
    const Case cases[] = {
        { ann, pw, ann },
        { "", pw, pw },                            // empty HOME: no relative paths
        { std::nullopt, pw, pw },                  // unset HOME: not /tmp
        { latin, pw, pw },                         // HOME that is not UTF-8
        { "ann", pw, pw },                         // a relative HOME
        { scratch.path() + "/missing", pw, pw },   // a HOME that does not exist
        { scratch.path() + "/plain", pw, pw },     // a HOME that is a file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment.value_or("(unset)"));
        std::optional<std::string> private_folder;
        HomeSources sources { c.environment, c.password, scratch.path() };
        EXPECT_EQ(resolve_home_dir(sources, private_folder), c.expected);
        // A usable home was found, so no private folder may have been made or remembered.
        EXPECT_FALSE(private_folder);
    }
}

TEST_F(HomeResolution, AnUnusablePasswordDatabaseHomeFallsToThePrivateFolder)
{
    // A system account: no HOME, and a home in the password database that was never made.
    for (std::optional<std::string> password : { std::optional<std::string>("/nonexistent"),
             std::optional<std::string>("relative"), std::optional<std::string>(std::nullopt) }) {
        SCOPED_TRACE(password.value_or("(none)"));
        std::optional<std::string> private_folder;
        HomeSources sources { std::nullopt, password, scratch.path() };
        std::string home = resolve_home_dir(sources, private_folder);
        EXPECT_TRUE(home.starts_with(scratch.path() + "/tovrin-home-")) << home;
        EXPECT_TRUE(fs::is_directory(home));
    }
}

TEST_F(HomeResolution, WithoutAnyHomeMakesOnePrivateFolderPerProcess)
{
    std::optional<std::string> private_folder;
    // An empty password entry counts as no home, just like a missing one.
    HomeSources sources { std::nullopt, "", scratch.path() };
    std::string first = resolve_home_dir(sources, private_folder);
    EXPECT_TRUE(first.starts_with(scratch.path() + "/tovrin-home-")) << first;
    struct stat info {};
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // st_mode also holds the file type; the mask leaves the permission bits, which must give
    // access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The caller's optional is the memory between calls: passed in again, it yields the same
    // folder. The fresh optional below plays the part of another process.
    EXPECT_EQ(resolve_home_dir(sources, private_folder), first);

    // Another process gets a name of its own, so nobody can prepare it.
    std::optional<std::string> other_process;
    EXPECT_NE(resolve_home_dir(sources, other_process), first);
}

TEST_F(HomeResolution, WhenNoPrivateFolderCanBeMadeNothingIsWrittenAnywhere)
{
    std::optional<std::string> private_folder;
    // The parent folder does not exist, so making a private folder in it fails.
    HomeSources sources { std::nullopt, std::nullopt, scratch.path() + "/missing/parent" };
    std::string home = resolve_home_dir(sources, private_folder);
    // Even then the answer must be absolute, since a relative path would lead into whatever the
    // current folder is.
    EXPECT_TRUE(home.starts_with("/")) << home;
    EXPECT_FALSE(home.starts_with("/tmp")) << home;
    EXPECT_FALSE(fs::exists(home));
}

// Restores $HOME after a test that changes it.
class HomeVariable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied because a later setenv may invalidate the pointer from getenv. An
        // unset HOME leaves saved_ without a value, which lets TearDown tell it from an empty one.
        if (const char* home = std::getenv("HOME"))
            saved_ = home;
    }
    void TearDown() override
    {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
        if (!scratch_.empty())
            remove_all_for_test(scratch_);
    }

    // A new folder to point HOME at, removed after the test.
    std::string folder(std::string_view name)
    {
        if (scratch_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "tovrin-home-variable-XXXXXX").string();
            // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the
            // real folder.
            if (mkdtemp(pattern.data()) == nullptr)
                std::abort();
            scratch_ = pattern;
        }
        std::string path = join_path(scratch_, name);
        fs::create_directory(path);
        return path;
    }

    // Gives an empty text when the user has no entry, which makes the caller skip its test.
    static std::string password_home()
    {
        passwd* entry = getpwuid(getuid());
        return entry && entry->pw_dir ? entry->pw_dir : "";
    }

private:
    std::optional<std::string> saved_;
    std::string scratch_;
};

TEST_F(HomeVariable, HomeDirReadsTheVariableEachTime)
{
    std::string first = folder("first");
    std::string second = folder("second");
    setenv("HOME", first.c_str(), 1);
    EXPECT_EQ(home_dir(), first);
    setenv("HOME", second.c_str(), 1);
    EXPECT_EQ(home_dir(), second);
}

TEST_F(HomeVariable, UnsetOrEmptyHomeFallsBackToThePasswordDatabase)
{
    std::string expected = password_home();
    // The fallback can be tested only with a home that would be accepted: absolute, and an
    // existing folder.
    if (expected.empty() || !expected.starts_with('/') || !fs::is_directory(expected))
        GTEST_SKIP() << "this user has no usable home in the password database";
    unsetenv("HOME");
    EXPECT_EQ(home_dir(), expected);
    setenv("HOME", "", 1);
    EXPECT_EQ(home_dir(), expected);
    // The slash is added only where needed: a home of "/" gives "/Library/Logs", not
    // "//Library/Logs".
    EXPECT_EQ(log_file_path(), expected + (expected.ends_with("/") ? "" : "/") + "Library/Logs/Tovrin/tovrin.log");
}

TEST_F(HomeVariable, AScopedHomeWinsOverTheVariableAndNests)
{
    std::string variable = folder("variable");
    setenv("HOME", variable.c_str(), 1);
    {
        ScopedHome outer("/srv/outer");
        // The test does not create this folder; a scoped home is returned as given, without the
        // check for existence that HOME gets.
        EXPECT_EQ(home_dir(), "/srv/outer");
        {
            ScopedHome inner("/srv/inner");
            EXPECT_EQ(home_dir(), "/srv/inner");
        }
        // The end of the inner scope brings back the outer home, not the variable.
        EXPECT_EQ(home_dir(), "/srv/outer");
    }
    EXPECT_EQ(home_dir(), variable);
}

class AppDataDir : public ::testing::Test {
protected:
    TemporaryHome home;
    std::string support() const { return home.path() + "/Library/Application Support"; }
};

TEST_F(AppDataDir, IsCreatedUnderApplicationSupport)
{
    std::string folder = app_data_dir();
    EXPECT_EQ(folder, support() + "/Tovrin");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(log_file_path(), home.path() + "/Library/Logs/Tovrin/tovrin.log");
    EXPECT_EQ(previous_log_path(), home.path() + "/Library/Logs/Tovrin/tovrin.log.old");
}

TEST_F(AppDataDir, TakesOverTheFormerFolderOnceWithItsContent)
{
    fs::create_directories(support() + "/Dravelin");
    std::ofstream(support() + "/Dravelin/settings.txt") << "snowing=0\n";

    std::string folder = app_data_dir();
    // The former folder is gone, so its content was moved and not copied.
    EXPECT_FALSE(fs::exists(support() + "/Dravelin"));
    std::ifstream moved(folder + "/settings.txt");
    std::string line;
    std::getline(moved, line);
    EXPECT_EQ(line, "snowing=0");

    // A former folder that appears later is left alone.
    fs::create_directories(support() + "/Dravelin");
    std::ofstream(support() + "/Dravelin/late.txt") << "x";
    // Called for its effect on the disk: the new folder exists by now, so nothing is taken over a
    // second time.
    app_data_dir();
    EXPECT_TRUE(fs::exists(support() + "/Dravelin/late.txt"));
    EXPECT_FALSE(fs::exists(folder + "/late.txt"));
}

TEST_F(AppDataDir, LeavesTheFormerFolderAloneWhenBothExist)
{
    fs::create_directories(support() + "/Dravelin");
    fs::create_directories(support() + "/Tovrin");
    std::ofstream(support() + "/Dravelin/settings.txt") << "old";
    // With both present nothing is merged, so old settings cannot replace or mix with the current
    // ones.
    app_data_dir();
    EXPECT_TRUE(fs::exists(support() + "/Dravelin/settings.txt"));
    EXPECT_FALSE(fs::exists(support() + "/Tovrin/settings.txt"));
}

TEST_F(AppDataDir, StillReturnsThePathWhenTheFolderCannotBeMade)
{
    fs::create_directories(home.path() + "/Library");
    // A plain file in this place makes creating any folder below it fail. Library has to be made
    // first because ofstream creates no folders.
    std::ofstream(support()) << "a file where the folder should be";
    // The returned path is therefore no proof that the folder exists; callers must still expect
    // their writes to fail.
    EXPECT_EQ(app_data_dir(), support() + "/Tovrin");
    EXPECT_FALSE(fs::is_directory(support() + "/Tovrin"));
}

}
}
