// The install's moves, the handshake markers, the rollback and the guard.

#include "update/install.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/tests/file_size_limit.h"
#include "config/options.h"
#include "config/settings.h"
#include "update/staging.h"
#include "update/startup.h"
#include "update/tests/bundle_signer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders first, so a test can name a file in a folder that does not exist
// yet. An existing file is replaced, not added to.
void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An empty list gives a count of 0, which TearDown uses to drop a test's arguments. The array has
// no closing null pointer, unlike the argv of main, so the count is its only bound.
void set_process_arguments_for_test(std::vector<std::string> arguments)
{
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    set_process_arguments(static_cast<int>(argv.size()), argv.data());
}

// A file that cannot be read gives a visible placeholder, so a comparison fails with a readable
// message and the test goes on.
std::string read(const fs::path& path)
{
    return read_whole_file(path.string()).value_or("<missing>");
}

// Gives each test a temporary home with an Applications folder in it. Bundles are real signed
// folders whose executable is a shell script, so a test can tell from a file which version was
// started and with which arguments.
class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The install code keeps state for the whole process, such as its hooks, so it is reset
        // both before and after a test.
        reset_update_install_for_test();
        applications = home.path() + "/Applications";
        fs::create_directories(applications);
    }
    void TearDown() override
    {
        reset_update_install_for_test();
        set_process_arguments_for_test({});
    }

    // A bundle whose executable records its arguments in `started_with`.
    std::string bundle_at(const std::string& folder, std::string_view version)
    {
        testing::BundleSpec spec;
        spec.version = std::string(version);
        // The script writes its version and its arguments on one line, for example "1.2.4
        // --update-failed=1.2.5". The output path stands in single quotes, so the home path must
        // not contain one.
        spec.executable_text = "#!/bin/sh\necho \"" + std::string(version) + " $@\" > '" + started_with() + "'\n";
        return testing::make_signed_bundle(folder, spec);
    }
    std::string started_with() const { return home.path() + "/started-with"; }
    // Waits up to 200 times 10 ms, about two seconds, for the started script. The shell creates
    // the output file before echo writes to it, hence the short extra wait before reading. If
    // nothing was started the placeholder from read comes back.
    std::string wait_for_start()
    {
        for (int i = 0; i < 200 && !fs::exists(started_with()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read(started_with());
    }
    std::string log_text() { return read(log_file_path()); }

    // A member, so the home exists before SetUp asks for its path.
    TemporaryHome home;
    std::string applications;
};

TEST_F(Install, SiblingsAndMarkersAreNamedAfterTheBundleAndThePid)
{
    // Siblings lie in the bundle's own folder under a name with a leading dot, so a rename can
    // move a bundle there. Markers lie in the update folder and end in a process id.
    EXPECT_EQ(bundle_sibling_path("/Applications/Tovrin.app", "old"), "/Applications/.Tovrin.app.old");
    EXPECT_EQ(marker_path("launched", 4242), update_dir() + "/launched.4242");
}

TEST_F(Install, SwapPutsTheNewBundleInPlaceAndKeepsTheOldOneBeside)
{
    std::string bundle = bundle_at(applications, "1.2.4");
    std::string unpacked = bundle_at(home.path() + "/new", "1.2.5");
    // A file left from an earlier update. A folder cannot be renamed onto one that is not empty,
    // so the swap has to clear the old sibling first.
    write_file(bundle_sibling_path(bundle, "old") + "/stale", "x");
    // The second round makes the exchange fail, which sends the swap through plain renames. The
    // versions trade places between the rounds: the first puts 1.2.5 in place of 1.2.4, the second
    // puts 1.2.4 back, which is why the expected version depends on the round.
    for (bool atomic : { true, false }) {
        if (!atomic)
            EXCHANGE_PATHS_OVERRIDE = [](const std::string&, const std::string&) { return std::make_error_code(std::errc::invalid_argument); };
        SwapResult result = swap_bundles(bundle, unpacked);
        ASSERT_FALSE(result.error) << *result.error;
        EXPECT_EQ(info_plist_short_version(read(bundle + "/Contents/Info.plist")), atomic ? "1.2.5" : "1.2.4");
        EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "old") + "/stale"));
        // Swap back for the second round, through the fallback.
        fs::rename(bundle_sibling_path(bundle, "old"), unpacked);
    }
}

