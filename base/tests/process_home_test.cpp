// The home every test program's main gives its process before the first
// test, and how such a home is made and removed.

#include "base/tests/process_home.h"

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/tests/ordinary_user.h"
#include "base/tests/scoped_variable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* VARIABLES[] = { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
    "XDG_RUNTIME_DIR" };

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

unsigned mode_of(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(TestProcess, RunsInAHomeAndXdgFoldersMadeForIt)
{
    // One private folder, made under the temporary folder before the first
    // test, holds every folder the variables name.
    const fs::path folder = fs::path(variable("HOME")).parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(process_home_parent()));
    EXPECT_TRUE(folder.filename().string().starts_with("tovrin-test-process-")) << folder;
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
    for (const char* name : VARIABLES) {
        const std::string value = variable(name);
        EXPECT_TRUE(value.starts_with(folder.string() + "/")) << name << "=" << value;
        EXPECT_TRUE(fs::is_directory(value)) << name << "=" << value;
    }
    // In the test report, for the case below.
    RecordProperty("home", variable("HOME"));
}

// The home a run of the case above named in its XML report, or an empty text
// when the report names none.
std::string reported_home(const std::string& report)
{
    const std::string key = "<property name=\"home\" value=\"";
    const size_t start = report.find(key);
    if (start == std::string::npos)
        return {};
    const size_t end = report.find('"', start + key.size());
    return end == std::string::npos ? std::string() : report.substr(start + key.size(), end - start - key.size());
}

TEST(TestProcess, NoOtherProcessSharesItsHomeAndTheHomeGoesWithIt)
{
    // This program, run twice more for the case above while this process's
    // own home is still there: each run names a home of its own in its
    // report, a home gone once the run has ended.
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error) << error.message();
    std::set<std::string> homes { variable("HOME") };
    for (const char* run : { "first", "second" }) {
        const std::string report = variable("HOME") + "/" + run + "-run.xml";
        const ChildResult child = run_child({ .program = program.string(),
            .arguments = { "--gtest_filter=TestProcess.RunsInAHomeAndXdgFoldersMadeForIt", "--gtest_output=xml:" + report } });
        ASSERT_TRUE(child.succeeded()) << run << " run: " << child.error << "\n" << child.output;
        ASSERT_TRUE(fs::is_directory(variable("HOME"))) << "this process's home went with the " << run << " run";
        const std::optional<std::string> text = read_whole_file(report);
        ASSERT_TRUE(text) << report;
        const std::string home = reported_home(*text);
        ASSERT_TRUE(home.starts_with(process_home_parent() + "/tovrin-test-process-")) << *text;
        EXPECT_TRUE(homes.insert(home).second) << run << " run: " << home << " is another process's home too";
        EXPECT_FALSE(fs::exists(fs::path(home).parent_path())) << run << " run: " << home << " outlived its process";
    }
}

// Makes homes in a folder of its own, and gives the process back the
// variables its own home set.
class MakingAProcessHome : public ::testing::Test {
protected:
    MakingAProcessHome()
    {
        for (const char* name : VARIABLES) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = (fs::path(process_home_parent()) / "tovrin-process-home-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        parent_ = pattern;
    }
    ~MakingAProcessHome() override
    {
        std::error_code error;
        fs::remove_all(parent_, error);
    }

    std::string parent_;

private:
    std::list<ScopedVariable> saved_;
};

TEST_F(MakingAProcessHome, EachIsANewPrivateFolderNamedInPlaceOfTheCallersAndSeenByTheProgramsItStarts)
{
    for (const char* name : VARIABLES)
        ::setenv(name, (parent_ + "/callers-" + name).c_str(), 1);
    const ProcessHome first = enter_process_home(parent_);
    const ProcessHome second = enter_process_home(parent_);
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(second.error, "");
    EXPECT_NE(first.folder, second.folder);
    for (const ProcessHome* made : { &first, &second }) {
        EXPECT_EQ(fs::path(made->folder).parent_path(), fs::path(parent_));
        EXPECT_EQ(mode_of(made->folder), 0700u) << made->folder;
    }

    // The later one is the process's: a home with the XDG folders at their
    // usual places in it, and a runtime folder beside it that only its owner
    // may enter.
    const std::string home = second.folder + "/home";
    const std::pair<const char*, std::string> expected[] = {
        { "HOME", home },
        { "XDG_CONFIG_HOME", home + "/.config" },
        { "XDG_DATA_HOME", home + "/.local/share" },
        { "XDG_CACHE_HOME", home + "/.cache" },
        { "XDG_STATE_HOME", home + "/.local/state" },
        { "XDG_RUNTIME_DIR", second.folder + "/runtime" },
    };
    std::vector<std::string> names;
    std::string values;
    for (const auto& [name, folder] : expected) {
        EXPECT_EQ(variable(name), folder) << name;
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        names.push_back(name);
        values += folder + "\n";
    }
    EXPECT_EQ(mode_of(second.folder + "/runtime"), 0700u);

    // A program the test starts finds the same folders.
    ChildResult child = run_child({ .program = "printenv", .arguments = names });
    EXPECT_TRUE(child.succeeded()) << child.error;
    EXPECT_EQ(child.output, values);
}

TEST_F(MakingAProcessHome, RemovingTakesAllTheTestsLeftAlsoFoldersTheyLockedUp)
{
    if (ran_as_ordinary_user())
        return;
    const ProcessHome made = enter_process_home(parent_);
    ASSERT_EQ(made.error, "");
    const std::string settings = variable("HOME") + "/Library/Application Support/Tovrin";
    fs::create_directories(settings + "/Wallpapers");
    std::ofstream(settings + "/settings.txt") << "welcomed=1\n";
    std::ofstream(settings + "/Wallpapers/winter.jpg") << "a picture";
    // Left so by a test that ended before it opened them again: a folder
    // nobody may enter, in one nobody may write.
    ::chmod((settings + "/Wallpapers").c_str(), 0);
    ::chmod(settings.c_str(), 0500);
    EXPECT_EQ(remove_process_home(made), "");
    EXPECT_FALSE(fs::exists(made.folder));
}

TEST_F(MakingAProcessHome, WhereNoFolderCanBeMadeItSaysWhyAndTheVariablesStay)
{
    for (const char* name : VARIABLES)
        ::setenv(name, (std::string("/home/ann/") + name).c_str(), 1);
    const std::string missing = parent_ + "/missing";
    const ProcessHome made = enter_process_home(missing);
    EXPECT_EQ(made.folder, "");
    EXPECT_NE(made.error.find(missing), std::string::npos) << made.error;
    for (const char* name : VARIABLES)
        EXPECT_EQ(variable(name), std::string("/home/ann/") + name);
}

}
}
