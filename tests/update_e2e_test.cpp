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
#include "base/text.h"
#include "tests/https_server/https_test_server.h"
#include "update/feed.h"
#include "update/install.h"
#include "update/tests/bundle_signer.h"
#include "update/tests/feed_signer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <spawn.h>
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
            ::kill(pid, SIGKILL);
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
    size_t count_logged(std::string_view line) const
    {
        std::string text = log_text();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
    // Ends every copy that runs one of this test's bundles.
    void end_copies()
    {
        for (const std::string& path : { executable, bundle_sibling_path(bundle, "old") + "/Contents/MacOS/Tovrin",
                 bundle_sibling_path(bundle, "bad") + "/Contents/MacOS/Tovrin", bundle_sibling_path(bundle, "launch") })
            kill_processes_running(path);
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
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            if (!given(text) && !text.starts_with("HOME=") && !text.starts_with("DISPLAY=") && !text.starts_with("TOVRIN_TEST_SERVER=")
                && !text.starts_with("CURL_CA_BUNDLE=") && !text.starts_with("https_proxy=") && !text.starts_with("HTTPS_PROXY="))
                entries.emplace_back(text);
        }
        entries.push_back("HOME=" + home.string());
        for (const std::string& entry : server.environment())
            entries.push_back(entry);
        for (const std::string& entry : extra)
            entries.push_back(entry);
        return entries;
    }

    pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment = {})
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
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, arguments.data(), env_pointers.data()), 0);
        started.push_back(pid);
        return pid;
    }

    void run(const std::vector<std::string>& argv, bool must_succeed)
    {
        pid_t pid = spawn(argv);
        int status = 0;
        ::waitpid(pid, &status, 0);
        started.pop_back();
        if (must_succeed) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
        }
    }

    // Waits for a started copy to end; its exit status, or -1 after the time-out.
    int wait_exit(pid_t pid, std::chrono::seconds timeout)
    {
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
    ::kill(first, SIGKILL);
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
    ::kill(copy, SIGKILL);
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
    ::kill(copy, SIGKILL);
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
    ::kill(copy, SIGKILL);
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
    testing::BundleSpec previous;
    previous.version = "1.2.4";
    previous.executable_source = TOVRIN_UPDATE_COPY_1_2_4;
    testing::make_signed_bundle((home / "previous").string(), previous);
    fs::rename(home / "previous/Tovrin.app", bundle_sibling_path(bundle, "old"));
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

// An autostart entry written by a copy from before the launcher starts the
// bundle's executable itself; the first start points it at the launcher.
TEST_F(SelfUpdate, AnAutostartEntryThatStartsTheBundleItselfIsPointedAtTheLauncher)
{
    install_bundle("1.2.4", TOVRIN_UPDATE_COPY_1_2_4);
    const std::string config = (home / "config").string();
    const std::string entry = config + "/autostart/tovrin.desktop";
    fs::create_directories(config + "/autostart");
    const auto entry_text = [](const std::string& program) {
        return "[Desktop Entry]\nType=Application\nName=Tovrin\nExec=\"" + program + "\"\nX-GNOME-Autostart-enabled=true\n";
    };
    std::ofstream(entry) << entry_text(executable);

    pid_t first = spawn({ executable, "--headless", "--quit-after=2" }, { "XDG_CONFIG_HOME=" + config });
    EXPECT_EQ(wait_exit(first, 60s), 0) << log_text();
    const std::string launcher = bundle_sibling_path(bundle, "launch");
    EXPECT_TRUE(fs::exists(launcher));
    EXPECT_EQ(read_whole_file(entry), entry_text(launcher));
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
    const auto user_lines = [&] {
        std::string kept = "\n";
        const std::string text = settings_text();
        for (std::string_view line : split_text(text, '\n'))
            if (!line.starts_with("update_pending=") && !line.starts_with("update_failed="))
                kept += std::string(line) + "\n";
        return kept;
    };
    const auto folder_files = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(data_dir()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::string settings_before = user_lines();
    const std::set<std::string> files_before = folder_files();
    ASSERT_NE(settings_before.find("\ncity=Oslo\n"), std::string::npos) << settings_before;

    const auto previous_kept = [&] {
        std::vector<std::string> places { bundle, bundle_sibling_path(bundle, "old") };
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(bundle_sibling_path(bundle, "new"), error))
            places.push_back(entry.path().string());
        return std::any_of(places.begin(), places.end(), [&](const std::string& place) { return version_at(place) == "1.2.4"; });
    };

    // Under AddressSanitizer the preloaded library comes before its runtime;
    // the sanitizer's other options stay as the test run set them.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> environment { std::string("LD_PRELOAD=") + TOVRIN_UPDATE_KILL_AT_STEP,
        "ASAN_OPTIONS=" + std::string(asan_options && *asan_options ? std::string(asan_options) + ":" : "")
            + "verify_asan_link_order=0" };
    if (step != "handshake")
        environment.push_back("TOVRIN_TEST_KILL_AT=" + std::string(step));
    pid_t installer = spawn({ launcher, "--headless" }, environment);
    if (step == "handshake") {
        ASSERT_TRUE(poll_until([&] {
            return logged("update: installing 1.2.5 (launch)") && fs::exists(bundle_sibling_path(bundle, "old"))
                && version_at(bundle) == "1.2.5";
        }, 60s)) << log_text();
        std::this_thread::sleep_for(1s);
        ::kill(installer, SIGKILL);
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
    const std::string settings_after = user_lines();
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

}
}
