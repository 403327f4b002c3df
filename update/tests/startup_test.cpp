// The update pass at start: relaunch and rollback records, the start count,
// the clean-up of the update folder and the healthy-run rule.

#include "update/startup.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/options.h"
#include "config/settings.h"
#include "update/install.h"
#include "update/staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// The program's name goes in front, as in a real argument list. An empty list therefore still
// makes a valid one, which is how TearDown clears the arguments of a test.
void set_arguments(const std::vector<std::string>& arguments)
{
    std::vector<const char*> argv { "tovrin" };
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    set_process_arguments(static_cast<int>(argv.size()), argv.data());
}

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

// Copies the queue under its lock, so the tests can compare it without holding the lock.
std::deque<StartupNotice> notices()
{
    std::lock_guard guard(NOTICE_QUEUE.lock);
    return NOTICE_QUEUE.notices;
}

// Loads, changes and writes back under one lock, so the other settings keep their values. The text
// has the form version|previous version|starts.
void store_pending(std::string_view text)
{
    std::lock_guard guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    settings.update_pending = std::string(text);
    write_settings(settings);
}

// The start-up and install states and the arguments belong to the process, not to a test, so they
// are reset on both sides of each test.
class UpdateStartup : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_update_startup_for_test();
        reset_update_install_for_test();
    }
    void TearDown() override
    {
        set_arguments({});
        reset_update_startup_for_test();
        reset_update_install_for_test();
    }
    // A log that doesn't exist yet reads as empty, so a search in it simply finds nothing.
    std::string log_text() { return read_whole_file(log_file_path()).value_or(""); }

    TemporaryHome home;
};

TEST_F(UpdateStartup, UpdatedFromArgumentsTable)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<UpdatedFrom> from;
    };
    // A plus sign before the process number is accepted, a minus sign is not. 4294967296 is 2^32,
    // one more than 32 bits hold. With two such arguments the first one decides: it is malformed,
    // so the good second one isn't used.
    const Case cases[] = {
        { { "--updated-from=1.2.4:77" }, UpdatedFrom { "1.2.4", 77 } },
        { { "--updated-from=1.2.4:+77" }, UpdatedFrom { "1.2.4", 77 } },
        { { "--updated-from=1.2.4" }, std::nullopt },
        { { "--updated-from=1.2.4:-1" }, std::nullopt },
        { { "--updated-from=1.2.4:4294967296" }, std::nullopt },
        { { "--updated-from=1.2.4:x", "--updated-from=1.2.4:5" }, std::nullopt },
        { { "--cpu" }, std::nullopt },
    };
    for (const Case& test : cases) {
        set_arguments(test.arguments);
        EXPECT_EQ(updated_from_arg(), test.from) << test.arguments.front();
    }
}

// The running version is 1.2.4. A valid relaunch argument keeps the markers, since the process
// that started this one may still be using them.
TEST_F(UpdateStartup, ARelaunchKeepsTheMarkersQueuesTheNoticeAndOwesAnOkMarker)
{
    // Of two failed versions only the first is announced, so 8.8 must not turn up in the queue.
    set_arguments({ "--updated-from=1.2.3:4321", "--update-failed=9.9", "--update-failed=8.8" });
    touch(marker_path("launched", 4321));
    EXPECT_FALSE(run_update_startup());
    EXPECT_TRUE(fs::exists(marker_path("launched", 4321)));
    EXPECT_EQ(notices(), (std::deque<StartupNotice> { { StartupNotice::Kind::Updated, "1.2.4" }, { StartupNotice::Kind::RolledBack, "9.9" } }));
    EXPECT_NE(log_text().find("update: running 1.2.4, updated from 1.2.3"), std::string::npos);
    // The marker's name carries the number from the argument, 4321, while its content is this
    // process's own number.
    write_ok_marker();
    EXPECT_EQ(read_whole_file(marker_path("ok", 4321)), std::to_string(::getpid()));
    // Removing the marker and asking again shows that it is owed only once: the second call writes
    // nothing.
    fs::remove(marker_path("ok", 4321));
    write_ok_marker();
    EXPECT_FALSE(fs::exists(marker_path("ok", 4321)));
}

// A version put back only because its trial could not be kept did not fail:
// the copy started in its place knows it, but tells the user nothing.
TEST_F(UpdateStartup, AVersionSetAsideQueuesNoNotice)
{
    set_arguments({ "--update-set-aside=1.2.5", "--update-set-aside=9.9" });
    EXPECT_FALSE(run_update_startup());
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(update_set_aside_arg(), "1.2.5");
    EXPECT_EQ(update_failed_arg(), std::nullopt);
}