TEST_F(Install, SwapRefusesAFolderThatIsNotABundle)
{
    std::string bundle = bundle_at(applications, "1.2.4");
    // The name is right but the folder is empty, so the refusal must come from what is inside it.
    fs::create_directories(home.path() + "/new/Tovrin.app");
    EXPECT_EQ(swap_bundles(bundle, home.path() + "/new/Tovrin.app").error, "staged app is not a bundle");
}

TEST_F(Install, WhenTheOldBundleCannotBeMovedAsideAfterTheExchangeItIsExchangedBack)
{
    std::string bundle = bundle_at(applications, "1.2.4");
    std::string unpacked = bundle_at(home.path() + "/new", "1.2.5");
    std::string old = bundle_sibling_path(bundle, "old");
    // Does the real exchange and then, on the first call only, puts a file into the ".old" folder,
    // so that moving the old bundle there fails. The second call is the exchange back and must not
    // be disturbed. The error is taken from errno right after the system call, before writing the
    // file can change it.
    EXCHANGE_PATHS_OVERRIDE = [old, calls = 0](const std::string& from, const std::string& to) mutable {
        std::error_code error;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
            error = std::error_code(errno, std::generic_category());
        // Something that cannot be replaced appears where the old bundle goes.
        if (++calls == 1)
            write_file(old + "/blocker", "x");
        return error;
    };
    SwapResult result = swap_bundles(bundle, unpacked);
    // This message comes from the renames used when the exchange is not available. Without an
    // exchange there is nothing to exchange back, so the test does not apply.
    if (result.error && result.error->starts_with("move aside"))
        GTEST_SKIP() << "this file system has no atomic exchange";
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->starts_with("move old aside: ")) << *result.error;
    // The exchange back worked, so the previous version is in its own place again and not in the
    // unpacked folder, as the two versions below confirm.
    EXPECT_FALSE(result.previous_left_in_new_app);
    EXPECT_EQ(info_plist_short_version(read(bundle + "/Contents/Info.plist")), "1.2.4");
    EXPECT_EQ(info_plist_short_version(read(unpacked + "/Contents/Info.plist")), "1.2.5");
}

TEST_F(Install, RollbackPutsTheOldVersionBackRecordsTheFailureAndStartsIt)
{
    std::string bundle = bundle_at(applications, "1.2.5");
    bundle_at(home.path() + "/previous", "1.2.4");
    // Builds the state an install leaves behind: the new version in place and the previous one
    // beside it as ".old".
    fs::rename(home.path() + "/previous/Tovrin.app", bundle_sibling_path(bundle, "old"));
    store_rollback_guard("1.2.5", "1.2.4");
    std::vector<std::string> reports;
    int releases = 0;
    // Hooks are given by position. Only the second, counted here, and the fourth, which receives
    // the report text, are set; the others stay empty.
    set_update_install_hooks({ nullptr, [&] { ++releases; }, nullptr, [&](std::string_view text) { reports.emplace_back(text); } });

    roll_back_update(bundle, "1.2.5", "1.2.4");
    EXPECT_EQ(info_plist_short_version(read(bundle + "/Contents/Info.plist")), "1.2.4");
    // The version that failed is moved to ".bad" and not deleted.
    EXPECT_EQ(info_plist_short_version(read(bundle_sibling_path(bundle, "bad") + "/Contents/Info.plist")), "1.2.5");
    Settings settings = load_settings();
    EXPECT_EQ(settings.update_failed, "1.2.5");
    // The guard has to be gone, or later starts of the restored version would still find a trial
    // in the settings.
    EXPECT_EQ(settings.update_pending, "");
    EXPECT_EQ(reports, (std::vector<std::string> { "update: 1.2.5 did not start, back to 1.2.4" }));
    EXPECT_EQ(releases, 1);
    // The restored version is told which update failed through its argument.
    EXPECT_EQ(wait_for_start(), "1.2.4 --update-failed=1.2.5\n");
}

