// Runs the tovrin executable itself on the scripted headless desktop.

#include "app/show_requests.h"
#include "base/file_io.h"
#include "base/paths.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovrin {
namespace {

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Lets a copy the test stopped run again when the test ends, however it ends.
struct ContinuedAtEnd {
    pid_t pid;
    ~ContinuedAtEnd() { ::kill(pid, SIGCONT); }
};

class ExecutableTest : public ::testing::Test {
protected:
    // Starts tovrin with `arguments` in the temporary home, without a display
    // unless `environment` names one; its standard error goes to a file,
    // `error_file` or else the one stderr_text reads.
    pid_t start_tovrin(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment = {},
        const std::string& error_file = {})
    {
        std::vector<std::string> environment { "HOME=" + home_folder, "PATH=/usr/bin:/bin" };
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string error_path = error_file.empty() ? stderr_path() : error_file;
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        int spawned = ::posix_spawn(&pid, TOVRIN_EXECUTABLE, &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        running.push_back(pid);
        return pid;
    }

    // Its exit status, or -1 when it did not exit normally (a signal ended it).
    int wait_tovrin(pid_t pid)
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        std::erase(running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A test that failed half-way leaves no copy running.
    void TearDown() override
    {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    int run_tovrin(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        return wait_tovrin(start_tovrin(arguments, environment));
    }

    // Its exit status when it ended within `seconds` of its start (-1 when a
    // signal ended it); none when it still ran then (TearDown ends it).
    std::optional<int> run_tovrin_within(const std::vector<std::string>& arguments, double seconds)
    {
        return wait_tovrin_within(start_tovrin(arguments), seconds);
    }

    // Its exit status when it ends within `seconds` (-1 when a signal ended
    // it); none when it still runs then.
    std::optional<int> wait_tovrin_within(pid_t pid, double seconds)
    {
        if (pid <= 0)
            return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (true) {
            pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                std::erase(running, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (ended < 0 && errno != EINTR)
                return -1;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            ::usleep(20'000);
        }
    }

    // Whether the program `pid` has ended within `seconds`: it has exited, or
    // its main thread has and the kernel is still taking the process down
    // (closing an inotify descriptor whose folder was removed waits for the
    // kernel's own clean-up, which takes seconds on a busy machine). It is
    // not reaped.
    bool program_ended_within(pid_t pid, double seconds) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            siginfo_t info {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                return true;
            std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat_file, line);
            size_t name_end = line.rfind(')');
            if (name_end != std::string::npos && line.compare(name_end, 3, ") Z") == 0)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::usleep(20'000);
        }
    }

    std::string data_folder() const { return join_path(home_folder, "Library/Application Support/Tovrin"); }
    std::string socket_path() const { return join_path(data_folder(), "tovrin.socket"); }
    std::string lock_path() const { return join_path(data_folder(), "tovrin.lock"); }

    // Whether some process holds the lock on the file now at the lock's path.
    bool lock_file_held() const
    {
        int fd = ::open(lock_path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

    // As a running copy that shows its settings would, answers the first
    // request that comes to `listener` from the start `pid`, unless the
    // start ends before it came; the request and the start's exit status
    // (-2 when it neither asked nor ended within 30 s).
    std::pair<std::string, int> answer_until_it_ends(int listener, pid_t pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string request;
        std::optional<int> ended;
        while (request.empty() && !ended) {
            if (std::chrono::steady_clock::now() >= deadline)
                return { request, -2 };
            int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                ended = wait_tovrin_within(pid, 0.01);
                continue;
            }
            char buffer[64];
            for (ssize_t got; (got = ::recv(peer, buffer, sizeof buffer, 0)) > 0;)
                request.append(buffer, static_cast<size_t>(got));
            ::send(peer, "shown\n", 6, MSG_NOSIGNAL);
            ::close(peer);
        }
        return { request, ended ? *ended : wait_tovrin(pid) };
    }

    // Polls for up to `seconds` until a socket stands at the socket's path.
    bool wait_for_socket(double seconds) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            struct stat info {};
            if (::lstat(socket_path().c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::usleep(5'000);
        }
    }

    // Starts a copy with the settings already welcomed and waits until it snows.
    pid_t start_running_copy()
    {
        if (!create_dir_all(data_folder(), 0700))
            return -1;
        std::ofstream(join_path(data_folder(), "settings.txt")) << "welcomed=1\n";
        pid_t pid = start_tovrin({ "--headless", "--cpu" });
        if (pid > 0 && !wait_for_log("] first 5s: "))
            return -1;
        return pid;
    }

    // What the last run wrote to standard error; the program itself writes
    // only under the home's Library folder.
    std::string stderr_path() const { return home.path() + "/stderr.txt"; }
    std::string stderr_text() const
    {
        std::ifstream file(stderr_path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    bool logged(const std::string& line) const { return log_text().find(line) != std::string::npos; }

    // Polls the log for `line` for up to `seconds`.
    bool wait_for_log(const std::string& line, int seconds = 30) const
    {
        for (int look = 0; look < seconds * 20; ++look) {
            if (logged(line))
                return true;
            ::usleep(50'000);
        }
        return false;
    }

    // Polls the log for up to `seconds` until `line` is in it `count` times.
    bool wait_for_count(const std::string& line, size_t count, int seconds = 30) const
    {
        for (int look = 0; look < seconds * 20; ++look) {
            if (count_of(log_text(), line) >= count)
                return true;
            ::usleep(50'000);
        }
        return false;
    }

    // Polls the log for the line a second start writes at its first try
    // again (nothing listened on the socket), until the start `pid` ends.
    bool wait_for_try_again(pid_t pid)
    {
        const std::string tried_again = "] nothing listens on tovrin.socket in " + data_folder() + " yet; trying again for up to ";
        for (;;) {
            if (logged(tried_again))
                return true;
            if (wait_tovrin_within(pid, 0.02))
                return false;
        }
    }

    std::string log_text() const
    {
        std::ifstream file(join_path(home_folder, "Library/Logs/Tovrin/tovrin.log"));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TemporaryHome home;
    // The home folder the program is started with: the temporary home unless
    // a test picks a folder in it.
    std::string home_folder { home.path() };
    std::vector<pid_t> running;
};

constexpr const char* ALREADY_RUNNING = "another Tovrin is already running, exiting";
constexpr const char* NO_ANSWER = "another Tovrin is running but does not answer";
constexpr const char* SHOWN_SETTINGS = "] another start asked to show settings\n";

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
    EXPECT_EQ(run_tovrin({ "--headless", "--cpu", "--snapshot=" + path, "--snapshot-after=5", "--quit-after=8" }), 0);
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

// A lock held by something that listens on no socket: the second start
// cannot know that anything will show, and says so rather than that the copy
// runs.
TEST_F(ExecutableTest, ASecondStartThatNothingAnswersSaysSoAndEndsWithStatusOne)
{
    std::string folder = join_path(home.path(), "Library/Application Support/Tovrin");
    ASSERT_TRUE(create_dir_all(folder, 0700));
    int fd = ::open(join_path(folder, "tovrin.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run_tovrin({ "--headless", "--cpu", "--quit-after=1" }), 1);
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + NO_ANSWER + "\n");
    std::string log = log_text();
    EXPECT_EQ(count_of(log, std::string("] ") + NO_ANSWER + "\n"), 1u) << log;
    EXPECT_EQ(log.find(ALREADY_RUNNING), std::string::npos) << log;
    EXPECT_EQ(log.find("start v"), std::string::npos);
    ::close(fd);
}

// Without a display there is nothing to snow on: one line on standard error,
// status 1, and no lock, log or settings written (a first real start would
// otherwise find its intro already played).
TEST_F(ExecutableTest, WithoutADisplayItRefusesBeforeTakingOrWritingAnything)
{
    struct Case {
        const char* name;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        { "DISPLAY unset", {} },
        { "DISPLAY empty", { "DISPLAY=" } },
        // No X server listens on this number.
        { "DISPLAY unreachable", { "DISPLAY=:4093" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_tovrin({ "--cpu", "--quit-after=1" }, c.environment), 1);
        std::string told = stderr_text();
        EXPECT_TRUE(told.starts_with("tovrin: cannot open display")) << told;
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_FALSE(std::filesystem::exists(join_path(home.path(), "Library")));
    }
}

// A logout, `kill` or Ctrl-C quits as the menu does: the quit line, the
// rollback guard cleared, status 0.
TEST_F(ExecutableTest, QuitSignalsEndTheRunAsTheMenusQuitDoes)
{
    std::string folder = join_path(home.path(), "Library/Application Support/Tovrin");
    for (int number : { SIGTERM, SIGINT, SIGHUP }) {
        std::string name = sigabbrev_np(number);
        SCOPED_TRACE(name);
        remove_all_for_test(join_path(home.path(), "Library"));
        ASSERT_TRUE(create_dir_all(folder, 0700));
        // This copy (1.2.4) runs as a freshly installed update that still has to prove itself.
        std::ofstream(join_path(folder, "settings.txt")) << "welcomed=1\nupdate_pending=1.2.4|1.2.3|0\n";
        pid_t pid = start_tovrin({ "--headless", "--cpu" });
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_for_log("] first 5s: ")) << log_text();
        ASSERT_EQ(::kill(pid, number), 0);
        EXPECT_EQ(wait_tovrin(pid), 0);
        std::string log = log_text();
        EXPECT_NE(log.find("] SIG" + name + " received\n"), std::string::npos) << log;
        EXPECT_NE(log.find("] quit\n"), std::string::npos) << log;
        EXPECT_NE(log.find("] update: clean exit, rollback guard cleared\n"), std::string::npos) << log;
        std::ifstream settings(join_path(folder, "settings.txt"));
        std::stringstream text;
        text << settings.rdbuf();
        EXPECT_EQ(text.str().find("update_pending=1.2.4"), std::string::npos) << text.str();
    }
}

// A second start asks the running copy, over a socket only this user can
// reach, to show its settings (or the page "--show" names); anything else
// sent there is dropped.
TEST_F(ExecutableTest, ASecondStartAsksTheRunningCopyToShowItsSettings)
{
    std::string folder = join_path(home.path(), "Library/Application Support/Tovrin");
    ASSERT_TRUE(create_dir_all(folder, 0700));
    std::ofstream(join_path(folder, "settings.txt")) << "welcomed=1\n";
    pid_t first = start_tovrin({ "--headless", "--cpu" });
    ASSERT_GT(first, 0);
    ASSERT_TRUE(wait_for_log("] first 5s: ")) << log_text();

    std::string socket_path = join_path(folder, "tovrin.socket");
    struct stat info {};
    ASSERT_EQ(::stat(socket_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Requests that are not one well-formed line are ignored.
    for (std::string_view junk : { "show /etc/passwd\n", "open settings\n", "show settings", "show settings\nshow intro\n" }) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
        ::close(fd);
    }

    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        { { "--headless" }, "] another start asked to show settings\n" },
        { { "--headless", "--show=wizard:2" }, "] another start asked to show wizard:2\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run_tovrin(c.arguments), 0);
        EXPECT_NE(stderr_text().find("another Tovrin is already running, exiting"), std::string::npos) << stderr_text();
        EXPECT_TRUE(wait_for_log(c.line, 10)) << log_text();
    }
    std::string log = log_text();
    EXPECT_EQ(log.find("asked to show /etc"), std::string::npos) << log;
    EXPECT_EQ(log.find("asked to show intro"), std::string::npos) << log;
    // The junk that began like a good request did not count.
    EXPECT_EQ(log.find(cases[0].line), log.rfind(cases[0].line)) << log;

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
}

// The running copy's socket deleted under it (by hand or by a cleaner of
// temporary files): the copy makes it again, a second start reaches it then,
// and the new socket is the one removed at the quit. A start while it is gone
// either got its answer from the new socket or said that none came.
TEST_F(ExecutableTest, ASecondStartReachesTheCopyAgainOnceItsDeletedSocketIsMadeAgain)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    ASSERT_EQ(::unlink(socket_path().c_str()), 0);

    int status = run_tovrin({ "--headless" });
    if (status == 0) {
        EXPECT_NE(stderr_text().find(ALREADY_RUNNING), std::string::npos) << stderr_text();
        EXPECT_TRUE(wait_for_log(SHOWN_SETTINGS, 5)) << log_text();
    } else {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(stderr_text(), std::string("tovrin: ") + NO_ANSWER + "\n");
    }

    struct stat info {};
    for (int look = 0; look < 200 && ::lstat(socket_path().c_str(), &info) != 0; ++look)
        ::usleep(50'000);
    ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0) << "the socket was not made again\n" << log_text();
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(logged("] tovrin.socket in " + data_folder() + " was gone, made again\n")) << log_text();

    size_t shown = count_of(log_text(), SHOWN_SETTINGS);
    EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    // The answer comes once the page shows: the line is there already.
    EXPECT_EQ(count_of(log_text(), SHOWN_SETTINGS), shown + 1) << log_text();

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
    EXPECT_NE(::lstat(socket_path().c_str(), &info), 0) << "the socket made again was left behind";
}

// A second start right after the socket was deleted is answered: it tries
// again for its two seconds, and the running copy makes the socket again as
// soon as it is gone, not only at its next tick.
TEST_F(ExecutableTest, ASecondStartInTheGapWhileTheSocketIsMadeAgainIsAnswered)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        struct stat info {};
        ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0) << log_text();
        ASSERT_EQ(::unlink(socket_path().c_str()), 0);
        EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
        EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
        EXPECT_EQ(count_of(log_text(), SHOWN_SETTINGS), static_cast<size_t>(round)) << log_text();
    }
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
}

// Something put at the socket's path: a plain file or an empty folder is
// replaced by the socket, and that is logged once; a folder with a file in
// it is someone's, logged once and left, and second starts find no answer
// until it is gone.
TEST_F(ExecutableTest, WhatTakesTheSocketsPlaceIsReplacedOnlyWhenItHoldsNothing)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    const std::string prefix = "] tovrin.socket in " + data_folder();
    // Puts `path` where the socket is in one step, the socket at `path`'s name.
    const auto put_in_place = [&](const std::string& path) {
        return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, socket_path().c_str(), RENAME_EXCHANGE) == 0;
    };
    struct Case {
        const char* name;
        bool folder;
        bool with_file;
        std::string logged;
    };
    const Case cases[] = {
        { "a plain file", false, false, prefix + " was a file, replaced by the socket\n" },
        { "an empty folder", true, false, prefix + " was an empty folder, replaced by the socket\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string made = join_path(home.path(), "made");
        if (c.folder)
            ASSERT_TRUE(create_dir_all(made, 0700));
        else
            std::ofstream(made) << "x";
        ASSERT_TRUE(put_in_place(made)) << std::strerror(errno);
        ::unlink(made.c_str());
        EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
        EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
        struct stat info {};
        ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(count_of(log_text(), c.logged), 1u) << log_text();
    }

    const std::string folder = join_path(home.path(), "kept");
    const std::string kept_file = join_path(folder, "notes.txt");
    ASSERT_TRUE(create_dir_all(folder, 0700));
    std::ofstream(kept_file) << "mine";
    ASSERT_TRUE(put_in_place(folder)) << std::strerror(errno);
    ::unlink(folder.c_str());
    const std::string left = prefix + " is taken by a folder that is not empty; left as it is, so second starts can't reach this copy\n";
    ASSERT_TRUE(wait_for_log(left, 30)) << log_text();
    // The start waits its two seconds, over which the copy looks again and again.
    EXPECT_EQ(run_tovrin({ "--headless" }), 1) << stderr_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + NO_ANSWER + "\n");
    EXPECT_EQ(count_of(log_text(), left), 1u) << log_text();
    EXPECT_EQ(read_whole_file(join_path(socket_path(), "notes.txt")), "mine");

    // Once the folder is gone, the socket is made again.
    ASSERT_EQ(::unlink(join_path(socket_path(), "notes.txt").c_str()), 0);
    ASSERT_EQ(::rmdir(socket_path().c_str()), 0);
    EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
    struct stat info {};
    EXPECT_NE(::lstat(socket_path().c_str(), &info), 0) << "the socket was left behind";
}

// A home folder whose socket path is longer than a socket address holds.
TEST_F(ExecutableTest, ALongHomeFolderStillTakesSecondStarts)
{
    home_folder = join_path(home.path(), std::string(90, 'h'));
    ASSERT_GT(socket_path().size(), sizeof(sockaddr_un::sun_path));
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    struct stat info {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0) << log_text();
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    EXPECT_EQ(count_of(log_text(), SHOWN_SETTINGS), 1u) << log_text();

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
    EXPECT_NE(::lstat(socket_path().c_str(), &info), 0) << "the socket was left behind";
    EXPECT_FALSE(logged("can't listen")) << log_text();
}

// A stopped copy takes connections only into its queue and answers none:
// a second start gives up within its two seconds, also once the queue is
// full, and says that the copy does not answer.
TEST_F(ExecutableTest, ASecondStartBesideAStoppedCopyEndsSoonWithStatusOne)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    const ContinuedAtEnd continued { first };

    // How long a start that finds no socket at all takes to start and end on
    // this machine now, beside the time it waits for a socket to listen: the
    // time limit below is the two seconds of waiting for an answer and a
    // second more on top of that, never a measure of speed.
    std::string aside = socket_path() + ".aside";
    ASSERT_EQ(::rename(socket_path().c_str(), aside.c_str()), 0);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_tovrin_within({ "--headless" }, 60.0), std::optional<int>(1)) << stderr_text();
    double start_and_end = std::max(0.0,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - LISTEN_WAIT_SECONDS);
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + NO_ANSWER + "\n");
    ASSERT_EQ(::rename(aside.c_str(), socket_path().c_str()), 0);

    // The queue still has room; then it is filled by connections that send nothing.
    std::vector<int> fillers;
    for (const char* queue : { "with room", "full" }) {
        SCOPED_TRACE(queue);
        if (fillers.empty() && std::string_view(queue) == "full") {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socket_path().data(), socket_path().size());
            bool full = false;
            for (int tries = 0; tries < 64 && !full; ++tries) {
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                ASSERT_GE(fd, 0);
                fillers.push_back(fd);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                    ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
                    full = true;
                }
            }
            ASSERT_TRUE(full) << "the stopped copy's queue did not fill";
        }
        // Its two seconds of waiting for an answer, a second more, and the
        // program's own start and end (twice over: the machine's load changes
        // from one run to the next).
        EXPECT_EQ(run_tovrin_within({ "--headless" }, 3.0 + 2 * start_and_end), std::optional<int>(1)) << stderr_text();
        EXPECT_EQ(stderr_text(), std::string("tovrin: ") + NO_ANSWER + "\n");
    }
    for (int fd : fillers)
        ::close(fd);

    ASSERT_EQ(::kill(first, SIGCONT), 0);
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
}

// A socket of the test's own at `path`, listening; -1 when it cannot be made.
int listen_at(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs `program` with `arguments` to its end; its exit status, or -1.
int run_program(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all { program };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Second starts that come together, as a double click makes them, are each
// answered: the running copy reads several at once instead of dropping the
// one it was reading when the next came.
TEST_F(ExecutableTest, SecondStartsAtTheSameInstantAreAllAnswered)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    size_t asked = 0;
    for (size_t together : { 2u, 3u }) {
        for (int round = 1; round <= 20; ++round) {
            SCOPED_TRACE(std::to_string(together) + " together, round " + std::to_string(round));
            std::vector<std::pair<pid_t, std::string>> starts;
            for (size_t start = 0; start < together; ++start) {
                std::string told = join_path(home.path(), "stderr-" + std::to_string(start) + ".txt");
                starts.emplace_back(start_tovrin({ "--headless" }, {}, told), told);
            }
            for (const auto& [pid, told] : starts) {
                EXPECT_EQ(wait_tovrin(pid), 0) << read_whole_file(told).value_or("") << log_text();
                EXPECT_EQ(read_whole_file(told).value_or(""), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
            }
            asked += together;
            // Each answer comes once its page shows: every line is there already.
            ASSERT_EQ(count_of(log_text(), SHOWN_SETTINGS), asked) << log_text();
        }
    }
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
}

// A second start that gave up on a stopped copy is told that nothing
// showed; the copy, once it runs again, does not show the page for it later.
TEST_F(ExecutableTest, ARequestWhoseSenderHasGoneIsNotActedOn)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    const ContinuedAtEnd continued { first };
    EXPECT_EQ(run_tovrin({ "--headless" }), 1) << stderr_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + NO_ANSWER + "\n");
    ASSERT_EQ(::kill(first, SIGCONT), 0);

    // The copy takes its queue in order, so the request that gave up has been
    // read by the time the next start is answered.
    EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    std::string log = log_text();
    EXPECT_EQ(count_of(log, SHOWN_SETTINGS), 1u) << log;
    EXPECT_EQ(count_of(log, "] a second start that asked to show settings had gone; nothing shown for it\n"), 1u) << log;

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
}

// The settings folder or only the lock file deleted under a running copy:
// the copy makes them again and locks the new file, so the next start is a
// second start that it answers, and it stays the only copy.
TEST_F(ExecutableTest, TheLockFileOrTheSettingsFolderDeletedUnderARunningCopyIsMadeAgain)
{
    struct Case {
        const char* name;
        std::vector<std::string> remove;
    };
    const Case cases[] = {
        { "rm -rf of the settings folder", { "-rf", data_folder() } },
        { "only the lock file", { "-f", lock_path() } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_all_for_test(join_path(home.path(), "Library"));
        pid_t first = start_running_copy();
        ASSERT_GT(first, 0) << log_text();
        ASSERT_TRUE(lock_file_held());

        // The copy may well make its files again while rm is at work, which
        // then cannot remove the folder: its status is not the point.
        run_program("/bin/rm", c.remove);
        const std::string made_again = "] tovrin.lock in " + data_folder() + " was gone, made again\n";
        EXPECT_TRUE(wait_for_log(made_again, 10)) << log_text();
        EXPECT_TRUE(wait_for_socket(10)) << log_text();
        EXPECT_TRUE(lock_file_held());

        EXPECT_EQ(run_tovrin_within({ "--headless" }, 30), std::optional<int>(0)) << stderr_text() << log_text();
        EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
        EXPECT_EQ(count_of(log_text(), SHOWN_SETTINGS), 1u) << log_text();
        EXPECT_EQ(count_of(log_text(), "] start v"), 1u) << log_text();

        ASSERT_EQ(::kill(first, SIGTERM), 0);
        EXPECT_EQ(wait_tovrin(first), 0);
        struct stat left {};
        EXPECT_NE(::lstat(socket_path().c_str(), &left), 0) << "the socket made again was left behind";
    }
}

// A copy that was stopped while its settings folder went, and finds another
// copy running there with the lock and the socket when it goes on, leaves
// the folder to that copy and quits.
TEST_F(ExecutableTest, ACopyThatLostItsFolderToAnotherCopyQuits)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    const ContinuedAtEnd continued { first };
    ASSERT_EQ(run_program("/bin/rm", { "-rf", data_folder() }), 0);
    ASSERT_TRUE(create_dir_all(data_folder(), 0700));
    std::ofstream(join_path(data_folder(), "settings.txt")) << "welcomed=1\n";
    pid_t second = start_tovrin({ "--headless", "--cpu" }, {}, join_path(home.path(), "stderr-second.txt"));
    ASSERT_GT(second, 0);
    ASSERT_TRUE(wait_for_socket(30)) << log_text();
    ASSERT_TRUE(lock_file_held());

    ASSERT_EQ(::kill(first, SIGCONT), 0);
    EXPECT_TRUE(program_ended_within(first, 30)) << log_text();
    EXPECT_EQ(count_of(log_text(), "] another Tovrin now runs in " + data_folder() + " with the lock and the socket; this copy quits\n"), 1u)
        << log_text();
    // The copy that stays answers, through its own socket, which the copy
    // that quit left in place.
    EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    EXPECT_TRUE(lock_file_held());

    ASSERT_EQ(::kill(second, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(second), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
}

// The lock free, but a process of this user listens on the socket: a copy
// whose lock file went, which holds its former file until it has made a new
// one. A start steps back as a second start and asks it. A socket that
// nothing listens on (a crash left it) is replaced at once, and a copy the
// updater started takes the socket over from the copy that started it.
TEST_F(ExecutableTest, AStartThatTakesTheLockStepsBackOnlyForACopyListeningOnTheSocket)
{
    ASSERT_TRUE(create_dir_all(data_folder(), 0700));
    std::ofstream(join_path(data_folder(), "settings.txt")) << "welcomed=1\n";
    int stand_in = listen_at(socket_path());
    ASSERT_GE(stand_in, 0) << std::strerror(errno);
    auto [request, status] = answer_until_it_ends(stand_in, start_tovrin({ "--headless" }));
    EXPECT_EQ(request, "show settings\n");
    EXPECT_EQ(status, 0) << stderr_text() << log_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    EXPECT_FALSE(logged("] start v")) << log_text();
    EXPECT_FALSE(lock_file_held());

    struct Case {
        const char* name;
        // Whether the stand-in still listens when the copy starts.
        bool listening;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        { "a socket left by a crash", false, { "--headless", "--cpu" } },
        { "the updater's copy", true, { "--headless", "--cpu", "--updated-from=1.2.3:" + std::to_string(::getpid()) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_all_for_test(join_path(home.path(), "Library"));
        ASSERT_TRUE(create_dir_all(data_folder(), 0700));
        std::ofstream(join_path(data_folder(), "settings.txt")) << "welcomed=1\n";
        if (stand_in >= 0)
            ::close(stand_in);
        stand_in = listen_at(socket_path());
        ASSERT_GE(stand_in, 0) << std::strerror(errno);
        if (!c.listening) {
            ::close(stand_in);
            stand_in = -1;
        }
        pid_t copy = start_tovrin(c.arguments);
        ASSERT_TRUE(wait_for_log("] first 5s: ")) << log_text();
        EXPECT_TRUE(lock_file_held());
        EXPECT_FALSE(logged("can't listen")) << log_text();
        // The copy's own socket took the path: it answers, where the stand-in
        // would not.
        EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
        EXPECT_EQ(count_of(log_text(), SHOWN_SETTINGS), 1u) << log_text();
        ASSERT_EQ(::kill(copy, SIGTERM), 0);
        EXPECT_EQ(wait_tovrin(copy), 0);
    }
    if (stand_in >= 0)
        ::close(stand_in);
}

// A language restart: the new copy waits for the lock, however long, and
// runs once the copy before it has quit, which removed its socket before it
// let the lock go, so the new copy is no second start.
TEST_F(ExecutableTest, ACopyWaitingForTheLockRunsOnceTheCopyBeforeItHasQuit)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    pid_t next = start_tovrin({ "--wait-for-lock", "--headless", "--cpu" }, {}, join_path(home.path(), "stderr-next.txt"));
    ASSERT_GT(next, 0);
    EXPECT_FALSE(wait_tovrin_within(next, 1.0).has_value()) << "the new copy did not wait";
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
    // Its own start line follows the first copy's quit.
    const auto started_again = [this] { return count_of(log_text(), "] start v") == 2; };
    for (int look = 0; look < 600 && !started_again(); ++look)
        ::usleep(50'000);
    ASSERT_TRUE(started_again()) << log_text();
    EXPECT_TRUE(wait_for_socket(30)) << log_text();
    EXPECT_TRUE(lock_file_held());
    EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    EXPECT_EQ(count_of(log_text(), ALREADY_RUNNING), 1u) << log_text();
    ASSERT_EQ(::kill(next, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(next), 0);
}

// A symbolic link at the socket's path, even to a socket of this user, is
// never followed: the second start reaches nothing and says so.
TEST_F(ExecutableTest, ALinkAtTheSocketsPathIsNotFollowed)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    const std::string elsewhere = join_path(home.path(), "elsewhere.socket");
    int stand_in = listen_at(elsewhere);
    ASSERT_GE(stand_in, 0) << std::strerror(errno);
    const std::string link = join_path(home.path(), "link");
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    ASSERT_EQ(::rename(link.c_str(), socket_path().c_str()), 0);
    ASSERT_TRUE(wait_for_log("] tovrin.socket in " + data_folder() + " is taken by a symbolic link; left as it is", 30)) << log_text();

    EXPECT_EQ(run_tovrin({ "--headless" }), 1) << stderr_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + NO_ANSWER + "\n");
    int reached = ::accept4(stand_in, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    EXPECT_LT(reached, 0) << "the second start went through the link";
    if (reached >= 0)
        ::close(reached);
    ::close(stand_in);

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(first), 0);
}

// A second start that finds the lock held but no socket yet tries again
// until one is there: here a stand-in holds the lock and binds the socket
// only once the start has found it missing (the start logs its first try
// again), then answers.
TEST_F(ExecutableTest, ASecondStartTriesAgainUntilTheSocketIsThere)
{
    ASSERT_TRUE(create_dir_all(data_folder(), 0700));
    int lock = ::open(lock_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    pid_t second = start_tovrin({ "--headless" });
    ASSERT_GT(second, 0);
    ASSERT_TRUE(wait_for_try_again(second)) << "the start ended without trying again\n" << stderr_text() << log_text();
    int stand_in = listen_at(socket_path());
    ASSERT_GE(stand_in, 0) << std::strerror(errno);
    auto [request, status] = answer_until_it_ends(stand_in, second);
    EXPECT_EQ(request, "show settings\n");
    EXPECT_EQ(status, 0) << stderr_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    ::close(stand_in);
    ::close(lock);
}

// The descriptor `pid` holds `path` open at, duplicated into this process
// (the same open file, so the same lock); -1 when it cannot be had.
int duplicate_descriptor_of(pid_t pid, const std::string& path)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) != path || unreadable)
            continue;
        int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (process < 0)
            return -1;
        int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, process, std::stoi(entry.path().filename().string()), 0));
        ::close(process);
        return fd;
    }
    return -1;
}

// A start right after a crash: the killed copy's socket refuses at once, but
// the kernel may hold its lock a while longer as it ends the process (here
// the test holds the copy's own lock for a second after the kill). The start
// tries the lock again while nothing listens and runs once it is free.
TEST_F(ExecutableTest, AStartJustAfterACopyWasKilledRunsOnceTheLockIsFree)
{
    pid_t first = start_running_copy();
    ASSERT_GT(first, 0) << log_text();
    int held = duplicate_descriptor_of(first, lock_path());
    ASSERT_GE(held, 0) << std::strerror(errno);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_EQ(wait_tovrin(first), -1);
    pid_t next = start_tovrin({ "--headless", "--cpu" }, {}, join_path(home.path(), "stderr-next.txt"));
    ASSERT_GT(next, 0);
    // The start has found the socket refusing before the lock goes, a
    // second later.
    EXPECT_TRUE(wait_for_try_again(next)) << log_text();
    ::usleep(1'000'000);
    EXPECT_TRUE(lock_file_held()) << "the killed copy's lock was not held a second longer";
    ::close(held);

    const auto started_again = [this] { return count_of(log_text(), "] start v") == 2; };
    for (int look = 0; look < 600 && !started_again() && !wait_tovrin_within(next, 0.05); ++look) {
    }
    ASSERT_TRUE(started_again()) << read_whole_file(join_path(home.path(), "stderr-next.txt")).value_or("") << log_text();
    EXPECT_FALSE(logged(NO_ANSWER)) << log_text();
    EXPECT_TRUE(wait_for_count("] first 5s: ", 2)) << log_text();
    EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    EXPECT_EQ(count_of(log_text(), SHOWN_SETTINGS), 1u) << log_text();
    ASSERT_EQ(::kill(next, SIGTERM), 0);
    EXPECT_EQ(wait_tovrin(next), 0);
}

// Starts at the same instant with no copy running, as a double click makes
// them: one runs, every other is answered by it and says so (status 0), and
// at most one settings window is made for them all. The copy listens only
// once it serves, so the others wait for it while it starts.
TEST_F(ExecutableTest, StartsAtTheSameInstantWithNoCopyRunningGiveOneCopyAndTrueAnswers)
{
    const std::string window_made = "] ui: settings window #";
    for (size_t together : { 2u, 3u, 5u }) {
        for (int round = 1; round <= 20; ++round) {
            SCOPED_TRACE(std::to_string(together) + " together, round " + std::to_string(round));
            remove_all_for_test(join_path(home.path(), "Library"));
            ASSERT_TRUE(create_dir_all(data_folder(), 0700));
            std::ofstream(join_path(data_folder(), "settings.txt")) << "welcomed=1\n";
            std::vector<std::pair<pid_t, std::string>> starts;
            for (size_t start = 0; start < together; ++start) {
                std::string told = join_path(home.path(), "stderr-" + std::to_string(start) + ".txt");
                starts.emplace_back(start_tovrin({ "--headless", "--cpu" }, {}, told), told);
            }
            // All but the copy that runs end, each with its answer.
            std::vector<std::pair<pid_t, std::string>> left = starts;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (left.size() > 1 && std::chrono::steady_clock::now() < deadline) {
                for (auto start = left.begin(); start != left.end();) {
                    std::optional<int> status = wait_tovrin_within(start->first, 0.01);
                    if (!status) {
                        ++start;
                        continue;
                    }
                    const std::string told = read_whole_file(start->second).value_or("");
                    EXPECT_EQ(*status, 0) << told << log_text();
                    EXPECT_EQ(told, std::string("tovrin: ") + ALREADY_RUNNING + "\n") << log_text();
                    start = left.erase(start);
                }
            }
            ASSERT_EQ(left.size(), 1u) << log_text();
            EXPECT_TRUE(lock_file_held());
            const std::string log = log_text();
            EXPECT_EQ(count_of(log, "] start v"), 1u) << log;
            EXPECT_EQ(count_of(log, SHOWN_SETTINGS), together - 1) << log;
            // The line comes each time the window shows; its number tells the window.
            std::set<std::string> windows;
            for (size_t at = log.find(window_made); at != std::string::npos; at = log.find(window_made, at + 1))
                windows.insert(log.substr(at + window_made.size(), log.find('\n', at) - at - window_made.size()));
            EXPECT_LE(windows.size(), 1u) << log;
            EXPECT_EQ(log.find(NO_ANSWER), std::string::npos) << log;
            ASSERT_EQ(::kill(left.front().first, SIGTERM), 0);
            EXPECT_EQ(wait_tovrin(left.front().first), 0);
        }
    }
}

// A language restart while the lock file, or the whole settings folder, was
// deleted: the running copy makes it again and locks the new file, which the
// waiting copy waits for in its turn, so it runs once the copy before it has
// quit.
TEST_F(ExecutableTest, ACopyWaitingForTheLockRunsOnceTheCopyBeforeItHasQuitAlsoWhenTheLockFileWasDeleted)
{
    struct Case {
        const char* name;
        std::vector<std::string> remove;
    };
    const Case cases[] = {
        { "only the lock file", { "-f", lock_path() } },
        { "rm -rf of the settings folder", { "-rf", data_folder() } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove_all_for_test(join_path(home.path(), "Library"));
        pid_t first = start_running_copy();
        ASSERT_GT(first, 0) << log_text();
        const std::string told = join_path(home.path(), "stderr-next.txt");
        pid_t next = start_tovrin({ "--wait-for-lock", "--headless", "--cpu" }, {}, told);
        ASSERT_GT(next, 0);
        EXPECT_FALSE(wait_tovrin_within(next, 1.0).has_value()) << "the new copy did not wait";
        run_program("/bin/rm", c.remove);
        const std::string made_again = "] tovrin.lock in " + data_folder() + " was gone, made again\n";
        ASSERT_TRUE(wait_for_log(made_again, 30)) << log_text();
        // The settings went with the folder: the next copy starts welcomed
        // all the same, without the intro's windows.
        std::ofstream(join_path(data_folder(), "settings.txt")) << "welcomed=1\n";
        EXPECT_FALSE(wait_tovrin_within(next, 0.5).has_value()) << read_whole_file(told).value_or("") << log_text();
        ASSERT_EQ(::kill(first, SIGTERM), 0);
        EXPECT_EQ(wait_tovrin(first), 0);
        const auto started_again = [this] { return count_of(log_text(), "] start v") == 2; };
        for (int look = 0; look < 600 && !started_again() && !wait_tovrin_within(next, 0.05); ++look) {
        }
        ASSERT_TRUE(started_again()) << read_whole_file(told).value_or("") << log_text();
        EXPECT_TRUE(wait_for_count("] first 5s: ", 2)) << log_text();
        EXPECT_EQ(run_tovrin({ "--headless" }), 0) << stderr_text() << log_text();
        EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
        EXPECT_EQ(count_of(log_text(), ALREADY_RUNNING), 1u) << log_text();
        ASSERT_EQ(::kill(next, SIGTERM), 0);
        EXPECT_EQ(wait_tovrin(next), 0);
    }
}

// A copy waiting for the lock (a language restart) steps back as a second
// start does, and never runs later unasked, once another process than the
// copy it waited for holds the lock: here that copy (the test) still holds
// its file when a child of the test puts a file of its own, locked, in its
// place, as a start that took the lock file while it was gone would, and a
// stand-in answers on the socket.
TEST_F(ExecutableTest, ACopyWaitingForTheLockStepsBackWhenAnotherProcessHoldsIt)
{
    ASSERT_TRUE(create_dir_all(data_folder(), 0700));
    int lock = ::open(lock_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    pid_t next = start_tovrin({ "--wait-for-lock", "--headless", "--cpu" });
    ASSERT_GT(next, 0);
    EXPECT_FALSE(wait_tovrin_within(next, 1.0).has_value()) << "the new copy did not wait";
    // The child tells once its file is in place, and ends when the test
    // closes the pipe.
    int took[2] {};
    int release[2] {};
    ASSERT_EQ(::pipe2(took, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const std::string made = lock_path() + ".new";
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(lock);
        ::close(release[1]);
        int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        char byte = 1;
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(made.c_str(), lock_path().c_str()) != 0
            || ::write(took[1], &byte, 1) != 1)
            ::_exit(1);
        ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(took[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(took[0], &byte, 1), 1);
    int stand_in = listen_at(socket_path());
    ASSERT_GE(stand_in, 0) << std::strerror(errno);
    auto [request, status] = answer_until_it_ends(stand_in, next);
    EXPECT_EQ(request, "show settings\n");
    EXPECT_EQ(status, 0) << stderr_text() << log_text();
    EXPECT_EQ(stderr_text(), std::string("tovrin: ") + ALREADY_RUNNING + "\n");
    EXPECT_FALSE(logged("] start v")) << log_text();
    ::close(stand_in);
    ::close(lock);
    ::close(release[1]);
    ::close(took[0]);
    ::waitpid(other, nullptr, 0);
}

}
}
