#include "app/start.h"

#include "app/instance_lock.h"
#include "app/show_requests.h"
#include "app/tests/process_arguments.h"
#include "base/log.h"
#include "config/options.h"
#include "base/paths.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace tovrin {
namespace {

class StartTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        release_instance_lock();
        OPTS.set_for_test();
    }

    std::string log_text() const
    {
        std::ifstream file(log_file_path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // These runs use the scripted desktop: without "--headless" and a
    // display they would end before the lock.
    void use_headless_arguments()
    {
        static const char* const ARGV[] = { "tovrin", "--headless" };
        set_process_arguments(2, ARGV);
    }

    TemporaryHome home;
};

// Another process holds the lock and no copy listens: an ordinary second
// start says that nothing answers and fails once it has tried the socket and
// the lock for its wait; a copy the updater started asks nothing, waits for
// the lock, says so when the wait is over, and says the copy runs.
TEST_F(StartTest, SecondInstanceSaysWhetherTheRunningCopyAnswered)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string line;
        std::string waited;
    };
    const std::string waited = fmt::format("{} s", LISTEN_WAIT_SECONDS);
    const Case cases[] = {
        { { "tovrin", "--headless" }, 1, "another Tovrin is running but does not answer",
            "nothing listens on tovrin.socket in " + app_data_dir() + " yet; trying again for up to " + waited },
        { { "tovrin", "--headless", "--updated-from=1.2.3" }, 0, "another Tovrin is already running, exiting",
            "the lock in " + app_data_dir() + " is still held after " + waited },
    };
    ASSERT_EQ(take_instance_lock(app_data_dir()), InstanceLockOutcome::Taken);
    std::string lock_path = join_path(app_data_dir(), "tovrin.lock");
    // Another process holds it: a second open of the file stands for it.
    release_instance_lock();
    int other = ::open(lock_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        use_process_arguments(c.arguments);
        LogCapture log;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_app(), c.status);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovrin: " + c.line + "\n");
        EXPECT_EQ(log.lines(), (std::vector<std::string> { c.waited, c.line }));
    }
    ::close(other);
}

TEST_F(StartTest, UnusableLockFileEndsWithStatusOne)
{
    use_headless_arguments();
    // A folder where the lock file should be cannot be opened for writing, not even by root.
    std::filesystem::create_directories(join_path(app_data_dir(), "tovrin.lock"));
    LogCapture log;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_app(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tovrin: can't take the single-instance lock in " + app_data_dir()
            + ", exiting; see " + log_file_path() + "\n");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains_prefix("can't open lock file " + join_path(app_data_dir(), "tovrin.lock") + ": "));
}

TEST_F(StartTest, ASettingsFolderThatCannotBeMadeEndsWithALineOnStandardError)
{
    use_headless_arguments();
    // A file where the settings folder's parent should be: not even root can make the folder.
    std::filesystem::create_directories(join_path(home.path(), "Library"));
    std::ofstream(join_path(home.path(), "Library/Application Support")) << "in the way";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_app(), 1);
    std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "tovrin: can't take the single-instance lock in " + app_data_dir() + ", exiting; see "
            + log_file_path() + "\n");
}

TEST_F(StartTest, HeadlessRunWritesTheSnapshotAndQuitsAfterEightSeconds)
{
    std::string path = join_path(home.path(), "shot.png");
    std::vector<std::string> arguments { "tovrin", "--headless", "--cpu", "--snapshot=" + path, "--snapshot-after=5", "--quit-after=8" };
    EXPECT_EXIT(
        {
            use_process_arguments(arguments);
            std::exit(run_app() + 10);
        },
        ::testing::ExitedWithCode(0), "");

    std::string log = log_text();
    EXPECT_NE(log.find("] start v1.2.4 arch=x86_64 macos=\""), std::string::npos) << log;
    EXPECT_NE(log.find(" renderer=cpu (CpuRaster into double-buffered IOSurface layer contents) k=1 screens=[#0 frame=(0,0 1440x900) "), std::string::npos);
    EXPECT_NE(log.find(" opts=Opts { cpu: true, snapshot: Some(\"" + path + "\"), snapshot_after: 5.0,"), std::string::npos);
    EXPECT_NE(log.find("] first 5s: renderer=cpu frames="), std::string::npos);
    EXPECT_NE(log.find("] snapshot written: " + path + " and " + join_path(home.path(), "shot-overlay.png") + " (1440x900, "), std::string::npos);
    EXPECT_NE(log.find("] quit-after reached\n"), std::string::npos);
    EXPECT_EQ(log.find("metal init failed"), std::string::npos);

    auto composite = testing::decode_png(testing::read_file_bytes(path));
    auto snow = testing::decode_png(testing::read_file_bytes(join_path(home.path(), "shot-overlay.png")));
    ASSERT_TRUE(composite);
    ASSERT_TRUE(snow);
    EXPECT_EQ(composite->width, 1440u);
    EXPECT_EQ(snow->height, 900u);
    // Snow lies on both window tops (top edges at 220 and 420 points).
    for (auto [left, right, top] : { std::tuple { 120u, 680u, 220u }, std::tuple { 780u, 1300u, 420u } }) {
        int lying = 0;
        for (uint32_t x = left; x < right; ++x)
            for (uint32_t y = top - 4; y < top; ++y)
                lying += snow->rgba[(static_cast<size_t>(y) * 1440 + x) * 4 + 3] > 200 ? 1 : 0;
        EXPECT_GT(lying, 40) << "window top at " << top;
    }
    std::filesystem::copy_file(path, testing::test_output_dir() + "/headless-run-snapshot.png", std::filesystem::copy_options::overwrite_existing);
}

TEST_F(StartTest, AStoredTreeStandsOnTheGroundOfAHeadlessRun)
{
    std::filesystem::create_directories(app_data_dir());
    std::ofstream(join_path(app_data_dir(), "settings.txt")) << "welcomed=1\ntree=1\n";
    std::string path = join_path(home.path(), "tree.png");
    std::vector<std::string> arguments { "tovrin", "--headless", "--cpu", "--snapshot=" + path, "--snapshot-after=5", "--quit-after=6" };
    EXPECT_EXIT(
        {
            use_process_arguments(arguments);
            std::exit(run_app() + 10);
        },
        ::testing::ExitedWithCode(0), "");

    auto overlay = testing::decode_png(testing::read_file_bytes(join_path(home.path(), "tree-overlay.png")));
    ASSERT_TRUE(overlay);
    // Needles are opaque and green; snow and the empty overlay are neither.
    size_t needles = 0;
    for (size_t pixel = 0; pixel < overlay->rgba.size() / 4; ++pixel) {
        const uint8_t* rgba = &overlay->rgba[pixel * 4];
        needles += rgba[3] > 200 && rgba[1] > rgba[0] + 40 && rgba[1] > rgba[2] ? 1 : 0;
    }
    EXPECT_GT(needles, 2000u);
    std::filesystem::copy_file(path, testing::test_output_dir() + "/headless-run-tree.png", std::filesystem::copy_options::overwrite_existing);
}

}
}