TEST_F(Install, TheLauncherIsNamedAfterTheBundleBesideIt)
{
    EXPECT_EQ(launcher_path("/home/u/Applications/Tovrin.app"), "/home/u/Applications/.Tovrin.app.launch");
    // A launcher name needs a leading dot, a bundle name ending in ".app", and ".launch" at the
    // end. In "..app.launch" only ".app" is left once dot and ending are taken off, a bundle
    // without a name, so it is refused like the others.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "/home/u/Applications/.Tovrin.app.launch", "/home/u/Applications/Tovrin.app" },
        { "/home/u/Applications/.Snow.app.launch", "/home/u/Applications/Snow.app" },
        { "/home/u/Applications/Tovrin.app/Contents/MacOS/Tovrin", std::nullopt },
        { "/home/u/Applications/Tovrin.app.launch", std::nullopt },
        { "/home/u/Applications/.Tovrin.launch", std::nullopt },
        { "/home/u/Applications/..app.launch", std::nullopt },
        { "/home/u/Applications/.launch", std::nullopt },
        { "/usr/bin/tovrin", std::nullopt },
    };
    for (const auto& [executable, bundle] : cases)
        EXPECT_EQ(launcher_bundle(executable), bundle) << executable;
}

// The launcher beside a link starts the link's target, where the install
// puts the bundle's siblings; through a linked folder, a relative link or a
// chain of them alike.
TEST_F(Install, TheLauncherBesideALinkedBundleStartsTheLinksTarget)
{
    // The expected path is made canonical because the temporary home may itself lie behind a link.
    const std::string bundle = fs::canonical(bundle_at(home.path() + "/elsewhere", "1.2.4")).string();
    // A relative target counts from the folder that holds the link, not from the working folder:
    // Applications/../elsewhere/Tovrin.app.
    fs::create_directory_symlink("../elsewhere/Tovrin.app", applications + "/Tovrin.app");
    fs::create_directory_symlink(applications, home.path() + "/apps");
    // A chain of two: this link leads to the one in Applications, which leads to the real bundle.
    fs::create_directory_symlink(applications + "/Tovrin.app", home.path() + "/Chained.app");
    EXPECT_EQ(launcher_bundle(applications + "/.Tovrin.app.launch"), bundle);
    EXPECT_EQ(launcher_bundle(home.path() + "/apps/.Tovrin.app.launch"), bundle);
    EXPECT_EQ(launcher_bundle(home.path() + "/.Chained.app.launch"), bundle);
    // A link whose target is gone (a kill between the two renames of a swap)
    // still leads to where the previous version is put back.
    fs::create_directory_symlink(home.path() + "/gone/Tovrin.app", home.path() + "/Dangling.app");
    // Only the parent of the missing target exists. The answer is therefore the canonical parent
    // with the bundle's name added, since fs::canonical fails on a path that does not exist.
    fs::create_directories(home.path() + "/gone");
    EXPECT_EQ(launcher_bundle(home.path() + "/.Dangling.app.launch"), fs::canonical(home.path() + "/gone").string() + "/Tovrin.app");
    // A bundle that is no link stays where it is.
    const std::string plain = fs::canonical(applications).string() + "/Plain.app";
    // Plain.app is not created in this test, so the answer must not depend on the bundle being
    // there.
    EXPECT_EQ(launcher_bundle(plain.substr(0, plain.rfind('/')) + "/.Plain.app.launch"), plain);
}

TEST_F(Install, TheLauncherCountsTheStartsOfAVersionOnTrialAndRollsBackOnTheFourth)
{
    std::string bundle = bundle_at(applications, "1.2.5");
    bundle_at(home.path() + "/previous", "1.2.4");
    fs::rename(home.path() + "/previous/Tovrin.app", bundle_sibling_path(bundle, "old"));
    store_rollback_guard("1.2.5", "1.2.4");
    // The guard starts at 0 and each start adds one before the bundle runs, so three starts store
    // 1, 2 and 3. The fourth finds 3 already used up and goes back to 1.2.4 instead of counting
    // on.
    for (int start = 1; start <= 3; ++start) {
        EXPECT_EQ(count_start_from_launcher(bundle), (std::vector<std::string> { "--update-counted" })) << start;
        EXPECT_EQ(load_settings().update_pending, fmt::format("1.2.5|1.2.4|{}", start));
        EXPECT_NE(log_text().find(fmt::format("update: start {} of 1.2.5 since the update", start)), std::string::npos);
    }
    EXPECT_EQ(count_start_from_launcher(bundle), (std::vector<std::string> { "--update-failed=1.2.5" }));
    EXPECT_NE(log_text().find("update: 1.2.5 did not start, back to 1.2.4"), std::string::npos);
    EXPECT_EQ(info_plist_short_version(read(bundle + "/Contents/Info.plist")), "1.2.4");
    EXPECT_EQ(info_plist_short_version(read(bundle_sibling_path(bundle, "bad") + "/Contents/Info.plist")), "1.2.5");
    EXPECT_EQ(load_settings().update_pending, "");
    EXPECT_EQ(load_settings().update_failed, "1.2.5");
    // The launcher starts the bundle itself: the rollback started nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(started_with()));
    // No guard left: the next start goes straight on.
    EXPECT_EQ(count_start_from_launcher(bundle), std::vector<std::string> {});
}

