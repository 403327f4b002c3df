// The self-update end to end, without a display: a 1.2.4 bundle in a
// temporary home finds 1.2.5 in a signed feed on the loopback HTTPS server,
// downloads, checks and stages it with the real curl and unzip, installs it
// at its next start and hands over to the new copy; and a 1.2.5 that quits
// right after it started is rolled back to 1.2.4.

#include "base/file_io.h"
#include "tests/https_server/https_test_server.h"
#include "update/feed.h"
#include "update/install.h"
#include "update/tests/bundle_signer.h"
#include "update/tests/feed_signer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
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
        fs::path source = home / "release";
        fs::remove_all(source);
        testing::make_signed_bundle(source.string(), spec);
        std::string archive = (home / "1.2.5.zip").string();
        fs::remove(archive);
        run({ "/usr/bin/bsdtar", "-a", "-c", "-f", archive, "-C", source.string(), "." }, true);
        zip_bytes = read_whole_file(archive).value();
        std::string payload = fmt::format(R"({{"schema":1,"release":{{"version":"1.2.5","notes":{{"en":"Deeper snow"}},)"
                                          R"("platforms":{{"linux":{{"url":"https://updates.tovrin.app/tovrin-1.2.5.tar","sha256":"{}","size":1,)"
                                          R"("zip":{{"url":"https://updates.tovrin.app/1.2.5.zip","sha256":"{}","size":{}}}}}}}}}}})",
            std::string(64, '0'), sha256_hex(zip_bytes), zip_bytes.size());
        feed = test::signed_feed(payload, { test::test_key(feed_seed) });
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
        std::vector<std::string> entries;
        for (char** entry = environ; *entry; ++entry) {
            std::string_view text(*entry);
            if (!text.starts_with("HOME=") && !text.starts_with("DISPLAY=") && !text.starts_with("TOVRIN_TEST_SERVER=")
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

}
}
