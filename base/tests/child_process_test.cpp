#include "base/child_process.h"

#include "base/file_io.h"
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovrin {
namespace {

// Stand-in programs are small sh scripts the test writes and runs by path.
class ChildProcess : public ::testing::Test {
protected:
    std::string stand_in(const std::string& name, const std::string& body)
    {
        return plain_file(name, "#!/bin/sh\n" + body + "\n", 0755);
    }

    std::string plain_file(const std::string& name, const std::string& content, mode_t mode)
    {
        std::string path = folder.path() + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(write_all(fd, content));
        ::close(fd);
        return path;
    }

    TemporaryHome folder;
};

using Seconds = std::chrono::duration<double>;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ChildProcess, ReportsExitStatusSignalAndBothOutputStreams)
{
    struct Case {
        const char* body;
        int exit_status;
        int signal;
        const char* output;
        bool succeeded;
        const char* error;
    };
    const Case cases[] = {
        { "echo out; echo err >&2; echo more", 0, 0, "out\nerr\nmore\n", true, "" },
        { "printf partial; exit 3", 3, 0, "partial", false, "exited with status 3" },
        { "kill -TERM $$", -1, SIGTERM, "", false, "was ended by signal 15" },
        // Input is /dev/null, so a child that reads sees the end at once.
        { "cat; echo after", 0, 0, "after\n", true, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ChildResult result = run_child({ .program = stand_in("child", c.body) });
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.succeeded(), c.succeeded);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_EQ(result.error.empty(), c.succeeded) << result.error;
    }
}

TEST_F(ChildProcess, PassesArgumentsVerbatimWithoutAShell)
{
    std::vector<std::string> arguments { "two words", "; echo injected", "$HOME", "'quoted'", "" };
    ChildResult result = run_child({ .program = stand_in("args", "printf '[%s]' \"$@\""), .arguments = arguments });
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.output, "[two words][; echo injected][$HOME]['quoted'][]");
}

TEST_F(ChildProcess, AddsAndReplacesEnvironmentEntries)
{
    ::setenv("TOVRIN_INHERITED", "old", 1);
    ::setenv("TOVRIN_KEPT", "kept", 1);
    ChildResult result = run_child({
        .program = stand_in("env", "printf '%s|%s|%s' \"$TOVRIN_INHERITED\" \"$TOVRIN_KEPT\" \"$TOVRIN_NEW\""),
        .environment = { "TOVRIN_INHERITED=new", "TOVRIN_NEW=a=b" },
    });
    ::unsetenv("TOVRIN_INHERITED");
    ::unsetenv("TOVRIN_KEPT");
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.output, "new|kept|a=b");

    ChildResult malformed = run_child({ .program = stand_in("env2", "true"), .environment = { "NOVALUE" } });
    EXPECT_FALSE(malformed.started);
    EXPECT_FALSE(malformed.error.empty());
}

TEST_F(ChildProcess, ACleanEnvironmentHoldsOnlyTheMinimumTheKeptNamesAndTheExtras)
{
    ::setenv("TOVRIN_PRIVATE", "secret", 1);
    ::setenv("TOVRIN_KEPT", "kept", 1);
    ::setenv("UNZIP", "-:", 1);
    ChildResult result = run_child({
        .program = "/usr/bin/env",
        .environment = { "TOVRIN_NEW=a" },
        .clean_environment = true,
        .kept_environment = { "TOVRIN_KEPT", "TOVRIN_UNSET" },
    });
    ::unsetenv("TOVRIN_PRIVATE");
    ::unsetenv("TOVRIN_KEPT");
    ::unsetenv("UNZIP");
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.output, "PATH=/usr/bin:/bin\nLANG=C.UTF-8\nTOVRIN_KEPT=kept\nTOVRIN_NEW=a\n");
}