// A start whose trial cannot be kept: a full disk takes neither the count
// nor anything else, or the settings file cannot be read at all. The
// previous version is put back at once and the one in the bundle is only set
// aside: its archive goes, nothing marks it as failed and the settings file
// is left as it was.
TEST_F(Install, TheLauncherSetsTheVersionAsideAtOnceWhenItsTrialCannotBeKept)
{
    struct Case {
        const char* name;
        std::string settings_text;
        bool disk_full;
        // Text the log must contain; empty when there is nothing to look for.
        std::string_view logged;
    };
    // The 200 dashes make the first settings text longer than the 64 bytes a file may have under
    // the limit, so a rewritten copy cannot be completed. The bytes \xff\xfe are not valid UTF-8
    // and make the other two unreadable. The last row names no versions in its settings, so the
    // 1.2.5 and 1.2.4 in the log must come from the two bundles.
    const Case cases[] = {
        // The limit keeps the log from being written too.
        { "the start cannot be counted", "city=Oslo\n# " + std::string(200, '-') + "\nupdate_pending=1.2.5|1.2.4|1\n", true, "" },
        { "the settings cannot be read", "city=Oslo\xff\xfe\nupdate_pending=1.2.5|1.2.4|1\n", false,
            "can't be read, so a trial of 1.2.5 can't be kept; back to 1.2.4" },
        { "the settings cannot be read and hold no guard", "city=Oslo\xff\xfe\n", false,
            "can't be read, so a trial of 1.2.5 can't be kept; back to 1.2.4" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the ".old" and ".bad" folders of the row before, and the next line its log, so
        // every row is judged by its own traces.
        fs::remove_all(applications);
        fs::remove_all(log_file_path());
        reset_settings_log_for_test();
        std::string bundle = bundle_at(applications, "1.2.5");
        bundle_at(home.path() + "/previous", "1.2.4");
        fs::rename(home.path() + "/previous/Tovrin.app", bundle_sibling_path(bundle, "old"));
        write_file(settings_path(), c.settings_text);
        write_file(staged_zip_path("1.2.5"), "the archive");
        std::vector<std::string> arguments;
        if (c.disk_full) {
            // The limit ends with this block. The checks below need a process that can write files
            // normally again.
            testing::FileSizeLimit full(64);
            arguments = count_start_from_launcher(bundle);
        } else {
            arguments = count_start_from_launcher(bundle);
        }
        // "Set aside" and not "failed": the version was given no fair trial, so the argument
        // differs from the one after a real rollback.
        EXPECT_EQ(arguments, (std::vector<std::string> { "--update-set-aside=1.2.5" }));
        if (!c.logged.empty()) {
            EXPECT_NE(log_text().find(c.logged), std::string::npos) << log_text();
        }
        EXPECT_EQ(log_text().find("did not start"), std::string::npos) << log_text();
        EXPECT_EQ(info_plist_short_version(read(bundle + "/Contents/Info.plist")), "1.2.4");
        EXPECT_EQ(info_plist_short_version(read(bundle_sibling_path(bundle, "bad") + "/Contents/Info.plist")), "1.2.5");
        // Compared byte for byte, so the guard line in it stays too; the next line makes sure no
        // half-written copy is left beside it.
        EXPECT_EQ(read(settings_path()), c.settings_text);
        EXPECT_FALSE(fs::exists(settings_path() + ".tmp"));
        EXPECT_FALSE(fs::exists(staged_zip_path("1.2.5")));
    }

    // Without a previous version beside it, a settings file that cannot be
    // read changes nothing: there is no way back to take.
    fs::remove_all(applications);
    std::string bundle = bundle_at(applications, "1.2.5");
    write_file(settings_path(), "city=Oslo\xff\nupdate_pending=1.2.5|1.2.4|1\n");
    EXPECT_EQ(count_start_from_launcher(bundle), std::vector<std::string> {});
    EXPECT_EQ(info_plist_short_version(read(bundle + "/Contents/Info.plist")), "1.2.5");
}

TEST_F(Install, TheLauncherLeavesAGuardWhoseVersionIsNotInPlace)
{
    // A kill before the exchange: the guard names 1.2.5, the bundle still holds 1.2.4.
    std::string bundle = bundle_at(applications, "1.2.4");
    store_rollback_guard("1.2.5", "1.2.4");
    EXPECT_EQ(count_start_from_launcher(bundle), std::vector<std::string> {});
    // The count is still 0: a start of the previous version is not a try of the new one and must
    // not use up its trial.
    EXPECT_EQ(load_settings().update_pending, "1.2.5|1.2.4|0");
    EXPECT_EQ(info_plist_short_version(read(bundle + "/Contents/Info.plist")), "1.2.4");
}

TEST_F(Install, APreviousVersionLeftInTheUnpackFolderIsKeptAsOld)
{
    // A kill between the exchange and the move to ".old".
    std::string bundle = bundle_at(applications, "1.2.5");
    // Makes ".Tovrin.app.new/Tovrin.app" holding 1.2.4, which is where an exchange leaves the
    // previous version until it is moved to ".old".
    bundle_at(bundle_sibling_path(bundle, "new"), "1.2.4");
    store_rollback_guard("1.2.5", "1.2.4");
    EXPECT_EQ(count_start_from_launcher(bundle), (std::vector<std::string> { "--update-counted" }));
    EXPECT_EQ(info_plist_short_version(read(bundle_sibling_path(bundle, "old") + "/Contents/Info.plist")), "1.2.4");
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "new") + "/Tovrin.app"));

    // The unpacked new version (a kill before the exchange) is not taken for the previous one.
    std::string other = bundle_at(home.path() + "/other", "1.2.5");
    bundle_at(bundle_sibling_path(other, "new"), "1.2.5");
    // Place and name are the same as above, but the version in the unpack folder is 1.2.5 while
    // the guard names 1.2.4 as the previous one. Taking it for ".old" would make a later rollback
    // return to the very version that failed.
    recover_interrupted_install(other, RollbackGuard { "1.2.5", "1.2.4", 0 });
    EXPECT_FALSE(fs::exists(bundle_sibling_path(other, "old")));
}

