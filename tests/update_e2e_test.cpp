// The self-update end to end, without a display: a 1.2.4 bundle in a
// temporary home finds 1.2.5 in a signed feed on the loopback HTTPS server,
// downloads, checks and stages it with the real curl and unzip, installs it
// at its next start and hands over to the new copy; and a 1.2.5 that quits
// right after it started is rolled back to 1.2.4. Then the install's guards
// of the user's copy: a cached feed that no longer verifies, a refused
// bundle, a swap that fails, a new copy that never answers, the fourth start
// of a version that keeps failing, and a kill of the installing copy at each
// step followed by four starts through the launcher.

#include "base/file_io.h"
#include "base/numbers.h"
#include "base/tests/home_environment.h"
#include "base/text.h"
#include "config/settings.h"
#include "tests/https_server/https_test_server.h"
#include "update/feed.h"
#include "update/install.h"
#include "update/staging.h"
#include "update/tests/bundle_signer.h"
#include "update/tests/feed_signer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = fs::temp_directory_path() / fmt::format("tovrin-update-e2e-{}-{}", ::getpid(), counter++);
        fs::remove_all(home);
        fs::create_directories(home);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        bundle = (home / "Applications" / "Tovrin.app").string();
        executable = bundle + "/Contents/MacOS/Tovrin";
    }
    void TearDown() override
    {
        // Every copy this test started runs one of its bundles' executables.
        end_copies();
        for (const std::string& path : locked)
            run({ "/usr/bin/chattr", "-i", path }, false);
        for (pid_t pid : started) {
            kill_copy(pid);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(home);
    }

    std::string data_dir() const { return (home / "Library/Application Support/Tovrin").string(); }
    std::string log_text() const { return read_whole_file((home / "Library/Logs/Tovrin/tovrin.log").string()).value_or(""); }
    bool logged(std::string_view line) const { return log_text().find(line) != std::string::npos; }

    void install_bundle(std::string_view version, const std::string& program)
    {
        testing::BundleSpec spec;
        spec.version = std::string(version);
        spec.executable_source = program;
        spec.resources_source = (fs::path(TOVRIN_SOURCE_DIR) / "assets").string();
        testing::make_signed_bundle((home / "Applications").string(), spec);
    }

    // The signed 1.2.5 bundle as a zip, and a signed feed announcing it,
    // both served by the loopback server.
    void publish_release(const testing::BundleSpec& spec)
    {
        make_release(spec);
        server.add_fixture("/1.2.5.zip", zip_bytes);
        server.add_fixture("/updates/v1.json", feed);
    }

    // The same, only made: the server answers neither.
    void make_release(const testing::BundleSpec& spec, uint8_t feed_seed = test::PAYLOAD_ROOT_SEED)
    {
        testing::ReleaseFiles release = testing::make_release((home / "release").string(), (home / "1.2.5.zip").string(), spec, feed_seed);
        ASSERT_FALSE(release.zip.empty());
        zip_bytes = release.zip;
        feed = release.feed;
    }

    // The release as the update check leaves it: staged, with the feed it came in.
    void stage_release()
    {
        fs::create_directories(data_dir() + "/update");
        std::ofstream(data_dir() + "/update/1.2.5.zip", std::ios::binary) << zip_bytes;
        std::ofstream(data_dir() + "/update/feed.json", std::ios::binary) << feed;
    }

    std::string version_at(const std::string& path) const
    {
        return info_plist_short_version(read_whole_file(path + "/Contents/Info.plist").value_or(""));
    }
    std::string settings_text() const { return read_whole_file(data_dir() + "/settings.txt").value_or(""); }
    // The settings file as the program writes it, with a city of the user's
    // and, when given, a rollback guard.
    void write_user_settings(std::string_view guard = "")
    {
        Settings settings;
        settings.welcomed = true;
        settings.intro = true;
        settings.city = "Oslo";
        settings.reports = false;
        settings.update_pending = std::string(guard);
        fs::create_directories(data_dir());
        std::ofstream(data_dir() + "/settings.txt", std::ios::binary) << render_settings(settings);
    }
    // The settings file's lines but the updater's own two.
    std::string user_lines() const
    {
        const std::string text = settings_text();
        std::string kept;
        for (std::string_view line : split_text(text, '\n'))
            if (!line.empty() && !line.starts_with("update_pending=") && !line.starts_with("update_failed="))
                kept += std::string(line) + "\n";
        return kept;
    }
    // The configuration folder a copy is given for its autostart entry.
    std::string config_folder() const { return (home / "config").string(); }
    std::string autostart_entry() const { return config_folder() + "/autostart/tovrin.desktop"; }
    static std::string autostart_entry_text(const std::string& program)
    {
        return "[Desktop Entry]\nType=Application\nName=Tovrin\nExec=\"" + program + "\"\nX-GNOME-Autostart-enabled=true\n";
    }
    // An autostart entry that starts the bundle's executable itself, as one
    // written before the launcher existed does.
    void write_autostart_entry_starting_the_bundle()
    {
        fs::create_directories(config_folder() + "/autostart");
        std::ofstream(autostart_entry()) << autostart_entry_text(executable);
    }
    // A signed 1.2.4 put aside as ".old", as an install leaves the previous version.
    void put_previous_version_aside()
    {
        testing::BundleSpec previous;
        previous.version = "1.2.4";
        previous.executable_source = TOVRIN_UPDATE_COPY_1_2_4;
        testing::make_signed_bundle((home / "previous").string(), previous);
        fs::rename(home / "previous/Tovrin.app", bundle_sibling_path(bundle, "old"));
    }
    // The environment that loads the library killing a copy at `step`; with
    // `refuse_exchange` the file system has no atomic exchange. Under
    // AddressSanitizer the preloaded library comes before its runtime; the
    // sanitizer's other options stay as the test run set them.
    static std::vector<std::string> kill_library_environment(std::string_view step, bool refuse_exchange)
    {
        const char* asan_options = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> environment { std::string("LD_PRELOAD=") + TOVRIN_UPDATE_KILL_AT_STEP,
            "ASAN_OPTIONS=" + std::string(asan_options && *asan_options ? std::string(asan_options) + ":" : "")
                + "verify_asan_link_order=0" };
        if (!step.empty())
            environment.push_back("TOVRIN_TEST_KILL_AT=" + std::string(step));
        if (refuse_exchange)
            environment.push_back("TOVRIN_TEST_REFUSE_EXCHANGE=1");
        return environment;
    }
    // The launcher has the bytes of `program` and runs.
    void expect_launcher_copy_of(const std::string& program) const
    {
        // Compared whole, never printed: they are executables.
        const std::optional<std::string> launcher = read_whole_file(launcher_path(bundle));
        const std::optional<std::string> wanted = read_whole_file(program);
        EXPECT_TRUE(launcher && wanted && *launcher == *wanted)
            << "the launcher holds " << (launcher ? std::to_string(launcher->size()) + " bytes" : "nothing") << ", " << program
            << " " << (wanted ? wanted->size() : 0) << " bytes";
        std::error_code error;
        EXPECT_EQ(fs::status(launcher_path(bundle), error).permissions() & fs::perms::mask, fs::perms(0755));
    }
    size_t count_logged(std::string_view line) const
    {
        std::string text = log_text();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
    // Ends every copy that runs one of this test's bundles, and waits until
    // each has ended: a killed copy holds the single-instance lock until then,
    // and the next start would find it held.
    void end_copies()
    {
        std::vector<pid_t> copies;
        for (const std::string& path : { executable, bundle_sibling_path(bundle, "old") + "/Contents/MacOS/Tovrin",
                 bundle_sibling_path(bundle, "bad") + "/Contents/MacOS/Tovrin", bundle_sibling_path(bundle, "launch") }) {
            const std::vector<int32_t> killed = kill_processes_running(path);
            copies.insert(copies.end(), killed.begin(), killed.end());
        }
        EXPECT_TRUE(wait_until_ended(copies, 30s)) << "a copy did not end";
    }

    std::vector<std::string> environment() const
    {
        return environment_with({});
    }
    std::vector<std::string> environment_with(const std::vector<std::string>& extra) const
    {
        // A name the caller gives replaces the inherited one: a child reads the first.
        const auto given = [&](std::string_view text) {
            const std::string_view name = text.substr(0, text.find('=') + 1);
            return std::any_of(extra.begin(), extra.end(), [&](const std::string& entry) { return entry.starts_with(name); });
        };
        // The runner's own folders and buses are never reached: the XDG
        // folders are the home's defaults unless the test names one, and the
        // copies here ask no bus.
        const std::vector<std::string> folders = testing::home_environment(home.string());
        const auto a_folder = [&](std::string_view text) {
            return std::any_of(folders.begin(), folders.end(),
                [&](const std::string& folder) { return text.starts_with(folder.substr(0, folder.find('=') + 1)); });
        };
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            if (!given(text) && !a_folder(text) && !text.starts_with("DISPLAY=") && !text.starts_with("TOVRIN_TEST_SERVER=")
                && !text.starts_with("CURL_CA_BUNDLE=") && !text.starts_with("https_proxy=") && !text.starts_with("HTTPS_PROXY=")
                && !text.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !text.starts_with("DBUS_SYSTEM_BUS_ADDRESS="))
                entries.emplace_back(text);
        }
        // HOME is the test's own whatever the caller gives; the XDG folders
        // only where the caller names none.
        for (const std::string& folder : folders) {
            if (folder.starts_with("HOME=") || !given(folder))
                entries.push_back(folder);
        }
        for (const std::string_view bus : { "DBUS_SESSION_BUS_ADDRESS=", "DBUS_SYSTEM_BUS_ADDRESS=" }) {
            if (!given(bus))
                entries.push_back(std::string(bus) + "disabled:");
        }
        for (const std::string& entry : server.environment())
            entries.push_back(entry);
        for (const std::string& entry : extra)
            entries.push_back(entry);
        return entries;
    }

    // Standard error goes to `error_file` when one is named.
    pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment = {},
        const std::string& error_file = {})
    {
        std::vector<char*> arguments;
        for (const std::string& argument : argv)
            arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        std::vector<std::string> env = environment_with(extra_environment);
        std::vector<char*> env_pointers;
        for (std::string& entry : env)
            env_pointers.push_back(entry.data());
        env_pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!error_file.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, arguments.data(), env_pointers.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << argv[0];
        // Only a started copy is kept to be ended: a kill of -1 would end every process there is.
        if (error != 0 || pid <= 0)
            return -1;
        started.push_back(pid);
        return pid;
    }

    void run(const std::vector<std::string>& argv, bool must_succeed)
    {
        pid_t pid = spawn(argv);
        ASSERT_GT(pid, 0) << argv[0];
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(started, pid);
        if (must_succeed) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
        }
    }

    // Ends a copy this test started; never a kill of 0 or -1, which would hit
    // a whole group or every process there is.
    static void kill_copy(pid_t pid)
    {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }

    // Waits for a started copy to end; its exit status, or -1 after the time-out.
    int wait_exit(pid_t pid, std::chrono::seconds timeout)
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        bool ended = poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
        if (!ended)
            return -1;
        std::erase(started, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static inline int counter = 0;
    fs::path home;
    testing::HttpsTestServer server;
    std::string bundle;
    std::string executable;
    std::string zip_bytes;
    std::string feed;
    std::vector<pid_t> started;
    std::vector<std::string> locked;
};