TEST(CurlFailureReason, SaysTheExitStatusItsMeaningTheHttpStatusOrTheLimit)
{
    auto exited = [](int status, std::string output) {
        ChildResult result;
        result.started = true;
        result.exit_status = status;
        result.output = std::move(output);
        result.error = "/usr/bin/curl exited with status " + std::to_string(status);
        return result;
    };
    ChildResult timed_out = exited(-1, "");
    timed_out.timed_out = true;
    timed_out.error = "/usr/bin/curl did not finish within 20 seconds";
    ChildResult capped = exited(-1, "");
    capped.capped = true;
    capped.error = "/usr/bin/curl wrote more than 65537 bytes of output";
    ChildResult not_started;
    not_started.error = "could not start /usr/bin/curl: No such file or directory";
    struct Case {
        ChildResult result;
        std::string reason;
    };
    const Case cases[] = {
        { exited(0, "{}"), "" },
        { exited(22, "curl: (22) The requested URL returned error: 404\n"), "curl exit 22 (the server answered with an error), HTTP status 404" },
        { exited(22, ""), "curl exit 22 (the server answered with an error)" },
        { exited(60, "curl: (60) SSL certificate problem"), "curl exit 60 (the server's certificate is not trusted)" },
        { exited(63, ""), "curl exit 63 (the answer is larger than allowed)" },
        { exited(6, ""), "curl exit 6 (could not resolve the host)" },
        { exited(99, ""), "curl exit 99 (see curl's manual)" },
        { timed_out, "/usr/bin/curl did not finish within 20 seconds" },
        { capped, "/usr/bin/curl wrote more than 65537 bytes of output" },
        { not_started, "could not start /usr/bin/curl: No such file or directory" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(curl_failure_reason(c.result), c.reason) << c.result.output << c.result.error;
}

TEST_F(ChildProcess, FindsBareNamesInTheChildsPath)
{
    stand_in("tovrin-stand-in", "echo found");
    ChildResult result = run_child({ .program = "tovrin-stand-in", .environment = { "PATH=/nonexistent::" + folder.path() } });
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.output, "found\n");
}

TEST_F(ChildProcess, MissingOrUnrunnableProgramsDoNotStart)
{
    std::string not_executable = plain_file("plain", "echo no\n", 0644);
    const std::string programs[] = {
        folder.path() + "/missing",
        "tovrin-no-such-program",
        not_executable,
        folder.path(),
        "",
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        ChildResult result = run_child({ .program = program });
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.succeeded());
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(result.exit_status, -1);
    }
}

TEST_F(ChildProcess, LimitsEndTheChildAndEverythingItStarted)
{
    std::string watched = folder.path() + "/download";
    struct Case {
        const char* name;
        std::string body;
        ChildRequest limits;
        bool timed_out;
        bool capped;
        std::size_t output_size;
    };
    const Case cases[] = {
        { "time-out, with a grandchild holding the output open", "sleep 30 & sleep 30", { .time_limit_seconds = 0.2 }, true, false, 0 },
        { "output past the cap", "exec yes", { .output_cap_bytes = 1000 }, false, true, 1000 },
        { "output exactly at the cap", "head -c 1000 /dev/zero", { .output_cap_bytes = 1000 }, false, false, 1000 },
        { "watched file past its cap", "while :; do echo 0123456789 >> \"" + watched + "\"; done",
            { .watched_file = watched, .watched_file_cap_bytes = 5000 }, false, true, 0 },
        { "watched file past its cap in one write", "head -c 6000 /dev/zero > \"" + watched + "\"",
            { .watched_file = watched, .watched_file_cap_bytes = 5000 }, false, true, 0 },
        { "watched file within its cap", "head -c 5000 /dev/zero > \"" + watched + "\"",
            { .watched_file = watched, .watched_file_cap_bytes = 5000 }, false, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(watched.c_str());
        ChildRequest request = c.limits;
        request.program = stand_in("limited", c.body);
        if (!c.timed_out)
            request.time_limit_seconds = 20;
        auto start = std::chrono::steady_clock::now();
        ChildResult result = run_child(request);
        EXPECT_LT(seconds_since(start), 10);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.timed_out, c.timed_out);
        EXPECT_EQ(result.capped, c.capped);
        EXPECT_EQ(result.output.size(), c.output_size);
        bool limited = c.timed_out || c.capped;
        EXPECT_EQ(result.succeeded(), !limited) << result.error;
        EXPECT_EQ(result.error.empty(), !limited) << result.error;
    }
}

// Gone, or a zombie waiting for whoever adopted it.
bool process_ended(const std::string& pid)
{
    auto stat = read_whole_file("/proc/" + pid + "/stat");
    return !stat || stat->find(") Z ") != std::string::npos;
}

TEST_F(ChildProcess, TimeOutKillsTheGrandchildrenToo)
{
    std::string pid_file = folder.path() + "/grandchild";
    ChildResult result = run_child({
        .program = stand_in("parent", "sleep 30 & echo $! > \"$1\"; sleep 30"),
        .arguments = { pid_file },
        .time_limit_seconds = 0.3,
    });
    EXPECT_TRUE(result.timed_out);
    auto pid = read_whole_file(pid_file);
    ASSERT_TRUE(pid && !pid->empty());
    pid->pop_back();
    auto start = std::chrono::steady_clock::now();
    while (!process_ended(*pid) && seconds_since(start) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_ended(*pid));
}

TEST_F(ChildProcess, ReturnsWhenTheChildEndsEvenIfItsChildKeepsTheOutputOpen)
{
    auto start = std::chrono::steady_clock::now();
    ChildResult result = run_child({ .program = stand_in("opener", "sleep 3 & echo opened"), .time_limit_seconds = 20 });
    EXPECT_LT(seconds_since(start), 2.5);
    EXPECT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.output, "opened\n");
}