TEST_F(Install, TheLauncherIsACopyOfTheRunningExecutable)
{
    std::string bundle = bundle_at(applications, "1.2.4");
    // An empty result means success; otherwise it holds the error text.
    ASSERT_EQ(write_launcher(bundle), std::nullopt);
    // The running executable is this test program, so the launcher must equal it byte for byte. It
    // also has to be executable, as a copy of the bytes alone could not be started.
    EXPECT_EQ(read(launcher_path(bundle)), read(running_executable_path()));
    EXPECT_TRUE(is_executable_file(launcher_path(bundle)));
}

TEST_F(Install, ALauncherCopyThatFailsSaysTheSystemsReason)
{
    std::string bundle = bundle_at(applications, "1.2.4");
    write_file(launcher_path(bundle), "the launcher before");
    std::optional<std::string> error;
    {
        // The test program is larger than 4096 bytes, so copying it breaks off partway.
        testing::FileSizeLimit full(4096);
        error = write_launcher(bundle);
    }
    ASSERT_TRUE(error);
    // The path in the message ends in ".part": the copy is written under that name first, so a
    // failed one leaves the earlier launcher whole and the partial file can be removed.
    EXPECT_EQ(*error, "can't write " + launcher_path(bundle) + ".part: File too large");
    EXPECT_EQ(read(launcher_path(bundle)), "the launcher before");
    EXPECT_FALSE(fs::exists(launcher_path(bundle) + ".part"));
}