TEST_F(SelfUpdate, FindsDownloadsStagesInstallsAndHandsOverToTheNewVersion)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    publish_release(release);

    // First run: the update thread finds 1.2.5 and stages it.
    pid_t first = spawn({ executable, "--headless" });
    ASSERT_TRUE(poll_until([&] { return logged("update: 1.2.5 downloaded, staged"); }, 120s)) << log_text();
    EXPECT_TRUE(logged("update: 1.2.5 available"));
    EXPECT_EQ(read_whole_file(data_dir() + "/update/1.2.5.zip"), zip_bytes);
    EXPECT_EQ(read_whole_file(data_dir() + "/update/feed.json"), feed);
    kill_copy(first);
    wait_exit(first, 10s);

    // Second run: the pass at start installs it and the new copy answers.
    pid_t second = spawn({ executable, "--headless" });
    EXPECT_EQ(wait_exit(second, 90s), 0) << log_text();
    EXPECT_TRUE(logged("update: installing 1.2.5 (launch)")) << log_text();
    EXPECT_TRUE(logged("update: running 1.2.5, updated from 1.2.4")) << log_text();
    EXPECT_TRUE(logged("update: 1.2.4 -> 1.2.5 ok")) << log_text();
    EXPECT_EQ(info_plist_short_version(read_whole_file(bundle + "/Contents/Info.plist").value_or("")), "1.2.5");
    EXPECT_TRUE(fs::exists(bundle_sibling_path(bundle, "old")));
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "new")));
    std::string settings = read_whole_file(data_dir() + "/settings.txt").value_or("");
    EXPECT_NE(settings.find("update_pending=1.2.5|1.2.4|1"), std::string::npos) << settings;
}

TEST_F(SelfUpdate, ANewVersionThatQuitsAtOnceIsRolledBack)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    // A 1.2.5 that takes the lock, says so and quits at once.
    testing::BundleSpec release;
    release.executable_text = "#!/bin/sh\n"
                              "pid=${1##*:}\n"
                              "printf %s $$ > \"$HOME/Library/Application Support/Tovrin/update/launched.$pid\"\n"
                              "exit 3\n";
    publish_release(release);
    stage_release();

    // The failed copy lies aside until the restarted old version cleans up
    // at its start; watch for it meanwhile.
    std::atomic<bool> watching { true };
    std::atomic<bool> bad_kept_aside { false };
    std::thread watcher([&] {
        std::string plist = bundle_sibling_path(bundle, "bad") + "/Contents/Info.plist";
        while (watching.load() && !bad_kept_aside.load()) {
            if (info_plist_short_version(read_whole_file(plist).value_or("")) == "1.2.5")
                bad_kept_aside.store(true);
            std::this_thread::sleep_for(2ms);
        }
    });
    pid_t installer = spawn({ executable, "--headless" });
    EXPECT_EQ(wait_exit(installer, 90s), 0) << log_text();
    EXPECT_TRUE(poll_until([&] { return logged("] start v1.2.4 "); }, 30s)) << log_text();
    watching.store(false);
    watcher.join();
    EXPECT_TRUE(bad_kept_aside.load());
    EXPECT_TRUE(logged("update: 1.2.5 did not start (it quit), back to 1.2.4")) << log_text();
    EXPECT_EQ(info_plist_short_version(read_whole_file(bundle + "/Contents/Info.plist").value_or("")), "1.2.4");
    std::string settings = read_whole_file(data_dir() + "/settings.txt").value_or("");
    EXPECT_NE(settings.find("update_failed=1.2.5"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("update_pending=1"), std::string::npos) << settings;
}

TEST_F(SelfUpdate, ACachedFeedThatNoLongerVerifiesInstallsNothing)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    // Signed by a key this build does not trust (as after a key was revoked).
    make_release(release, testing::OTHER_SEED);
    stage_release();

    pid_t copy = spawn({ executable, "--headless" });
    ASSERT_TRUE(poll_until([&] { return logged("] start v1.2.4 "); }, 60s)) << log_text();
    EXPECT_TRUE(logged("update: cached feed no longer verifies, not installing")) << log_text();
    EXPECT_FALSE(logged("update: installing")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "new")));
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "old")));
    EXPECT_EQ(settings_text().find("update_pending="), std::string::npos) << settings_text();
    kill_copy(copy);
    wait_exit(copy, 10s);
}

TEST_F(SelfUpdate, ARefusedInstallRemovesTheArchiveAndTheUnpackedFolderAndSaysSoOnce)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    // The archive matches the signed feed, but its bundle is not signed by the maker.
    release.signing_seed = testing::OTHER_SEED;
    make_release(release);
    stage_release();

    pid_t copy = spawn({ executable, "--headless" });
    ASSERT_TRUE(poll_until([&] { return logged("] start v1.2.4 "); }, 60s)) << log_text();
    EXPECT_EQ(count_logged("update: install refused (signature)"), 1u) << log_text();
    EXPECT_FALSE(logged("update: installing")) << log_text();
    EXPECT_FALSE(fs::exists(data_dir() + "/update/1.2.5.zip"));
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "new")));
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_EQ(settings_text().find("update_pending="), std::string::npos) << settings_text();
    kill_copy(copy);
    wait_exit(copy, 10s);
}

TEST_F(SelfUpdate, AFailedSwapLeavesTheOldVersionRunningAndOffersOnlyADownload)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    publish_release(release);
    stage_release();
    // A stale ".old" that cannot be removed makes the swap fail first thing.
    std::string stale = bundle_sibling_path(bundle, "old") + "/locked/file";
    fs::create_directories(fs::path(stale).parent_path());
    std::ofstream(stale) << "x";
    if (::geteuid() == 0) {
        run({ "/usr/bin/chattr", "+i", stale }, false);
        locked.push_back(stale);
    }
    fs::permissions(fs::path(stale).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    pid_t copy = spawn({ executable, "--headless" });
    bool failed = poll_until([&] { return logged("update: install failed, nothing changed (remove stale .old: "); }, 60s);
    fs::permissions(fs::path(stale).parent_path(), fs::perms::owner_all);
    if (!failed && !fs::exists(stale))
        GTEST_SKIP() << "the stale folder could be removed here, so the swap cannot be made to fail";
    ASSERT_TRUE(failed) << log_text();
    // The update check that follows offers a download, no restart.
    EXPECT_TRUE(poll_until([&] { return logged("update: 1.2.5 notify only (the install failed earlier in this session)"); }, 120s))
        << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "new")));
    // The guard stored for the swap is taken back.
    EXPECT_EQ(settings_text().find("update_pending=1.2.5"), std::string::npos) << settings_text();
    EXPECT_EQ(process_runs(copy, executable), ProcessMatch::Runs);
    kill_copy(copy);
    wait_exit(copy, 10s);
}

TEST_F(SelfUpdate, ANewVersionThatDoesNotAnswerIsEndedAndTheOldOneIsPutBack)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_HANG;
    make_release(release);
    stage_release();

    // The installing copy waits its full 30 s for an answer.
    pid_t installer = spawn({ executable, "--headless" });
    EXPECT_EQ(wait_exit(installer, 120s), 0) << log_text();
    EXPECT_TRUE(logged("update: 1.2.5 did not start (no answer in 30 s), back to 1.2.4")) << log_text();
    EXPECT_TRUE(poll_until([&] { return logged("] start v1.2.4 "); }, 30s)) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    // The copy that never answered was ended, wherever its bundle went.
    bool hang_runs = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe.string().starts_with(home.string()) && exe.filename() == "Tovrin"
            && read_whole_file(exe.string()) == read_whole_file(TOVRIN_UPDATE_HANG))
            hang_runs = true;
    }
    EXPECT_FALSE(hang_runs);
    std::string settings = settings_text();
    EXPECT_NE(settings.find("update_failed=1.2.5"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("update_pending=1"), std::string::npos) << settings;
}