TEST_F(UpdateStartup, AMalformedRelaunchArgumentCountsAsNoneAndClearsMarkers)
{
    // The process number is missing, so this start counts as an ordinary one and the markers are
    // leftovers to be removed.
    set_arguments({ "--updated-from=1.2.3" });
    touch(marker_path("launched", 1));
    touch(marker_path("ok", 2));
    EXPECT_FALSE(run_update_startup());
    EXPECT_FALSE(fs::exists(marker_path("launched", 1)));
    EXPECT_FALSE(fs::exists(marker_path("ok", 2)));
    EXPECT_TRUE(notices().empty());
}

TEST_F(UpdateStartup, StaleDownloadsGoAndNewerOnesStay)
{
    std::string folder = update_dir();
    // Against the running 1.2.4, the older 1.2.3.zip goes and the newer 1.3.0.zip stays. A name
    // without a version, a partial download, another suffix and an unpacked check folder go too,
    // but the cached feed stays.
    for (std::string_view name : { "1.2.3.zip", "notes.zip", "1.3.0.zip", "1.3.0.zip.part", "feed.json", "1.2.4.exe" })
        touch(folder + "/" + std::string(name));
    fs::create_directories(folder + "/check-1.3.0/Tovrin.app");
    EXPECT_FALSE(run_update_startup());
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    // Compared as sets, because a folder is listed in no fixed order.
    EXPECT_EQ(left, (std::set<std::string> { "1.3.0.zip", "feed.json" }));
}

TEST_F(UpdateStartup, AFreshVersionCountsItsStartsAndOnlyItsOwnGuard)
{
    // The record names the running version, so this start raises its count from 3 to 4.
    store_pending("1.2.4|1.2.3|3");
    EXPECT_FALSE(run_update_startup());
    // Without a bundle there is no previous version to go back to: the count goes on.
    EXPECT_EQ(load_settings().update_pending, "1.2.4|1.2.3|4");
    EXPECT_TRUE(ROLLBACK_GUARD_ARMED.load());
    EXPECT_NE(log_text().find("update: start 4 of 1.2.4 since the update"), std::string::npos);

    // The guard is lowered by hand, so that finding it down afterwards proves the second start
    // didn't raise it.
    ROLLBACK_GUARD_ARMED.store(false);
    // This record is for 1.3.0 while 1.2.4 is running, so its count stays at 1.
    store_pending("1.3.0|1.2.4|1");
    EXPECT_FALSE(run_update_startup());
    EXPECT_EQ(load_settings().update_pending, "1.3.0|1.2.4|1");
    EXPECT_FALSE(ROLLBACK_GUARD_ARMED.load());
}

// With the argument present the count stays at 2, where a normal start would store 3. The guard is
// still raised, so a healthy run can clear the record later.
TEST_F(UpdateStartup, AStartTheLauncherHasCountedIsArmedButNotCountedAgain)
{
    store_pending("1.2.4|1.2.3|2");
    set_arguments({ "--update-counted" });
    EXPECT_FALSE(run_update_startup());
    EXPECT_EQ(load_settings().update_pending, "1.2.4|1.2.3|2");
    EXPECT_TRUE(ROLLBACK_GUARD_ARMED.load());
    EXPECT_EQ(log_text().find("update: start 3 of"), std::string::npos);
}

TEST_F(UpdateStartup, TheGuardHoldsAt119SecondsAndClearsAt120)
{
    store_pending("1.2.4|1.2.3|1");
    // Raised directly, so the test needs no start-up pass and the count in the record stays as
    // stored.
    ROLLBACK_GUARD_ARMED.store(true);
    const int64_t second = 1'000'000'000;
    // One millisecond short of 120 seconds, counted from the program's start: the record must
    // still be there.
    clear_guard_after_healthy_run(Instant { started_at().ns + 120 * second - 1'000'000 });
    EXPECT_EQ(load_settings().update_pending, "1.2.4|1.2.3|1");
    // Exactly 120 seconds is enough. The record is emptied and the guard lowered together.
    clear_guard_after_healthy_run(Instant { started_at().ns + 120 * second });
    EXPECT_EQ(load_settings().update_pending, "");
    EXPECT_FALSE(ROLLBACK_GUARD_ARMED.load());
    EXPECT_NE(log_text().find("update: 1.2.4 ran fine"), std::string::npos);
}

}
}