TEST_F(Install, OnlyTheUpdateLinesOfASettingsTextChange)
{
    struct Case {
        const char* name;
        std::string text;
        // A member that is not given leaves its key alone, while an empty text blanks the key's
        // value. The two must not be confused.
        UpdateLines lines;
        std::string expected;
    };
    // For "city=Oslo" with an empty update_pending and update_failed 1.2.5, the missing line end
    // is supplied, nothing is added for the empty value, and the result is city=Oslo, then
    // update_failed=1.2.5. A key that occurs twice gets the new value on both lines, so whichever
    // one a reader takes is current. A value holding a line feed or carriage return is skipped, as
    // it could start another setting.
    const Case cases[] = {
        { "a count replaces the guard and keeps unknown keys", "city=Oslo\nsnowglobe=deep\nupdate_pending=1.2.5|1.2.4|1\nreports=0\n",
            { .update_pending = "1.2.5|1.2.4|2" }, "city=Oslo\nsnowglobe=deep\nupdate_pending=1.2.5|1.2.4|2\nreports=0\n" },
        { "every line of the key is replaced", "update_pending=a|b|1\n# note\n  update_pending=a|b|2\n",
            { .update_pending = "a|b|3" }, "update_pending=a|b|3\n# note\nupdate_pending=a|b|3\n" },
        { "a missing key is added after a last line without an end", "city=Oslo",
            { .update_pending = "", .update_failed = "1.2.5" }, "city=Oslo\nupdate_failed=1.2.5\n" },
        { "an empty value replaces but adds nothing", "update_pending=1.2.5|1.2.4|3\nupdate_failed=1.2.3\n",
            { .update_pending = "", .update_failed = "1.2.5" }, "update_pending=\nupdate_failed=1.2.5\n" },
        { "carriage returns stay", "update_pending=x|y|0\r\ncity=Oslo\r\n",
            { .update_pending = "x|y|1" }, "update_pending=x|y|1\r\ncity=Oslo\r\n" },
        { "a key that only begins the same stays", "update_pending_note=1\nupdate_pendingx=2\n",
            { .update_pending = "n|o|0" }, "update_pending_note=1\nupdate_pendingx=2\nupdate_pending=n|o|0\n" },
        { "a key not given stays as it is", "update_failed=1.2.3\n", { .update_pending = "n|o|0" },
            "update_failed=1.2.3\nupdate_pending=n|o|0\n" },
        { "an empty file", "", { .update_failed = "1.2.5" }, "update_failed=1.2.5\n" },
        { "a value that would make a line of its own is not written", "update_failed=1.2.3\n",
            { .update_pending = "a|b|0\nsnowing=0", .update_failed = "1.2.5\r" }, "update_failed=1.2.3\n" },
    };
    for (const Case& test : cases)
        EXPECT_EQ(with_update_lines(test.text, test.lines), test.expected) << test.name;
}

TEST_F(Install, TheLauncherAndItsRollbackKeepEveryLineTheyDoNotKnow)
{
    std::string bundle = bundle_at(applications, "1.2.5");
    bundle_at(home.path() + "/previous", "1.2.4");
    fs::rename(home.path() + "/previous/Tovrin.app", bundle_sibling_path(bundle, "old"));
    const std::string user_text = "city=Oslo\nsnowglobe=deep\n# written by hand\nreports=0\n";
    write_file(settings_path(), user_text + "update_pending=1.2.5|1.2.4|0\n");
    for (int start = 1; start <= 3; ++start) {
        EXPECT_EQ(count_start_from_launcher(bundle), (std::vector<std::string> { "--update-counted" })) << start;
        // The whole file is compared, so the order, the comment and the unknown key all have to
        // survive each count.
        EXPECT_EQ(read(settings_path()), user_text + fmt::format("update_pending=1.2.5|1.2.4|{}\n", start));
    }
    EXPECT_EQ(count_start_from_launcher(bundle), (std::vector<std::string> { "--update-failed=1.2.5" }));
    // The guard line keeps its place with an empty value, and update_failed, which was not there
    // before, goes at the end.
    EXPECT_EQ(read(settings_path()), user_text + "update_pending=\nupdate_failed=1.2.5\n");
}

TEST_F(Install, ASettingsFileThatCannotBeReadIsNeitherCountedNorChanged)
{
    // Each entry puts the settings path into a state that cannot be read. The second has to remove
    // the file left by the first, because a folder cannot be made where a file stands.
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "not UTF-8", [] { write_file(settings_path(), "city=Oslo\xff\nupdate_pending=1.2.5|1.2.4|0\n"); } },
        { "a folder", [] {
             fs::remove(settings_path());
             fs::create_directories(settings_path());
         } },
    };
    for (const auto& [name, make] : cases) {
        make();
        const std::string before = read(settings_path());
        EXPECT_FALSE(write_update_lines({ .update_pending = "1.2.5|1.2.4|1" })) << name;
        EXPECT_EQ(read(settings_path()), before) << name;
        // A refusal must not leave a temporary file beside the settings either.
        EXPECT_FALSE(fs::exists(settings_path() + ".tmp")) << name;
        EXPECT_NE(log_text().find("update: " + settings_path() + " not changed ("), std::string::npos) << name;
    }
}