TEST_F(SelfUpdate, TheFourthStartOfANewVersionThatKeepsFailingRollsBack)
{
    // Three starts of 1.2.5 were counted and it never proved itself; the
    // user starts the bundle's executable itself, not the launcher.
    install_bundle("1.2.5", TOVRIN_UPDATE_COPY_1_2_5);
    put_previous_version_aside();
    fs::create_directories(data_dir());
    std::ofstream(data_dir() + "/settings.txt") << "update_pending=1.2.5|1.2.4|3\n";

    pid_t fourth = spawn({ executable, "--headless" });
    EXPECT_EQ(wait_exit(fourth, 60s), 0) << log_text();
    EXPECT_TRUE(logged("update: 1.2.5 did not start, back to 1.2.4")) << log_text();
    EXPECT_TRUE(poll_until([&] { return logged("] start v1.2.4 "); }, 30s)) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    std::string settings = settings_text();
    EXPECT_NE(settings.find("update_failed=1.2.5"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("update_pending=1"), std::string::npos) << settings;
}

// Starts through the launcher, as the menu and autostart entries start
// Tovrin: what each leaves of the settings, the log and the staged archive.
class LauncherStart : public SelfUpdate {
protected:
    void TearDown() override
    {
        end_copies();
        if (mounted)
            ::umount2((home / "Applications").c_str(), MNT_DETACH);
        SelfUpdate::TearDown();
    }

    std::string launcher() const { return bundle_sibling_path(bundle, "launch"); }

    // The launcher as the 1.2.4 that installed it left it beside the bundle.
    void put_launcher()
    {
        fs::copy_file(TOVRIN_UPDATE_COPY_1_2_4, launcher(), fs::copy_options::overwrite_existing);
        fs::permissions(launcher(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    // 1.2.5 on trial: the bundle holds it, ".old" holds 1.2.4, and the guard
    // has counted `starts`.
    void put_on_trial(const testing::BundleSpec& trial, int starts, std::string_view user_text)
    {
        testing::make_signed_bundle((home / "Applications").string(), trial);
        put_previous_version_aside();
        put_launcher();
        write_settings_text(fmt::format("{}update_pending=1.2.5|1.2.4|{}\n", user_text, starts));
    }

    // 1.2.4 installed with its launcher and settings, and 1.2.5 (a real
    // copy) staged by an earlier check.
    void install_with_release_staged()
    {
        install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
        put_launcher();
        write_settings_text(written_settings());
        testing::BundleSpec release;
        release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
        make_release(release);
        stage_release();
    }

    void write_settings_text(std::string_view text)
    {
        fs::create_directories(data_dir());
        std::ofstream(data_dir() + "/settings.txt", std::ios::binary | std::ios::trunc) << text;
    }

    // The settings as this version writes them, with a city and the intro
    // seen: a whole write of them changes no line but the updater's.
    static std::string written_settings()
    {
        Settings settings;
        settings.city = "Oslo";
        settings.intro = true;
        return render_settings(settings);
    }

    // Runs one start through the launcher that quits by itself; its exit status.
    int start_through_launcher(const std::vector<std::string>& extra_environment = {})
    {
        pid_t copy = spawn({ launcher(), "--headless", "--quit-after=2" }, extra_environment);
        int status = wait_exit(copy, 90s);
        end_copies();
        return status;
    }

    bool mounted { false };
};

TEST_F(LauncherStart, WithoutADisplayItSaysSoAndNeitherLogsNorCounts)
{
    testing::BundleSpec trial;
    trial.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    put_on_trial(trial, 1, written_settings());
    const std::string settings_before = settings_text();

    const std::string error_file = (home / "stderr").string();
    pid_t copy = spawn({ launcher() }, {}, error_file);
    EXPECT_EQ(wait_exit(copy, 60s), 1);
    std::string said = read_whole_file(error_file).value_or("");
    EXPECT_NE(said.find("cannot open display"), std::string::npos) << said;
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(settings_text(), settings_before);

    // The next start, on the scripted desktop, counts and runs 1.2.5.
    EXPECT_EQ(start_through_launcher(), 0) << log_text();
    EXPECT_TRUE(logged("update: start 2 of 1.2.5 since the update")) << log_text();
    EXPECT_TRUE(logged("] start v1.2.5 ")) << log_text();
    EXPECT_EQ(user_lines(), written_settings());
}

// A test report and the packaging tools start no program: without a
// display, through the launcher beside a version on trial, they reach the
// bundle's executable as they are and are answered as when it is started
// itself, neither counted nor taking the lock.
TEST_F(LauncherStart, WithoutADisplayTheTestReportAndThePackagingToolsReachTheBundle)
{
    testing::BundleSpec trial;
    trial.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    put_on_trial(trial, 1, written_settings());
    const std::string settings_before = settings_text();
    const std::string out = (home / "out").string();
    const std::vector<std::string> requests[] = {
        { "--test-report" },
        { "--write-iconset=" + out + "/iconset" },
        { "--write-dmg-background=" + out + "/dmg" },
        { "--write-lproj=" + out + "/lproj" },
        { "--lang=fr", "--write-lproj=" + out + "/lproj", "--test-report" },
    };
    // What a start answers: its status, its standard error and the files it wrote.
    const auto answer = [&](const std::string& program, const std::vector<std::string>& arguments) {
        fs::remove_all(out);
        std::vector<std::string> argv { program };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string error_file = (home / "stderr").string();
        const int status = wait_exit(spawn(argv, {}, error_file), 60s);
        std::string written;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(out, error); !error && entry != fs::recursive_directory_iterator();
             entry.increment(error))
            written += fmt::format("{} {}\n", fs::relative(entry->path(), out).string(),
                entry->is_regular_file() ? std::to_string(entry->file_size()) : std::string("folder"));
        return fmt::format("status {}\n{}{}", status, read_whole_file(error_file).value_or(""), written);
    };
    for (const std::vector<std::string>& arguments : requests) {
        const std::string name = ::testing::PrintToString(arguments);
        const std::string direct = answer(executable, arguments);
        ASSERT_EQ(direct.find("cannot open display"), std::string::npos) << name << "\n" << direct;
        EXPECT_EQ(answer(launcher(), arguments), direct) << name;
        EXPECT_EQ(settings_text(), settings_before) << name;
        EXPECT_FALSE(fs::exists(data_dir() + "/tovrin.lock")) << name;
        EXPECT_FALSE(logged("since the update")) << name << "\n" << log_text();
    }
    // The tools wrote what they write.
    EXPECT_NE(answer(launcher(), { "--write-iconset=" + out + "/iconset" }).find(".png"), std::string::npos);

    // The next start, on the scripted desktop, is the second of 1.2.5.
    EXPECT_EQ(start_through_launcher(), 0) << log_text();
    EXPECT_TRUE(logged("update: start 2 of 1.2.5 since the update")) << log_text();
}

TEST_F(LauncherStart, TheCountAndTheRollbackChangeOnlyTheUpdateLines)
{
    // A 1.2.5 that never starts; the settings hold a key only it knows.
    testing::BundleSpec trial;
    trial.executable_text = "#!/bin/sh\nexit 3\n";
    const std::string user_text = "city=Oslo\nsnowglobe=deep\n  # kept by hand\nreports=0\n";
    put_on_trial(trial, 0, user_text);
    for (int start = 1; start <= 3; ++start) {
        EXPECT_EQ(start_through_launcher(), 3) << start << "\n" << log_text();
        EXPECT_EQ(settings_text(), fmt::format("{}update_pending=1.2.5|1.2.4|{}\n", user_text, start)) << start;
    }
    // The fourth rolls back and runs 1.2.4.
    EXPECT_EQ(start_through_launcher(), 0) << log_text();
    EXPECT_TRUE(logged("update: 1.2.5 did not start, back to 1.2.4")) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_EQ(settings_text(), user_text + "update_pending=\nupdate_failed=1.2.5\n");
}

TEST_F(LauncherStart, BesideARunningCopyTheAnswerIsLoggedOnce)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    put_launcher();
    write_settings_text(written_settings());
    {
        // Another copy holds the single-instance lock.
        fs::create_directories(data_dir());
        int lock = ::open((data_dir() + "/tovrin.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        // Nothing listens on a socket there: the copy says that nothing answers.
        pid_t copy = spawn({ launcher(), "--headless" });
        EXPECT_EQ(wait_exit(copy, 60s), 1) << log_text();
        ::close(lock);
    }
    EXPECT_EQ(count_logged("another Tovrin is running but does not answer"), 1u) << log_text();
    EXPECT_EQ(count_logged("another Tovrin is already running, exiting"), 0u) << log_text();
    EXPECT_EQ(start_through_launcher(), 0) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_EQ(settings_text(), written_settings());
}

// The descriptors by which process `pid` holds the lock file in `folder`,
// each with whether it is closed on exec.
std::vector<bool> lock_descriptors_closed_on_exec(pid_t pid, const std::string& folder)
{
    std::vector<bool> closed;
    std::error_code error;
    const fs::path lock = fs::path(folder) / "tovrin.lock";
    for (auto entry = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        std::error_code link_error;
        if (fs::read_symlink(entry->path(), link_error) != lock)
            continue;
        const std::string info
            = read_whole_file(fmt::format("/proc/{}/fdinfo/{}", pid, entry->path().filename().string())).value_or("");
        const size_t at = info.find("flags:");
        const std::string flags = at == std::string::npos ? "" : info.substr(at + 6, info.find('\n', at) - at - 6);
        closed.push_back((std::strtoul(flags.c_str(), nullptr, 8) & O_CLOEXEC) != 0);
    }
    return closed;
}

// A double click on the menu entry during a trial: of two starts at once,
// one runs 1.2.5 and is counted, the other hands over and is not, so three
// double clicks count three starts and roll nothing back. The copy that runs
// holds the lock by one descriptor, closed on exec: none of its children
// holds the lock.
TEST_F(LauncherStart, TwoStartsAtOnceDuringATrialAreCountedOnce)
{
    testing::BundleSpec trial;
    trial.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    put_on_trial(trial, 0, written_settings());
    for (int round = 1; round <= 3; ++round) {
        const size_t runs = count_logged("] start v");
        const pid_t copies[] = { spawn({ launcher(), "--headless" }), spawn({ launcher(), "--headless" }) };
        // One of them ends once it has handed over; the other runs on.
        pid_t ended = -1;
        const bool settled = poll_until(
            [&] {
                for (pid_t pid : copies)
                    if (ended < 0 && pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid)
                        ended = pid;
                return ended > 0 && count_logged("] start v") > runs;
            },
            90s);
        std::erase(started, ended);
        const pid_t running = ended == copies[0] ? copies[1] : copies[0];
        EXPECT_TRUE(settled) << "round " << round << "\n" << log_text();
        EXPECT_EQ(process_runs(running, executable), ProcessMatch::Runs) << "round " << round;
        EXPECT_EQ(lock_descriptors_closed_on_exec(running, data_dir()), std::vector<bool> { true }) << "round " << round;
        end_copies();
        wait_exit(running, 30s);
        EXPECT_EQ(count_logged("since the update"), static_cast<size_t>(round)) << "round " << round << "\n" << log_text();
        EXPECT_EQ(settings_text(), written_settings() + fmt::format("update_pending=1.2.5|1.2.4|{}\n", round)) << "round " << round;
        EXPECT_EQ(version_at(bundle), "1.2.5") << "round " << round;
        if (HasFailure())
            break;
    }
    EXPECT_EQ(count_logged("] start v1.2.5 "), 3u) << log_text();
    EXPECT_FALSE(logged("did not start")) << log_text();
}

TEST_F(LauncherStart, TheUsersZipinfoOptionsDoNotKeepAnUpdateOut)
{
    install_with_release_staged();

    // "-1" would list only the names, without the totals line.
    pid_t installer = spawn({ launcher(), "--headless" }, { "ZIPINFO=-1" });
    EXPECT_EQ(wait_exit(installer, 90s), 0) << log_text();
    EXPECT_FALSE(logged("update: install refused")) << log_text();
    EXPECT_TRUE(logged("update: 1.2.4 -> 1.2.5 ok")) << log_text();
    end_copies();
    EXPECT_EQ(start_through_launcher({ "ZIPINFO=-1" }), 0) << log_text();
    EXPECT_TRUE(logged("update: start 2 of 1.2.5 since the update")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.5");
    EXPECT_EQ(user_lines(), written_settings());
}

// A full ~/Applications keeps the good archive, says so and installs it at
// the next start once there is room again. The room is sized from the
// archive and the launcher themselves, so that each case means the same in
// every build type.
enum class FullAt {
    // Less room than the unpack needs: found before unzip starts, so nothing
    // is written to the disk.
    Check,
    // Room at the check, but another program takes it while unzip writes
    // (unzip's own status for a full disk).
    Unpack,
    // Room for the unpack, but taken before the copy of the launcher the
    // install makes next.
    Launcher,
};

struct FullDiskCase {
    const char* name;
    FullAt full_at;
    std::string_view logged;
};

class FullDisk : public LauncherStart, public ::testing::WithParamInterface<FullDiskCase> { };

TEST_P(FullDisk, KeepsTheArchiveAndInstallsOnceThereIsRoom)
{
    const FullDiskCase& test = GetParam();
    const std::string applications = (home / "Applications").string();
    fs::create_directories(applications);
    // The test command runs as root, where the small disk is always made.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount a tmpfs";
    // Room for the bundle, the launcher, the room left and the next install's
    // unpacked copy and launcher, whatever the build makes of the copies.
    const uint64_t copy_bytes = std::max(fs::file_size(TOVRIN_UPDATE_COPY_1_2_4), fs::file_size(TOVRIN_UPDATE_COPY_1_2_5));
    const std::string size = fmt::format("size={}m", (6 * copy_bytes >> 20) + 128);
    ASSERT_EQ(::mount("tovrin-test", applications.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
    mounted = true;
    install_with_release_staged();

    const std::optional<ArchiveListing> listing = archive_listing((home / "1.2.5.zip").string());
    ASSERT_TRUE(listing);
    const uint64_t needed = unpack_room_needed(*listing);
    const uint64_t launcher_bytes = fs::file_size(TOVRIN_UPDATE_COPY_1_2_4);
    // Just too little for the check, or enough for the unpack and the launcher.
    const uint64_t room = test.full_at == FullAt::Check ? needed - (64 << 10) : needed + launcher_bytes + (1 << 20);
    // A file fills the disk up to that room (whole blocks: never more room).
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(applications.c_str(), &disk), 0);
    const uint64_t free_bytes = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
    ASSERT_GT(free_bytes, room);
    const uint64_t fill = (free_bytes - room + disk.f_frsize - 1) / disk.f_frsize * disk.f_frsize;
    const std::string filler = applications + "/filler";
    {
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(fill)), 0);
        ::close(fd);
    }
    // Half of what the step would write is left once it comes.
    const std::string late_filler = applications + "/late-filler";
    std::vector<std::string> filling;
    if (test.full_at != FullAt::Check) {
        const bool unpack = test.full_at == FullAt::Unpack;
        filling = kill_library_environment("", false);
        filling.push_back(std::string("TOVRIN_TEST_FILL_AT=") + (unpack ? "unzip" : "launcher"));
        filling.push_back("TOVRIN_TEST_FILL_FILE=" + late_filler);
        filling.push_back(fmt::format("TOVRIN_TEST_FILL_LEAVE={}", (unpack ? listing->bytes : launcher_bytes) / 2));
    }
    // What is made in ~/Applications from here on.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, applications.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const auto made = [&] {
        std::set<std::string> names;
        alignas(inotify_event) char events[64 * 1024];
        for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0)
                    names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    };

    EXPECT_EQ(start_through_launcher(filling), 0) << log_text();
    const std::set<std::string> made_names = made();
    ::close(watch);
    // unzip ran only when the check found room; its folder is gone again.
    EXPECT_EQ(made_names.contains(".Tovrin.app.new"), test.full_at != FullAt::Check) << log_text();
    EXPECT_EQ(fs::exists(late_filler), test.full_at != FullAt::Check);
    EXPECT_EQ(count_logged(test.logged), 1u) << log_text();
    EXPECT_FALSE(logged("Input/output error")) << log_text();
    // Not taken for a bad archive: nothing is reported, the archive stays.
    EXPECT_FALSE(logged("update: install refused")) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    // Compared whole, never printed: both are megabytes of binary.
    EXPECT_TRUE(read_whole_file(data_dir() + "/update/1.2.5.zip") == zip_bytes) << "the staged archive is not kept";
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "new")));
    EXPECT_FALSE(fs::exists(launcher() + ".part"));
    EXPECT_TRUE(read_whole_file(launcher()) == read_whole_file(TOVRIN_UPDATE_COPY_1_2_4)) << "the launcher changed";
    EXPECT_EQ(settings_text(), written_settings());

    // Room again: the next start installs the kept archive.
    fs::remove(filler);
    fs::remove(late_filler);
    pid_t installer = spawn({ launcher(), "--headless" });
    EXPECT_EQ(wait_exit(installer, 90s), 0) << log_text();
    EXPECT_TRUE(logged("update: 1.2.4 -> 1.2.5 ok")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.5");
    EXPECT_EQ(user_lines(), written_settings());
}