TEST_F(ChildProcess, ChildSeesNoDescriptorOfOursBeyondItsOutput)
{
    int leaked = ::open("/dev/null", O_RDONLY);   // as a careless library would
    ASSERT_GE(leaked, 0);
    ChildResult result = run_child({
        .program = stand_in("fds", "if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi"),
        .arguments = { std::to_string(leaked) },
    });
    ::close(leaked);
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.output, "closed\n");
}

std::optional<std::string> wait_for_file(const std::string& path)
{
    auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < 10) {
        auto content = read_whole_file(path);
        if (content && content->ends_with("\n"))
            return content;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST_F(ChildProcess, DetachedStartRunsInItsOwnSession)
{
    std::string marker = folder.path() + "/marker";
    DetachedStart start = start_detached({
        .program = stand_in("detached", "read -r stat < /proc/$$/stat; echo \"$TOVRIN_MARK ${stat##*) }\" > \"$1\""),
        .arguments = { marker },
        .environment = { "TOVRIN_MARK=detached" },
    });
    ASSERT_TRUE(start.started) << start.error;
    auto content = wait_for_file(marker);
    ASSERT_TRUE(content);
    // "detached <state> <parent> <group> <session> ...": the session is a new
    // one, and its leader (the middle process) is gone, so init adopted us.
    std::istringstream fields(*content);
    std::string mark, state;
    long parent = 0, group = 0, session = 0;
    fields >> mark >> state >> parent >> group >> session;
    EXPECT_EQ(mark, "detached");
    EXPECT_NE(session, static_cast<long>(::getsid(0)));
    EXPECT_NE(parent, static_cast<long>(::getpid()));
}

TEST_F(ChildProcess, DetachedStartReportsAFailedExec)
{
    std::string not_executable = plain_file("plain", "echo no\n", 0644);
    // Executable bits but no interpreter: only exec itself finds that out.
    std::string broken = plain_file("broken", "#!/nonexistent/interpreter\n", 0755);
    const std::string programs[] = { folder.path() + "/missing", "tovrin-no-such-program", not_executable, broken };
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        DetachedStart start = start_detached({ .program = program });
        EXPECT_FALSE(start.started);
        EXPECT_NE(start.error.find("could not start"), std::string::npos) << start.error;
    }
    DetachedStart broken_start = start_detached({ .program = broken });
    EXPECT_NE(broken_start.error.find("No such file"), std::string::npos) << broken_start.error;
}


TEST_F(ChildProcess, AStartedChildRunsBesideUsUntilItEndsOrIsEnded)
{
    // One that ends by itself: poll_child sees nothing until then, then its status once.
    std::string quick = stand_in("quick", "read line < /dev/null; sleep 0.2; exit 3");
    RunningChild child = start_child({ .program = quick });
    ASSERT_TRUE(child.started()) << child.error;
    EXPECT_FALSE(poll_child(child.pid));
    std::optional<ChildResult> ended;
    const auto start = std::chrono::steady_clock::now();
    while (!(ended = poll_child(child.pid)) && seconds_since(start) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_status, 3);
    EXPECT_FALSE(poll_child(child.pid));

    // Missing programs do not start and leave no process behind.
    RunningChild missing = start_child({ .program = folder.path() + "/missing" });
    EXPECT_FALSE(missing.started());
    EXPECT_NE(missing.error.find("could not start"), std::string::npos) << missing.error;
}