TEST_F(Install, RollbackWithoutAnOldVersionStillRecordsAndRestarts)
{
    std::string bundle = bundle_at(applications, "1.2.5");
    // Nothing was put at ".old", so the bundle cannot be exchanged. The failure is still recorded
    // and the version in place is started again, so the user is not left without a running
    // program.
    roll_back_update(bundle, "1.2.5", "1.2.4");
    EXPECT_NE(log_text().find("update: rollback failed (no .old to go back to)"), std::string::npos);
    EXPECT_EQ(load_settings().update_failed, "1.2.5");
    EXPECT_EQ(wait_for_start(), "1.2.5 --update-failed=1.2.5\n");
}

TEST_F(Install, LaunchMarkersFollowTheUpdatedFromArgument)
{
    // The argument holds the previous version and, after the colon, the process id of the program
    // that started this one. The marker's name uses that id, while its content is this process's
    // own.
    set_process_arguments_for_test({ "tovrin", "--updated-from=1.2.4:777" });
    write_launch_marker(true);
    EXPECT_EQ(read(marker_path("launched", 777)), std::to_string(::getpid()));
    // False writes the "busy" marker, which is empty: its presence alone is the message.
    write_launch_marker(false);
    EXPECT_EQ(read(marker_path("busy", 777)), "");

    set_process_arguments_for_test({ "tovrin", "--updated-from=1.2.4" });
    // Removes the markers written above; otherwise the last check would find the old
    // "launched.777". Without a process id in the argument there is no name to write a marker
    // under.
    clear_launch_markers(false, 0);
    write_launch_marker(true);
    EXPECT_FALSE(fs::exists(marker_path("launched", 777)));
}

TEST_F(Install, OnlyARealProcessOfTheNewBundleCountsAsLaunched)
{
    const std::string executable = applications + "/Tovrin.app/Contents/MacOS/Tovrin";
    // The child ends at once and is waited for, so its id no longer belongs to a process when the
    // table is read, short of the system handing it out again.
    pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    struct Case {
        std::string text;
        bool seen;
    };
    // To kill(), -1 means every process it may reach and 0 the caller's own group, and 1 is the
    // init process, so none of them may be taken from a marker. Spaces and a line end around a
    // number are fine, but "12x" is not a number. The test's own id exists but runs another
    // program. An id that is already gone counts as launched, so that an early exit is noticed.
    const Case cases[] = {
        { "-1", false },
        { "0", false },
        { "1", false },
        { "abc", false },
        { " 12x ", false },
        { std::to_string(::getpid()), false },  // another program: this test
        { " " + std::to_string(gone) + "\n", true },  // gone already: it quit
    };
    for (const Case& test : cases) {
        write_file(marker_path("launched", 99), test.text);
        auto [seen, pid] = poll_launched_marker(false, 0, 99, executable);
        EXPECT_EQ(seen, test.seen) << test.text;
        if (seen) {
            // Seen once and no longer running means the new version has quit, which must not be
            // taken for still starting.
            EXPECT_EQ(handshake_state(false, false, true, pid), HandshakeState::Quit);
        }
    }
    // Once seen, the pair is handed back as it is: the marker file still holds the id of the ended
    // child, yet 1234 is returned.
    EXPECT_EQ(poll_launched_marker(true, 1234, 99, executable), (std::pair<bool, int32_t> { true, 1234 }));
}

TEST_F(Install, HandshakeStates)
{
    // The arguments are ok, busy, launched and the process id. Ok wins over busy, and either
    // decides without a look at the process.
    EXPECT_EQ(handshake_state(true, true, false, 0), HandshakeState::Ok);
    EXPECT_EQ(handshake_state(false, true, false, 0), HandshakeState::Busy);
    EXPECT_EQ(handshake_state(false, false, false, 0), HandshakeState::Waiting);
    EXPECT_EQ(handshake_state(false, false, true, ::getpid()), HandshakeState::Waiting);
    // A process we may not signal still exists.
    if (::geteuid() != 0) {
        // For process 1 an ordinary user gets "not permitted" from kill(), not "no such process",
        // and only the second may count as gone. Root is allowed to signal it, so there this case
        // would not arise.
        EXPECT_EQ(handshake_state(false, false, true, 1), HandshakeState::Waiting);
    }
}