std::string full_disk_name(const ::testing::TestParamInfo<FullDiskCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
    ::testing::Values(FullDiskCase { "NoRoomToUnpack", FullAt::Check, "not enough space" },
        FullDiskCase { "FilledDuringTheUnpack", FullAt::Unpack, "not enough space" },
        FullDiskCase { "NoRoomForTheLauncher", FullAt::Launcher, "No space left on device" }),
    full_disk_name);

// Where the file system has no atomic exchange, the swap is two renames: a
// kill between them leaves no bundle. The next start through the launcher
// puts the previous version back, which installs the update still staged.
TEST_F(SelfUpdate, AKillBetweenTheSwapsRenamesLeavesTheLauncherTheOldVersionAndTheUpdateIsTriedAgain)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    write_user_settings();
    const std::string before = user_lines();
    const std::string launcher = launcher_path(bundle);
    const std::string old = bundle_sibling_path(bundle, "old");
    pid_t first = spawn({ executable, "--headless", "--quit-after=2" });
    ASSERT_EQ(wait_exit(first, 60s), 0) << log_text();
    ASSERT_TRUE(fs::exists(launcher)) << log_text();
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    make_release(release);
    stage_release();

    pid_t installer = spawn({ launcher, "--headless" }, kill_library_environment("old", true));
    ASSERT_EQ(wait_exit(installer, 60s), 128 + SIGKILL) << log_text();
    ASSERT_FALSE(fs::exists(bundle));
    ASSERT_EQ(version_at(old), "1.2.4");
    EXPECT_TRUE(fs::exists(data_dir() + "/update/1.2.5.zip"));

    pid_t next = spawn({ launcher, "--headless" });
    EXPECT_EQ(wait_exit(next, 90s), 0) << log_text();
    EXPECT_TRUE(logged(fmt::format("update: {} was missing, put {} in its place", bundle, old))) << log_text();
    // The old version ran and installed the update again; the copy left
    // unpacked was never started without the handshake.
    EXPECT_EQ(count_logged("update: installing 1.2.5 (launch)"), 2u) << log_text();
    EXPECT_TRUE(logged("update: 1.2.4 -> 1.2.5 ok")) << log_text();
    EXPECT_TRUE(poll_until([&] { return logged("] start v1.2.5 "); }, 60s)) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.5");
    EXPECT_EQ(version_at(old), "1.2.4");
    EXPECT_EQ(user_lines(), before);
}

// The same window in the launcher's rollback of a version that keeps
// failing: killed with the failed copy moved to ".bad" and the previous one
// not yet back, the next start runs the previous version, which knows the
// failed one and does not install it again.
TEST_F(SelfUpdate, AKillDuringTheLaunchersRollbackNeitherLeavesNoBundleNorReinstallsTheFailedVersion)
{
    testing::BundleSpec failing;
    failing.executable_text = "#!/bin/sh\nexit 3\n";
    make_release(failing);
    stage_release();
    testing::make_signed_bundle((home / "Applications").string(), failing);
    put_previous_version_aside();
    const std::string launcher = launcher_path(bundle);
    fs::copy_file(TOVRIN_UPDATE_COPY_1_2_4, launcher);
    fs::permissions(launcher, fs::perms(0755));
    write_user_settings("1.2.5|1.2.4|3");
    const std::string before = user_lines();

    pid_t rollback = spawn({ launcher, "--headless" }, kill_library_environment("bad", true));
    ASSERT_EQ(wait_exit(rollback, 60s), 128 + SIGKILL) << log_text();
    ASSERT_TRUE(logged("update: 1.2.5 did not start, back to 1.2.4")) << log_text();
    ASSERT_EQ(version_at(bundle_sibling_path(bundle, "bad")), "1.2.5");

    pid_t next = spawn({ launcher, "--headless", "--quit-after=3" });
    EXPECT_EQ(wait_exit(next, 90s), 0) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_FALSE(logged("update: installing 1.2.5")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_NE(settings_text().find("\nupdate_failed=1.2.5\n"), std::string::npos) << settings_text();
    // The archive stays where the check put it; the failure mark keeps it from being installed.
    EXPECT_TRUE(fs::exists(data_dir() + "/update/1.2.5.zip"));
    EXPECT_EQ(user_lines(), before);
}

// A launcher left empty (a power cut after a write that was not on disk), not
// executable, or of the right size with other bytes (a disk's error, another
// build copied over it) is written again at the next start from the bundle:
// a copy of the running version, or while a version is on trial, of the
// previous one.
enum class LauncherDamage { Empty, NotExecutable, OtherBytes };

struct DamagedLauncherCase {
    const char* name;
    bool on_trial;
    LauncherDamage damage;
};

class DamagedLauncher : public SelfUpdate, public ::testing::WithParamInterface<DamagedLauncherCase> { };

TEST_P(DamagedLauncher, IsWrittenAgainAtTheNextStartFromTheBundle)
{
    const DamagedLauncherCase& c = GetParam();
    const std::string running = c.on_trial ? "1.2.5" : "1.2.4";
    install_bundle(running, c.on_trial ? TOVRIN_UPDATE_COPY_1_2_5 : TOVRIN_UPDATE_COPY_1_2_4);
    if (c.on_trial)
        put_previous_version_aside();
    write_user_settings(c.on_trial ? "1.2.5|1.2.4|0" : "");
    const std::string before = user_lines();
    const std::string launcher = launcher_path(bundle);
    if (c.damage == LauncherDamage::Empty) {
        std::ofstream { launcher };
        fs::permissions(launcher, fs::perms(0755));
    } else if (c.damage == LauncherDamage::NotExecutable) {
        fs::copy_file(TOVRIN_UPDATE_COPY_1_2_4, launcher);
        fs::permissions(launcher, fs::perms(0644));
    } else {
        // One byte past the first block read changed, the size kept.
        std::string bytes = read_whole_file(TOVRIN_UPDATE_COPY_1_2_4).value_or("");
        ASSERT_GT(bytes.size(), 128u * 1024);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
        std::ofstream(launcher, std::ios::binary) << bytes;
        fs::permissions(launcher, fs::perms(0755));
        ASSERT_EQ(fs::file_size(launcher), fs::file_size(TOVRIN_UPDATE_COPY_1_2_4));
    }

    const std::string start_line = fmt::format("] start v{} ", running);
    pid_t start = spawn({ executable, "--headless" });
    ASSERT_TRUE(poll_until([&] { return logged(start_line); }, 60s)) << log_text();
    kill_copy(start);
    wait_exit(start, 10s);
    expect_launcher_copy_of(TOVRIN_UPDATE_COPY_1_2_4);
    EXPECT_TRUE(logged("update: wrote the launcher " + launcher)) << log_text();

    const size_t starts = count_logged(start_line);
    pid_t next = spawn({ launcher, "--headless", "--quit-after=2" });
    EXPECT_EQ(wait_exit(next, 60s), 0) << log_text();
    EXPECT_GT(count_logged(start_line), starts) << log_text();
    if (c.on_trial) {
        // The launcher is the previous version, which counts the starts of the new one.
        EXPECT_TRUE(logged("update: start 2 of 1.2.5 since the update")) << log_text();
    }
    EXPECT_EQ(user_lines(), before);
}

INSTANTIATE_TEST_SUITE_P(EmptyOrNotExecutable, DamagedLauncher,
    ::testing::Values(DamagedLauncherCase { "Empty", false, LauncherDamage::Empty },
        DamagedLauncherCase { "NotExecutable", false, LauncherDamage::NotExecutable },
        DamagedLauncherCase { "OtherBytes", false, LauncherDamage::OtherBytes },
        DamagedLauncherCase { "EmptyWithAVersionOnTrial", true, LauncherDamage::Empty },
        DamagedLauncherCase { "NotExecutableWithAVersionOnTrial", true, LauncherDamage::NotExecutable },
        DamagedLauncherCase { "OtherBytesWithAVersionOnTrial", true, LauncherDamage::OtherBytes }),
    [](const ::testing::TestParamInfo<DamagedLauncherCase>& c) { return std::string(c.param.name); });

// With a version on trial and no launcher, an autostart entry that starts the
// bundle's executable is pointed at the launcher only once the launcher is
// there, a copy of the previous version; without a previous version to copy
// it keeps starting the bundle's executable. Either way the next log-in runs.
class AutostartEntryOnTrial : public SelfUpdate, public ::testing::WithParamInterface<bool> { };

TEST_P(AutostartEntryOnTrial, StartsTheLauncherOnlyWhenItIsWhole)
{
    const bool previous_aside = GetParam();
    install_bundle("1.2.5", TOVRIN_UPDATE_COPY_1_2_5);
    if (previous_aside)
        put_previous_version_aside();
    write_user_settings("1.2.5|1.2.4|1");
    const std::string before = user_lines();
    const std::string launcher = launcher_path(bundle);
    write_autostart_entry_starting_the_bundle();

    pid_t first = spawn({ executable, "--headless", "--quit-after=2" }, { "XDG_CONFIG_HOME=" + config_folder() });
    EXPECT_EQ(wait_exit(first, 60s), 0) << log_text();
    const std::string logged_in = previous_aside ? launcher : executable;
    EXPECT_EQ(read_whole_file(autostart_entry()), autostart_entry_text(logged_in)) << log_text();
    if (previous_aside)
        expect_launcher_copy_of(TOVRIN_UPDATE_COPY_1_2_4);
    else
        EXPECT_FALSE(fs::exists(launcher));

    const size_t starts = count_logged("] start v1.2.5 ");
    pid_t next = spawn({ logged_in, "--headless", "--quit-after=2" }, { "XDG_CONFIG_HOME=" + config_folder() });
    EXPECT_EQ(wait_exit(next, 60s), 0) << log_text();
    EXPECT_GT(count_logged("] start v1.2.5 "), starts) << log_text();
    EXPECT_EQ(user_lines(), before);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutThePreviousVersion, AutostartEntryOnTrial, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& c) { return c.param ? std::string("PreviousVersionAside") : std::string("NoPreviousVersion"); });