TEST_F(ChildProcess, EndingAStartedChildEndsItsGroupAndReapsIt)
{
    struct Case {
        const char* name;
        const char* body;
        int signal;
        double least_seconds;
    };
    const Case cases[] = {
        { "goes on SIGTERM", "sleep 30 & echo $! > \"$1\"; wait", SIGTERM, 0 },
        { "ignores SIGTERM", "trap '' TERM; sleep 30 & echo $! > \"$1\"; while :; do sleep 0.05; done", SIGKILL, 0.3 },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string marker = folder.path() + "/grandchild-" + std::to_string(item.signal);
        RunningChild child = start_child({ .program = stand_in("group", item.body), .arguments = { marker } });
        ASSERT_TRUE(child.started()) << child.error;
        std::optional<std::string> written;
        const auto start = std::chrono::steady_clock::now();
        while (!(written = read_whole_file(marker)) || written->empty() || written->back() != '\n') {
            ASSERT_LT(seconds_since(start), 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int grandchild = std::stoi(*written);
        const auto ending = std::chrono::steady_clock::now();
        ChildResult result = end_child(child.pid, 0.3);
        EXPECT_GE(seconds_since(ending), item.least_seconds);
        EXPECT_EQ(result.signal, item.signal);
        int status = 0;
        errno = 0;
        EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "the child is still ours (running or a zombie)";
        // The grandchild goes too (a zombie until init, its new parent, reaps it).
        auto running = [&] {
            std::optional<std::string> stat = read_whole_file("/proc/" + std::to_string(grandchild) + "/stat");
            size_t name_end = stat ? stat->rfind(')') : std::string::npos;
            return name_end != std::string::npos && stat->compare(name_end, 3, ") Z") != 0;
        };
        const auto gone = std::chrono::steady_clock::now();
        while (running() && seconds_since(gone) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(running());
    }
}

}
}

namespace tovrin {
namespace {

// A line the stand-in wrote to `path` once it runs; false when none came within 5 s.
bool wait_for_file_line(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::string> written;
    while (!(written = read_whole_file(path)) || written->empty() || written->back() != '\n') {
        if (seconds_since(start) > 5)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool process_runs(int pid)
{
    std::optional<std::string> stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat ? stat->rfind(')') : std::string::npos;
    return name_end != std::string::npos && stat->compare(name_end, 3, ") Z") != 0;
}

TEST_F(ChildProcess, TheProgramsEndEndsTheFetchesWaitsForTheUnpackingAndStartsNoMore)
{
    struct Case {
        const char* name;
        // Writes its grandchild's id to $1 and part of a download to $2.
        const char* fetch_body;
        int fetch_signal;
    };
    const Case cases[] = {
        { "a fetch that goes on SIGTERM", "echo partial > \"$2\"; sleep 30 & echo $! > \"$1\"; wait", SIGTERM },
        { "a fetch that ignores SIGTERM", "trap '' TERM; echo partial > \"$2\"; sleep 30 & echo $! > \"$1\"; while :; do sleep 0.05; done",
            SIGKILL },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        reset_children_end_for_test();
        const std::string marker = folder.path() + "/grandchild-" + std::to_string(item.fetch_signal);
        const std::string part = folder.path() + "/archive.zip.part";
        const std::string unpacking = folder.path() + "/unpacking-" + std::to_string(item.fetch_signal);
        const std::string unpacked = folder.path() + "/unpacked-" + std::to_string(item.fetch_signal);
        ChildResult fetch;
        ChildResult unpack;
        std::thread fetching([&] {
            fetch = run_child({ .program = stand_in("fetch", item.fetch_body),
                .arguments = { marker, part },
                .watched_file = part,
                .watched_file_cap_bytes = 1000,
                .time_limit_seconds = 30,
                .at_program_end = AtProgramEnd::End });
        });
        // Takes longer than the fetches' grace, and must not be cut.
        std::thread unpacking_thread([&] {
            unpack = run_child({ .program = stand_in("unpack", "echo started > \"$1\"; sleep 0.6; echo done > \"$2\""),
                .arguments = { unpacking, unpacked },
                .time_limit_seconds = 30,
                .at_program_end = AtProgramEnd::WaitForIt });
        });
        ASSERT_TRUE(wait_for_file_line(marker));
        ASSERT_TRUE(wait_for_file_line(unpacking));
        const int grandchild = std::stoi(*read_whole_file(marker));

        const auto ending = std::chrono::steady_clock::now();
        end_children_at_program_end(0.3);
        const double took = seconds_since(ending);
        // Waited for to its end before the call returned.
        EXPECT_EQ(read_whole_file(unpacked), std::optional<std::string>("done\n"));
        fetching.join();
        unpacking_thread.join();
        EXPECT_LT(took, 10);
        EXPECT_EQ(fetch.signal, item.fetch_signal) << fetch.error;
        EXPECT_FALSE(fetch.succeeded());
        EXPECT_FALSE(std::filesystem::exists(part)) << "the partial download was left";
        EXPECT_TRUE(unpack.succeeded()) << unpack.error;
        // The fetch's whole group went, not only the child.
        const auto gone = std::chrono::steady_clock::now();
        while (process_runs(grandchild) && seconds_since(gone) < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(process_runs(grandchild));

        // From now on no fetch or unpacking starts; other children still do.
        for (AtProgramEnd kind : { AtProgramEnd::End, AtProgramEnd::WaitForIt }) {
            ChildResult late = run_child({ .program = stand_in("late", "exit 0"), .at_program_end = kind });
            EXPECT_FALSE(late.started);
            EXPECT_NE(late.error.find("the program is ending"), std::string::npos) << late.error;
        }
        EXPECT_TRUE(run_child({ .program = stand_in("other", "exit 0") }).succeeded());
    }
    reset_children_end_for_test();
}

}
}