TEST_F(Install, ClearingMarkersOfOnePidLeavesTheOthers)
{
    for (std::string_view tag : { "launched", "ok", "busy" }) {
        write_file(marker_path(tag, 5), "");
        write_file(marker_path(tag, 6), "");
    }
    // This file shares the folder with the markers, so even clearing all of them has to go by name
    // and leave it.
    write_file(update_dir() + "/feed.json", "{}");
    // True limits the clearing to the given id; with false, as further down, the markers of all
    // ids go.
    clear_launch_markers(true, 5);
    EXPECT_FALSE(fs::exists(marker_path("ok", 5)));
    EXPECT_TRUE(fs::exists(marker_path("ok", 6)));
    clear_launch_markers(false, 0);
    EXPECT_FALSE(fs::exists(marker_path("busy", 6)));
    EXPECT_TRUE(fs::exists(update_dir() + "/feed.json"));
}

TEST_F(Install, RollbackGuardTexts)
{
    struct Case {
        std::string text;
        std::optional<RollbackGuard> guard;
    };
    // The parts are new version, previous version and number of starts. The count must be there
    // and fit in 32 bits: 4294967295 passes and one more gives no guard, instead of wrapping round
    // to 0. A plus sign and further parts are tolerated, a minus sign is not.
    const Case cases[] = {
        { "1.2.5|1.2.4|0", RollbackGuard { "1.2.5", "1.2.4", 0 } },
        { "1.2.5|1.2.4|+2", RollbackGuard { "1.2.5", "1.2.4", 2 } },
        { "1.2.5|1.2.4|2|x", RollbackGuard { "1.2.5", "1.2.4", 2 } },
        { "1.2.5|1.2.4|4294967295", RollbackGuard { "1.2.5", "1.2.4", 4294967295u } },
        { "1.2.5|1.2.4", std::nullopt },
        { "1.2.5|1.2.4|-1", std::nullopt },
        { "1.2.5|1.2.4|", std::nullopt },
        { "1.2.5|1.2.4|4294967296", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& test : cases)
        EXPECT_EQ(parse_rollback_guard(test.text), test.guard) << test.text;
}

TEST_F(Install, OnlyAnArmedGuardIsClearedAtACleanExit)
{
    store_rollback_guard("1.2.5", "1.2.4");
    // The guard is stored but not armed, so a clean exit must leave it in the settings with its
    // count unchanged and say nothing in the log.
    clear_rollback_guard();
    EXPECT_EQ(load_settings().update_pending, "1.2.5|1.2.4|0");
    EXPECT_EQ(log_text().find("rollback guard cleared"), std::string::npos);
    ROLLBACK_GUARD_ARMED.store(true);
    clear_rollback_guard();
    EXPECT_EQ(load_settings().update_pending, "");
    EXPECT_NE(log_text().find("update: clean exit, rollback guard cleared"), std::string::npos);
}

TEST_F(Install, KillingByExecutableSparesProcessesThatOnlyMentionThePath)
{
    std::string bundle = applications + "/Tovrin.app";
    std::string executable = bundle + "/Contents/MacOS/Tovrin";
    fs::create_directories(fs::path(executable).parent_path());
    // A copy, so that the system reports the path inside the bundle as the program the process is
    // running.
    fs::copy_file("/bin/sleep", executable);
    // Forks and runs the program with the given arguments, the first being the name it sees for
    // itself. execv returns only on failure; _exit then ends the child without running the rest of
    // the test in it.
    auto start = [](std::string program, std::vector<std::string> arguments) {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        return pid;
    };
    pid_t ours = start(executable, { executable, "30" });
    // Its command line names the bundle's executable, but it runs another program.
    pid_t mentions = start("/bin/sleep", { executable, "30" });
    // Both children have run exec once their executable is no longer this
    // test program's.
    auto exec_done = [](pid_t pid) {
        std::error_code error;
        auto running = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        return !error && running != fs::read_symlink("/proc/self/exe");
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Until exec has run, a child still shows the test program as its executable, and the kill
    // below would pass over it. The wait ends after 30 seconds at the latest.
    while (!(exec_done(ours) && exec_done(mentions)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(exec_done(ours) && exec_done(mentions));
    kill_processes_running(executable);
    int status = 0;
    ASSERT_EQ(::waitpid(ours, &status, 0), ours);
    // A sleep that ran its course would exit normally, so the status must show an end by SIGKILL.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // With WNOHANG, 0 means the child is still running. It is then ended and waited for, so that
    // no process outlives the test.
    EXPECT_EQ(::waitpid(mentions, &status, WNOHANG), 0);
    ::kill(mentions, SIGKILL);
    ::waitpid(mentions, &status, 0);
}

}
}