// tools/install_bundle.sh writes the launcher beside its place and renames
// it: killed where a copy straight into the launcher would begin, it leaves a
// launcher that runs.
TEST_F(SelfUpdate, TheInstallScriptWritesTheLauncherThroughARename)
{
    const fs::path build = home / "build";
    fs::create_directories(build / "app");
    fs::copy_file(TOVRIN_UPDATE_COPY_1_2_4, build / "app/tovrin");
    std::ofstream(build / "CMakeCache.txt") << "TOVRIN_VERSION:STRING=1.2.4\n";
    const std::string script = std::string(TOVRIN_SOURCE_DIR) + "/tools/install_bundle.sh";
    const std::vector<std::string> folders { "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + config_folder() };
    pid_t installed = spawn({ script, build.string(), (home / "Applications").string() }, folders);
    ASSERT_EQ(wait_exit(installed, 120s), 0);
    expect_launcher_copy_of(TOVRIN_UPDATE_COPY_1_2_4);

    std::vector<std::string> killing = kill_library_environment("launcher-open", false);
    killing.insert(killing.end(), folders.begin(), folders.end());
    pid_t again = spawn({ script, build.string(), (home / "Applications").string() }, killing);
    EXPECT_EQ(wait_exit(again, 120s), 0);
    expect_launcher_copy_of(TOVRIN_UPDATE_COPY_1_2_4);
    pid_t start = spawn({ launcher_path(bundle), "--headless", "--quit-after=2" });
    EXPECT_EQ(wait_exit(start, 60s), 0) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
}

// An autostart entry written by a copy from before the launcher starts the
// bundle's executable itself; the first start points it at the launcher.
TEST_F(SelfUpdate, AnAutostartEntryThatStartsTheBundleItselfIsPointedAtTheLauncher)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    write_autostart_entry_starting_the_bundle();

    pid_t first = spawn({ executable, "--headless", "--quit-after=2" }, { "XDG_CONFIG_HOME=" + config_folder() });
    EXPECT_EQ(wait_exit(first, 60s), 0) << log_text();
    const std::string launcher = bundle_sibling_path(bundle, "launch");
    EXPECT_TRUE(fs::exists(launcher));
    EXPECT_EQ(read_whole_file(autostart_entry()), autostart_entry_text(launcher));
    EXPECT_TRUE(logged("login item: the autostart entry now starts " + launcher)) << log_text();
}

// A kill of the installing copy at one step, with a 1.2.5 that exits at once:
// the four starts that follow (through the launcher, as the desktop and
// autostart entries start it) bring 1.2.4 back, keep a copy of it until then
// and leave the user's settings as they were.
class KilledInstall : public SelfUpdate, public ::testing::WithParamInterface<std::string_view> { };

TEST_P(KilledInstall, FourStartsLaterTheOldVersionRunsAgain)
{
    const std::string_view step = GetParam();
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    fs::create_directories(data_dir());
    std::ofstream(data_dir() + "/settings.txt") << "city=Oslo\nreports=0\n";
    const std::string launcher = bundle_sibling_path(bundle, "launch");
    // The first start puts the launcher beside the bundle.
    pid_t first = spawn({ executable, "--headless", "--quit-after=2" });
    EXPECT_EQ(wait_exit(first, 60s), 0) << log_text();
    ASSERT_TRUE(fs::exists(launcher)) << log_text();

    testing::BundleSpec release;
    release.executable_text = "#!/bin/sh\nexit 3\n";
    make_release(release);
    stage_release();
    const auto folder_files = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(data_dir()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::string settings_before = "\n" + user_lines();
    const std::set<std::string> files_before = folder_files();
    ASSERT_NE(settings_before.find("\ncity=Oslo\n"), std::string::npos) << settings_before;

    const auto previous_kept = [&] {
        std::vector<std::string> places { bundle, bundle_sibling_path(bundle, "old") };
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(bundle_sibling_path(bundle, "new"), error))
            places.push_back(entry.path().string());
        return std::any_of(places.begin(), places.end(), [&](const std::string& place) { return version_at(place) == "1.2.4"; });
    };

    pid_t installer = spawn({ launcher, "--headless" }, kill_library_environment(step == "handshake" ? "" : step, false));
    if (step == "handshake") {
        ASSERT_TRUE(poll_until([&] {
            return logged("update: installing 1.2.5 (launch)") && fs::exists(bundle_sibling_path(bundle, "old"))
                && version_at(bundle) == "1.2.5";
        }, 60s)) << log_text();
        std::this_thread::sleep_for(1s);
        kill_copy(installer);
    }
    EXPECT_EQ(wait_exit(installer, 60s), 128 + SIGKILL) << log_text();
    EXPECT_TRUE(logged("update: installing 1.2.5 (launch)")) << log_text();
    EXPECT_TRUE(previous_kept()) << "after the kill";
    if (step == "exchanged") {
        // The previous version lies in the unpack folder: the first start moves it to ".old".
        EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "old")));
    }

    for (int start = 1; start <= 4; ++start) {
        size_t old_version_starts = count_logged("] start v1.2.4 ");
        pid_t copy = spawn({ launcher, "--headless", "--quit-after=3" });
        int status = wait_exit(copy, 90s);
        EXPECT_NE(status, -1) << "start " << start << "\n" << log_text();
        if (start == 4) {
            EXPECT_EQ(status, 0) << log_text();
            EXPECT_GT(count_logged("] start v1.2.4 "), old_version_starts) << log_text();
        }
        end_copies();
        EXPECT_TRUE(previous_kept()) << "after start " << start;
    }
    EXPECT_EQ(version_at(bundle), "1.2.4") << log_text();
    if (step == "exchanged") {
        EXPECT_TRUE(logged("update: kept 1.2.4 aside after an interrupted install")) << log_text();
    }
    if (step != "unpacked") {
        // The launcher counted the three failed starts and rolled back on the fourth.
        EXPECT_TRUE(logged("update: start 3 of 1.2.5 since the update")) << log_text();
        EXPECT_TRUE(logged("update: 1.2.5 did not start, back to 1.2.4")) << log_text();
    }
    EXPECT_NE(settings_text().find("update_failed=1.2.5"), std::string::npos) << settings_text();
    EXPECT_EQ(settings_text().find("update_pending=1.2.5"), std::string::npos) << settings_text();
    // Every setting the user had is still there, as it was.
    const std::string settings_after = "\n" + user_lines();
    for (std::string_view line : split_text(settings_before, '\n')) {
        if (!line.empty()) {
            EXPECT_NE(settings_after.find("\n" + std::string(line) + "\n"), std::string::npos) << line << " in\n" << settings_after;
        }
    }
    EXPECT_EQ(folder_files(), files_before);
}

std::string step_name(const ::testing::TestParamInfo<std::string_view>& step)
{
    return std::string(step.param);
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, KilledInstall, ::testing::Values("unpacked", "exchanged", "old", "handshake"), step_name);

