// Runs the tovrin executable itself on the scripted headless desktop.

#include "base/paths.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovrin {
namespace {

class ExecutableTest : public ::testing::Test {
protected:
    // Runs tovrin with `arguments` in the temporary home, without a display;
    // returns its exit status, or -1 when it did not exit normally.
    int run_tovrin(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> environment { "HOME=" + home.path(), "PATH=/usr/bin:/bin" };
        std::vector<char*> env;
        for (std::string& entry : environment)
            env.push_back(entry.data());
        env.push_back(nullptr);
        std::vector<std::string> all { TOVRIN_EXECUTABLE };
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, TOVRIN_EXECUTABLE, nullptr, nullptr, argv.data(), env.data()) != 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string log_text() const
    {
        std::ifstream file(join_path(home.path(), "Library/Logs/Tovrin/tovrin.log"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TemporaryHome home;
};

// Seconds since 1970 of a log line's "[2026-01-05 07:03:09.042Z]" stamp; none when it has none.
std::optional<int64_t> stamp_seconds(const std::string& line)
{
    std::tm parts {};
    int milliseconds = 0;
    if (std::sscanf(line.c_str(), "[%4d-%2d-%2d %2d:%2d:%2d.%3dZ]", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
            &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds) != 7)
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<int64_t>(::timegm(&parts));
}

TEST_F(ExecutableTest, SnapshotRunOnTheHeadlessDesktop)
{
    std::string path = join_path(home.path(), "shot.png");
    int64_t started = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(run_tovrin({ "--cpu", "--snapshot=" + path, "--snapshot-after=5", "--quit-after=8" }), 0);
    int64_t ended = static_cast<int64_t>(std::time(nullptr));
    std::string log = log_text();
    // The run's eight seconds are virtual, but every line carries the real time.
    std::istringstream lines(log);
    size_t stamped = 0;
    for (std::string line; std::getline(lines, line);) {
        std::optional<int64_t> stamp = stamp_seconds(line);
        if (!stamp)
            continue;
        ++stamped;
        EXPECT_GE(*stamp, started) << line;
        EXPECT_LE(*stamp, ended) << line;
    }
    EXPECT_GE(stamped, 5u);
    EXPECT_NE(log.find("] start v1.2.4 arch=x86_64 "), std::string::npos) << log;
    EXPECT_NE(log.find(" opts=Opts { cpu: true, snapshot: Some("), std::string::npos);
    EXPECT_NE(log.find("] first 5s: renderer=cpu "), std::string::npos);
    EXPECT_NE(log.find("] snapshot written: " + path + " and "), std::string::npos);
    EXPECT_NE(log.find("] quit-after reached"), std::string::npos);
    auto composite = testing::decode_png(testing::read_file_bytes(path));
    auto snow = testing::decode_png(testing::read_file_bytes(join_path(home.path(), "shot-overlay.png")));
    ASSERT_TRUE(composite);
    ASSERT_TRUE(snow);
    EXPECT_EQ(composite->width, snow->width);
    EXPECT_EQ(composite->height, snow->height);
}

TEST_F(ExecutableTest, SecondInstanceExitsWithStatusZero)
{
    std::string folder = join_path(home.path(), "Library/Application Support/Tovrin");
    ASSERT_TRUE(create_dir_all(folder, 0700));
    int fd = ::open(join_path(folder, "tovrin.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run_tovrin({ "--cpu", "--quit-after=1" }), 0);
    std::string log = log_text();
    EXPECT_NE(log.find("] another Tovrin is already running, exiting\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("start v"), std::string::npos);
    ::close(fd);
}

}
}