// The copy started after a rollback gets the failed version as an argument:
// it does not install that version again, even while the settings do not
// name it (they could not be written).
TEST_F(LauncherStart, TheCopyStartedAfterARollbackDoesNotInstallTheVersionRolledBack)
{
    install_with_release_staged();
    pid_t copy = spawn({ executable, "--headless", "--update-failed=1.2.5", "--quit-after=2" });
    EXPECT_EQ(wait_exit(copy, 60s), 0) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_FALSE(logged("update: installing")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_EQ(settings_text(), written_settings());
}

// The settings folder on a small file system of its own, filled to the last
// byte once its files are in place, while ~/Applications keeps its room: no
// change of the settings file can be written.
class FullSettingsFolder : public LauncherStart {
protected:
    void SetUp() override
    {
        LauncherStart::SetUp();
        // The test command runs as root, where the small file system is always made.
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can mount the small file system these tests need";
    }
    void TearDown() override
    {
        end_copies();
        if (settings_mounted)
            ::umount2(data_dir().c_str(), MNT_DETACH);
        LauncherStart::TearDown();
    }

    // Room for `bytes` and the settings, the lock and the update folder's small files.
    void mount_settings_folder(uint64_t bytes)
    {
        fs::create_directories(data_dir());
        const std::string options = fmt::format("size={}", bytes + (4 << 20));
        ASSERT_EQ(::mount("tovrin-test", data_dir().c_str(), "tmpfs", 0, options.c_str()), 0)
            << "a small file system is needed (the test command runs as root): " << std::strerror(errno);
        settings_mounted = true;
    }

    void fill_settings_folder()
    {
        int fd = ::open((data_dir() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(64 * 1024, 'x');
        for (size_t size = block.size(); size > 0; size /= 2)
            while (::write(fd, block.data(), size) > 0) { }
        ::close(fd);
        const std::string probe = data_dir() + "/probe";
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "x", 1), -1);
        ::close(fd);
        ::unlink(probe.c_str());
    }

    // Temporary files that failed writes left in the settings folder.
    std::set<std::string> leftovers() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".tmp") || name.ends_with(".part"))
                names.insert(fs::relative(entry.path(), data_dir()).string());
        }
        return names;
    }

    bool settings_mounted { false };
};

// Without a guard on disk nothing would count the new version's starts nor
// roll it back, and a rollback that cannot be recorded either was followed by
// the same install at once, round after round: the install stops before the
// swap and says why once.
TEST_F(FullSettingsFolder, AnInstallWhoseRollbackGuardCannotBeStoredStopsBeforeTheSwap)
{
    mount_settings_folder(fs::file_size(TOVRIN_UPDATE_COPY_1_2_5));
    install_with_release_staged();
    fill_settings_folder();

    EXPECT_EQ(start_through_launcher(), 0) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_EQ(count_logged("update: installing 1.2.5 (launch)"), 1u) << log_text();
    const std::string text = log_text();
    EXPECT_EQ(count_logged("update: install failed, nothing changed (rollback guard: " + data_dir() + "/settings.txt can't be written)"), 1u)
        << text;
    EXPECT_EQ(count_logged("No space left on device"), 1u) << text;
    EXPECT_FALSE(logged("did not start")) << text;
    EXPECT_FALSE(logged("update: 1.2.4 -> 1.2.5 ok")) << text;
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "old")));
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "new")));
    EXPECT_EQ(settings_text(), written_settings());
    EXPECT_TRUE(read_whole_file(data_dir() + "/update/1.2.5.zip") == zip_bytes) << "the staged archive is not kept";
    EXPECT_EQ(leftovers(), std::set<std::string> {});
}

// The guard was stored, then the disk filled up while the new version ran:
// the rollback cannot record the failure, so the archive goes, and neither
// the copy started after the rollback nor the next start installs it again.
TEST_F(FullSettingsFolder, ARollbackThatCannotRecordTheFailureRemovesTheArchiveAndThePreviousVersionRuns)
{
    mount_settings_folder(0);
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    put_launcher();
    write_settings_text(written_settings());
    // A 1.2.5 that says it took the lock, fills the settings folder and
    // quits. Its marker has a second name, so that the marker's removal
    // after the handshake gives no room back.
    testing::BundleSpec release;
    release.executable_text = "#!/bin/sh\n"
                              "folder=\"$HOME/Library/Application Support/Tovrin\"\n"
                              "pid=${1##*:}\n"
                              "printf %s $$ > \"$folder/launched\"\n"
                              "ln \"$folder/launched\" \"$folder/update/launched.$pid\"\n"
                              "cat /dev/zero > \"$folder/filler\" 2>/dev/null\n"
                              "exit 3\n";
    make_release(release);
    stage_release();

    pid_t installer = spawn({ launcher(), "--headless" });
    EXPECT_EQ(wait_exit(installer, 90s), 0) << log_text();
    EXPECT_TRUE(logged("update: 1.2.5 did not start (it quit), back to 1.2.4")) << log_text();
    EXPECT_TRUE(poll_until([&] { return logged("] start v1.2.4 "); }, 60s)) << log_text();
    EXPECT_FALSE(fs::exists(data_dir() + "/update/1.2.5.zip"));
    EXPECT_TRUE(logged("update: removed the archive of 1.2.5, its failure could not be recorded")) << log_text();
    end_copies();

    const size_t starts = count_logged("] start v1.2.4 ");
    EXPECT_EQ(start_through_launcher(), 0) << log_text();
    EXPECT_GT(count_logged("] start v1.2.4 "), starts) << log_text();
    EXPECT_EQ(count_logged("update: installing 1.2.5"), 1u) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_EQ(user_lines(), written_settings());
}

// A start that cannot be counted rolls back at once: the previous version
// is put in the bundle's place and runs from there, and the settings file
// stays as it was.
TEST_F(FullSettingsFolder, AVersionOnTrialThatCannotStartIsRolledBackThoughItsStartsCannotBeCounted)
{
    mount_settings_folder(0);
    testing::BundleSpec trial;
    trial.executable_text = "#!/bin/sh\nexit 3\n";
    put_on_trial(trial, 1, written_settings());
    const std::string settings_before = settings_text();
    fill_settings_folder();

    int starts = 0;
    while (starts < 4 && !logged("] start v1.2.4 ")) {
        ++starts;
        EXPECT_NE(start_through_launcher(), -1) << "start " << starts << "\n" << log_text();
    }
    EXPECT_TRUE(logged("] start v1.2.4 ")) << starts << " starts\n" << log_text();
    EXPECT_TRUE(logged("update: start 2 of 1.2.5 can't be counted, back to 1.2.4")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "old")));
    EXPECT_EQ(settings_text(), settings_before);
    EXPECT_EQ(leftovers(), std::set<std::string> {});
}

// The guard that could not be stored is taken back out of the settings the
// copy holds unsaved too: once there is room again, the copy saves its
// settings at its quit, and no guard for a version never put in place is
// written with them.
TEST_F(FullSettingsFolder, AGuardThatCannotBeStoredIsNotSavedOnceThereIsRoom)
{
    mount_settings_folder(fs::file_size(TOVRIN_UPDATE_COPY_1_2_5));
    install_with_release_staged();
    fill_settings_folder();

    pid_t copy = spawn({ launcher(), "--headless" });
    ASSERT_TRUE(poll_until([&] { return logged("] start v1.2.4 "); }, 90s)) << log_text();
    EXPECT_TRUE(logged("update: install failed, nothing changed (rollback guard: ")) << log_text();
    fs::remove(data_dir() + "/filler");
    ASSERT_EQ(::kill(copy, SIGTERM), 0);
    EXPECT_EQ(wait_exit(copy, 60s), 0) << log_text();
    // The settings held back were saved at the quit.
    EXPECT_TRUE(logged("settings: saved " + data_dir() + "/settings.txt")) << log_text();
    EXPECT_EQ(settings_text().find("update_pending="), std::string::npos) << settings_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
}

// A version rolled back only because its start could not be counted did not
// fail: the copy started in its place says nothing of it, while one started
// after a real failure tells the user.
TEST_F(FullSettingsFolder, AVersionSetAsideBecauseItsStartCannotBeCountedIsNotAnnounced)
{
    mount_settings_folder(0);
    testing::BundleSpec trial;
    trial.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    Settings settings;
    settings.welcomed = true;
    settings.intro = true;
    settings.reports = false;
    put_on_trial(trial, 1, render_settings(settings));
    const std::string settings_before = settings_text();
    fill_settings_folder();

    pid_t copy = spawn({ launcher(), "--headless", "--quit-after=10" });
    EXPECT_EQ(wait_exit(copy, 90s), 0) << log_text();
    EXPECT_TRUE(logged("update: start 2 of 1.2.5 can't be counted, back to 1.2.4")) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_TRUE(logged("] quit-after reached")) << log_text();
    EXPECT_FALSE(logged("ui: notice panel #")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_EQ(settings_text(), settings_before);
    end_copies();

    // The same run after a real failure shows its notice.
    pid_t failed = spawn({ executable, "--headless", "--update-failed=1.2.5", "--quit-after=10" });
    EXPECT_EQ(wait_exit(failed, 90s), 0) << log_text();
    EXPECT_TRUE(logged("ui: notice panel #")) << log_text();
}

// A bundle reached through a link, or in a linked ~/Applications: the
// launcher the menu entry starts beside the link counts and rolls back beside
// the link's target, where the install put ".old", and an autostart entry
// that names the bundle's executable through the link is pointed at that
// same launcher.
struct LinkedCase {
    const char* name;
    bool linked_applications;
};

class Linked : public LauncherStart, public ::testing::WithParamInterface<LinkedCase> { };

TEST_P(Linked, ABundleOnTrialIsRolledBackBesideTheLinksTarget)
{
    const LinkedCase& c = GetParam();
    const fs::path applications = home / "Applications";
    const fs::path target = home / "elsewhere";
    fs::create_directories(target);
    if (c.linked_applications) {
        fs::create_directory_symlink(target, applications);
    } else {
        fs::create_directories(applications);
        fs::create_directory_symlink(target / "Tovrin.app", applications / "Tovrin.app");
    }
    // The fixture's paths are the target's, as the running bundle sees its own.
    bundle = (target / "Tovrin.app").string();
    executable = bundle + "/Contents/MacOS/Tovrin";
    testing::BundleSpec trial;
    trial.executable_text = "#!/bin/sh\nexit 3\n";
    testing::make_signed_bundle(target.string(), trial);
    put_previous_version_aside();
    const std::string menu_launcher = (applications / ".Tovrin.app.launch").string();
    fs::copy_file(TOVRIN_UPDATE_COPY_1_2_4, menu_launcher);
    fs::permissions(menu_launcher, fs::perms(0755));
    write_settings_text(written_settings() + "update_pending=1.2.5|1.2.4|0\n");
    fs::create_directories(config_folder() + "/autostart");
    std::ofstream(autostart_entry()) << autostart_entry_text((applications / "Tovrin.app/Contents/MacOS/Tovrin").string());

    for (int start = 1; start <= 4; ++start) {
        pid_t copy = spawn({ menu_launcher, "--headless", "--quit-after=2" }, { "XDG_CONFIG_HOME=" + config_folder() });
        EXPECT_EQ(wait_exit(copy, 90s), start < 4 ? 3 : 0) << "start " << start << "\n" << log_text();
        end_copies();
    }
    EXPECT_TRUE(logged("update: start 3 of 1.2.5 since the update")) << log_text();
    EXPECT_TRUE(logged("update: 1.2.5 did not start, back to 1.2.4")) << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_TRUE(fs::is_symlink(c.linked_applications ? applications : applications / "Tovrin.app"));
    // The launcher the menu entry starts, beside the link.
    EXPECT_EQ(read_whole_file(autostart_entry()), autostart_entry_text(menu_launcher)) << log_text();
    if (!c.linked_applications) {
        // No second launcher beside the target.
        EXPECT_FALSE(fs::exists(target / ".Tovrin.app.launch"));
    }
    EXPECT_EQ(user_lines(), written_settings());
}

INSTANTIATE_TEST_SUITE_P(Cases, Linked,
    ::testing::Values(LinkedCase { "LinkedBundle", false }, LinkedCase { "LinkedApplications", true }),
    [](const ::testing::TestParamInfo<LinkedCase>& c) { return std::string(c.param.name); });

// The program of a desktop entry's Exec line as the install script and the
// program write it: one path in double quotes.
std::string exec_program_of(const std::string& entry_text)
{
    for (std::string_view line : split_text(entry_text, '\n')) {
        if (line.starts_with("Exec=\"") && line.ends_with('"'))
            return std::string(line.substr(6, line.size() - 7));
    }
    return {};
}

// Installed by tools/install_bundle.sh, then moved to another folder and
// linked back into ~/Applications by hand: a start of the bundle keeps whole
// the launcher the menu entry starts and points the start-at-login entry at
// that one, and an update installs into the link's target.
TEST_F(LauncherStart, ABundleMovedAndLinkedBackAfterTheInstallKeepsOneLauncherAndIsUpdated)
{
    const fs::path build = home / "build";
    fs::create_directories(build / "app");
    fs::copy_file(TOVRIN_UPDATE_COPY_1_2_4, build / "app/tovrin");
    std::ofstream(build / "CMakeCache.txt") << "TOVRIN_VERSION:STRING=1.2.4\n";
    const std::vector<std::string> folders { "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + config_folder() };
    const fs::path applications = home / "Applications";
    pid_t installed = spawn({ std::string(TOVRIN_SOURCE_DIR) + "/tools/install_bundle.sh", build.string(), applications.string() }, folders);
    ASSERT_EQ(wait_exit(installed, 120s), 0);
    const std::string menu_entry = (home / "data/applications/tovrin.desktop").string();
    const std::string menu_launcher = (applications / ".Tovrin.app.launch").string();
    ASSERT_EQ(exec_program_of(read_whole_file(menu_entry).value_or("")), menu_launcher);

    // Moved elsewhere and linked back; the fixture's paths are the target's,
    // as the running bundle sees its own.
    const fs::path target = home / "elsewhere";
    fs::create_directories(target);
    fs::rename(applications / "Tovrin.app", target / "Tovrin.app");
    fs::create_directory_symlink(target / "Tovrin.app", applications / "Tovrin.app");
    bundle = (target / "Tovrin.app").string();
    executable = bundle + "/Contents/MacOS/Tovrin";
    // A start-at-login entry that names the bundle's executable through the
    // link, and a menu launcher emptied (a power cut after a write).
    fs::create_directories(config_folder() + "/autostart");
    std::ofstream(autostart_entry()) << autostart_entry_text((applications / "Tovrin.app/Contents/MacOS/Tovrin").string());
    std::ofstream(menu_launcher, std::ios::trunc).flush();
    write_settings_text(written_settings());

    pid_t start = spawn({ (applications / "Tovrin.app/Contents/MacOS/Tovrin").string(), "--headless", "--quit-after=2" }, folders);
    EXPECT_EQ(wait_exit(start, 60s), 0) << log_text();
    // One launcher, whole, started by both entries.
    EXPECT_TRUE(read_whole_file(menu_launcher) == read_whole_file(TOVRIN_UPDATE_COPY_1_2_4)) << "the menu's launcher is not whole";
    EXPECT_EQ(exec_program_of(read_whole_file(autostart_entry()).value_or("")), menu_launcher) << log_text();
    EXPECT_EQ(exec_program_of(read_whole_file(menu_entry).value_or("")), menu_launcher);
    EXPECT_FALSE(fs::exists(target / ".Tovrin.app.launch"));

    // 1.2.5 staged by an earlier check; the menu entry's start installs it.
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    make_release(release);
    stage_release();
    pid_t installer = spawn({ exec_program_of(read_whole_file(menu_entry).value_or("")), "--headless" }, folders);
    EXPECT_EQ(wait_exit(installer, 90s), 0) << log_text();
    EXPECT_FALSE(logged("not in Applications")) << log_text();
    EXPECT_TRUE(logged("update: 1.2.4 -> 1.2.5 ok")) << log_text();
    EXPECT_TRUE(poll_until([&] { return logged("] start v1.2.5 "); }, 60s)) << log_text();
    end_copies();
    EXPECT_EQ(version_at(bundle), "1.2.5");
    EXPECT_EQ(version_at(bundle_sibling_path(bundle, "old")), "1.2.4");
    EXPECT_TRUE(fs::is_symlink(applications / "Tovrin.app"));
    // The installing version, known to start, is the launcher while 1.2.5 is on trial.
    EXPECT_TRUE(read_whole_file(menu_launcher) == read_whole_file(TOVRIN_UPDATE_COPY_1_2_4)) << "the menu's launcher is not 1.2.4";
    EXPECT_FALSE(fs::exists(target / ".Tovrin.app.launch"));
    EXPECT_EQ(exec_program_of(read_whole_file(autostart_entry()).value_or("")), menu_launcher);
    EXPECT_EQ(user_lines(), written_settings());
}

// While a new version is on trial, a settings file that cannot be read (a
// stray byte that is not UTF-8) may hold the guard: nothing tells whether a
// trial runs. The previous version is put back at once, whether the menu's
// launcher or the bundle itself is started.
class UnreadableSettings : public LauncherStart {
protected:
    // The settings as the program wrote them, with a guard, and one line
    // that is not UTF-8 added by something else.
    void make_settings_unreadable(int starts)
    {
        unreadable_text = written_settings() + fmt::format("update_pending=1.2.5|1.2.4|{}\ncity=\xff\xfe\n", starts);
        write_settings_text(unreadable_text);
    }
    // The user's text is still there: in place, or kept aside by a write.
    bool settings_kept() const
    {
        return settings_text() == unreadable_text || read_whole_file(data_dir() + "/settings.txt.unreadable") == unreadable_text;
    }
    std::string unreadable_text;
};

// The ways a settings file cannot be read.
struct UnreadableCase {
    const char* name;
    // Makes the file at `path` unreadable from `text`; what it then holds,
    // none for a folder.
    std::optional<std::string> (*make_unreadable)(const std::string& path, const std::string& text);
    // Permissions bind only an ordinary user: the copies run as one.
    bool ordinary_user;
    friend void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }
};

class UnreadableSettingsKind : public UnreadableSettings, public ::testing::WithParamInterface<UnreadableCase> {
protected:
    // Run as root, the copies of a case that needs an ordinary user run as "nobody".
    bool as_nobody() const { return GetParam().ordinary_user && ::geteuid() == 0; }
    std::vector<std::string> as_user(std::vector<std::string> argv) const
    {
        if (as_nobody())
            argv.insert(argv.begin(), { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" });
        return argv;
    }
    // The command lines of the processes that run `program`.
    static std::vector<std::vector<std::string>> command_lines_running(const std::string& program)
    {
        std::vector<std::vector<std::string>> lines;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::optional<int32_t> pid = parse_number<int32_t>(entry.path().filename().string());
            if (!pid || process_runs(*pid, program) != ProcessMatch::Runs)
                continue;
            const std::string command_line = read_whole_file((entry.path() / "cmdline").string()).value_or("");
            std::vector<std::string> line;
            for (std::string_view argument : split_text(command_line, '\0'))
                if (!argument.empty())
                    line.emplace_back(argument);
            lines.push_back(std::move(line));
        }
        return lines;
    }
};

// A start of the bundle itself during a trial, on a settings file that cannot
// be read, does what the menu's launcher does: the previous version is put
// back at once and runs, 1.2.5 is only set aside (not announced, its archive
// removed), and the next start from the menu runs the previous version too.
TEST_P(UnreadableSettingsKind, ADirectStartPutsThePreviousVersionBackForItselfAndTheNextStart)
{
    const UnreadableCase& c = GetParam();
    if (as_nobody() && !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "runs as root, and without /usr/bin/setpriv the copies cannot run as an ordinary user";
    testing::BundleSpec trial;
    trial.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    make_release(trial);
    stage_release();
    put_on_trial(trial, 1, written_settings());
    const std::string path = data_dir() + "/settings.txt";
    const std::string text = settings_text();
    fs::remove(path);
    const std::optional<std::string> unreadable = c.make_unreadable(path, text);
    if (as_nobody()) {
        for (const auto& entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    }

    pid_t direct = spawn(as_user({ executable, "--headless", "--quit-after=2" }));
    EXPECT_EQ(wait_exit(direct, 60s), 0) << log_text();
    ASSERT_TRUE(poll_until([&] { return logged("] start v1.2.4 ") || logged("] start v1.2.5 "); }, 60s)) << log_text();
    EXPECT_TRUE(logged("update: " + path + " can't be read, so a trial of 1.2.5 can't be kept; back to 1.2.4")) << log_text();
    EXPECT_TRUE(logged("update: removed the archive of 1.2.5, it was set aside")) << log_text();
    EXPECT_FALSE(fs::exists(data_dir() + "/update/1.2.5.zip"));
    // Set aside, not failed: the copy put back is told so, which announces nothing.
    EXPECT_EQ(command_lines_running(executable),
        (std::vector<std::vector<std::string>> { { executable, "--update-set-aside=1.2.5", "--headless" } }));
    end_copies();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "old")));

    const size_t previous_starts = count_logged("] start v1.2.4 ");
    pid_t menu = spawn(as_user({ launcher(), "--headless", "--quit-after=2" }));
    EXPECT_EQ(wait_exit(menu, 90s), 0) << log_text();
    end_copies();
    EXPECT_GT(count_logged("] start v1.2.4 "), previous_starts) << log_text();
    EXPECT_FALSE(logged("] start v1.2.5 ")) << log_text();
    EXPECT_FALSE(logged("did not start")) << log_text();
    EXPECT_FALSE(logged("update: installing")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_TRUE(read_whole_file(launcher()) == read_whole_file(TOVRIN_UPDATE_COPY_1_2_4)) << "the launcher is not 1.2.4";
    // What could not be read is still there, in place or kept aside.
    const auto holds_it = [&](const std::string& place) {
        if (!unreadable)
            return fs::is_directory(place);
        if (::access(place.c_str(), R_OK) != 0)
            return fs::is_regular_file(place) && fs::file_size(place) == unreadable->size();
        return read_whole_file(place) == unreadable;
    };
    EXPECT_TRUE(holds_it(path) || holds_it(path + ".unreadable"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableSettingsKind,
    ::testing::Values(
        UnreadableCase { "NotUtf8",
            [](const std::string& path, const std::string& text) -> std::optional<std::string> {
                std::ofstream(path, std::ios::binary) << text << "city=\xff\xfe\n";
                return text + "city=\xff\xfe\n";
            },
            false },
        UnreadableCase { "NoPermissionToRead",
            [](const std::string& path, const std::string& text) -> std::optional<std::string> {
                std::ofstream(path, std::ios::binary) << text;
                fs::permissions(path, fs::perms::none);
                return text;
            },
            true },
        UnreadableCase { "OverOneMebibyte",
            [](const std::string& path, const std::string& text) -> std::optional<std::string> {
                const std::string whole = text + "# " + std::string(SETTINGS_MAX_BYTES, 'x') + "\n";
                std::ofstream(path, std::ios::binary) << whole;
                return whole;
            },
            false },
        UnreadableCase { "AFolder",
            [](const std::string& path, const std::string&) -> std::optional<std::string> {
                fs::create_directory(path);
                return std::nullopt;
            },
            false }),
    [](const ::testing::TestParamInfo<UnreadableCase>& c) { return std::string(c.param.name); });

// A copy the updater started runs the version it was started for, also on a
// settings file that cannot be read beside a previous version: when the moves
// of a rollback failed and left 1.2.5 in place, its restart does not go round
// again.
TEST_F(UnreadableSettings, ACopyTheUpdaterStartedIsNotPutBackAgain)
{
    testing::BundleSpec trial;
    trial.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    put_on_trial(trial, 1, written_settings());
    const std::string arguments[] = { fmt::format("--updated-from=1.2.4:{}", ::getpid()), "--update-failed=1.2.5",
        "--update-set-aside=1.2.5" };
    for (const std::string& argument : arguments) {
        fs::remove(data_dir() + "/settings.txt.unreadable");
        make_settings_unreadable(1);
        const size_t starts = count_logged("] start v1.2.5 ");
        pid_t copy = spawn({ executable, "--headless", argument, "--quit-after=2" });
        EXPECT_EQ(wait_exit(copy, 60s), 0) << argument << "\n" << log_text();
        end_copies();
        EXPECT_GT(count_logged("] start v1.2.5 "), starts) << argument << "\n" << log_text();
        EXPECT_EQ(version_at(bundle), "1.2.5") << argument;
        EXPECT_EQ(version_at(bundle_sibling_path(bundle, "old")), "1.2.4") << argument;
        EXPECT_TRUE(read_whole_file(launcher()) == read_whole_file(TOVRIN_UPDATE_COPY_1_2_4)) << argument << ": the launcher is not 1.2.4";
    }
    EXPECT_FALSE(logged("can't be kept")) << log_text();
}

// A new version that quits cleanly has proved itself, as one that ran two
// minutes has: the previous version beside it goes with the guard, and a
// settings file that later cannot be read sets nothing aside, whether the
// bundle is started itself or from the menu. It quits at its "--quit-after"
// time or when it is told to end.
class CleanQuitOfANewVersion : public UnreadableSettings, public ::testing::WithParamInterface<bool> { };

TEST_P(CleanQuitOfANewVersion, RemovesThePreviousVersionAndIsNotSetAsideOnAnUnreadableSettingsFile)
{
    const bool told_to_end = GetParam();
    testing::BundleSpec trial;
    trial.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    put_on_trial(trial, 0, written_settings());
    if (told_to_end) {
        pid_t copy = spawn({ launcher(), "--headless" });
        ASSERT_TRUE(poll_until([&] { return logged("] start v1.2.5 "); }, 90s)) << log_text();
        ASSERT_EQ(::kill(copy, SIGTERM), 0);
        EXPECT_EQ(wait_exit(copy, 60s), 0) << log_text();
    } else {
        EXPECT_EQ(start_through_launcher(), 0) << log_text();
    }
    EXPECT_TRUE(logged("update: clean exit, rollback guard cleared")) << log_text();
    EXPECT_FALSE(fs::exists(bundle_sibling_path(bundle, "old")));
    EXPECT_EQ(user_lines(), written_settings());
    EXPECT_EQ(settings_text().find("update_pending=1"), std::string::npos) << settings_text();

    unreadable_text = settings_text() + "city=\xff\xfe\n";
    write_settings_text(unreadable_text);
    for (const std::string& program : { executable, launcher() }) {
        const size_t runs = count_logged("] start v1.2.5 ");
        pid_t copy = spawn({ program, "--headless", "--quit-after=2" });
        EXPECT_EQ(wait_exit(copy, 90s), 0) << program << "\n" << log_text();
        end_copies();
        EXPECT_GT(count_logged("] start v1.2.5 "), runs) << program << "\n" << log_text();
        EXPECT_EQ(version_at(bundle), "1.2.5") << program;
    }
    EXPECT_FALSE(logged("can't be kept")) << log_text();
    EXPECT_FALSE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_TRUE(settings_kept());
}

INSTANTIATE_TEST_SUITE_P(Ways, CleanQuitOfANewVersion, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& told) { return std::string(told.param ? "ToldToEnd" : "AtItsQuitAfterTime"); });

// A 1.2.5 that cannot start, started from the menu: the launcher puts 1.2.4
// back at once and says why; 1.2.4 does not install 1.2.5 again, and its
// archive is gone, so a later check offers it anew.
TEST_F(UnreadableSettings, AVersionThatCannotStartIsPutBackAtOnceByTheMenusLauncher)
{
    testing::BundleSpec trial;
    trial.executable_text = "#!/bin/sh\nexit 3\n";
    make_release(trial);
    stage_release();
    put_on_trial(trial, 1, written_settings());
    make_settings_unreadable(1);

    pid_t copy = spawn({ launcher(), "--headless", "--quit-after=10" });
    EXPECT_EQ(wait_exit(copy, 90s), 0) << log_text();
    EXPECT_TRUE(logged("update: " + data_dir() + "/settings.txt can't be read, so a trial of 1.2.5 can't be kept; back to 1.2.4"))
        << log_text();
    EXPECT_TRUE(logged("] start v1.2.4 ")) << log_text();
    EXPECT_TRUE(logged("] quit-after reached")) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_FALSE(fs::exists(data_dir() + "/update/1.2.5.zip"));
    EXPECT_FALSE(logged("update: installing")) << log_text();
    EXPECT_FALSE(logged("did not start")) << log_text();
    EXPECT_TRUE(settings_kept()) << settings_text();
}

// A new version that starts but crashes at every start (killed here before
// it has run two minutes or quit): the start the install makes and the first
// two from the menu run it, three starts counted, and the third from the menu
// puts the previous version back and runs it. In Applications, and through a
// link there to a bundle elsewhere.
class CrashingNewVersion : public LauncherStart, public ::testing::WithParamInterface<bool> { };

TEST_P(CrashingNewVersion, RunsAtTheFirstTwoStartsFromTheMenuAndTheThirdPutsThePreviousVersionBack)
{
    const bool linked = GetParam();
    const fs::path applications = home / "Applications";
    testing::BundleSpec installed;
    installed.version = "1.2.4";
    installed.executable_source = TOVRIN_UPDATE_COPY_1_2_4;
    installed.resources_source = (fs::path(TOVRIN_SOURCE_DIR) / "assets").string();
    fs::create_directories(applications);
    if (linked) {
        // The fixture's paths are the target's, as the running bundle sees its own.
        const fs::path target = home / "elsewhere";
        bundle = testing::make_signed_bundle(target.string(), installed);
        executable = bundle + "/Contents/MacOS/Tovrin";
        fs::create_directory_symlink(bundle, applications / "Tovrin.app");
    } else {
        testing::make_signed_bundle(applications.string(), installed);
    }
    const std::string menu_launcher = (applications / ".Tovrin.app.launch").string();
    fs::copy_file(TOVRIN_UPDATE_COPY_1_2_4, menu_launcher);
    fs::permissions(menu_launcher, fs::perms(0755));
    write_settings_text(written_settings());
    testing::BundleSpec release;
    release.executable_source = TOVRIN_UPDATE_COPY_1_2_5;
    make_release(release);
    stage_release();

    // The start from the menu that installs 1.2.5 hands over to it; it crashes.
    pid_t installer = spawn({ menu_launcher, "--headless" });
    EXPECT_EQ(wait_exit(installer, 90s), 0) << log_text();
    ASSERT_TRUE(logged("update: 1.2.4 -> 1.2.5 ok")) << log_text();
    ASSERT_TRUE(poll_until([&] { return logged("] start v1.2.5 "); }, 60s)) << log_text();
    end_copies();

    // Each start from the menu: the version that came up, which then crashes.
    const auto start_and_crash = [&]() -> std::string {
        constexpr std::string_view START = "] start v";
        const size_t before = count_logged(START);
        pid_t copy = spawn({ menu_launcher, "--headless" });
        const bool came_up = poll_until([&] { return count_logged(START) > before; }, 90s);
        end_copies();
        wait_exit(copy, 30s);
        if (!came_up)
            return "nothing";
        const std::string text = log_text();
        const size_t at = text.rfind(START) + START.size();
        return text.substr(at, text.find(' ', at) - at);
    };
    for (int start = 1; start <= 3; ++start)
        EXPECT_EQ(start_and_crash(), start < 3 ? "1.2.5" : "1.2.4") << "start " << start << " from the menu\n" << log_text();
    EXPECT_TRUE(logged("update: start 3 of 1.2.5 since the update")) << log_text();
    EXPECT_FALSE(logged("update: start 4 of 1.2.5")) << log_text();
    EXPECT_EQ(count_logged("update: 1.2.5 did not start, back to 1.2.4"), 1u) << log_text();
    EXPECT_EQ(count_logged("] start v1.2.5 "), 3u) << log_text();
    EXPECT_EQ(version_at(bundle), "1.2.4");
    EXPECT_NE(settings_text().find("update_failed=1.2.5"), std::string::npos) << settings_text();
    EXPECT_EQ(user_lines(), written_settings());
}

INSTANTIATE_TEST_SUITE_P(Places, CrashingNewVersion, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& linked) { return std::string(linked.param ? "LinkedBundle" : "InApplications"); });

}
}
