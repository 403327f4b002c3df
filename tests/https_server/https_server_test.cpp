// The loopback test server as its users see it: through /usr/bin/curl with
// nothing but the environment the wrapper gives.

#include "tests/https_server/https_test_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::testing {
namespace {

// Runs the real curl binary as a child process against a loopback HTTPS server and checks what
// curl reports back. Each test sets up fixtures or answer rules on its own server, passes URLs and
// the server's environment to the curl runner, then compares exit status and captured output. The
// request test also reads back what the server recorded. An exit status of -1 means that curl gave
// no exit code: the pipe or the spawn failed, or the child did not exit normally.
struct CurlResult {
    int exit_status { -1 };
    std::string output;
};

// /usr/bin/curl with `arguments`, in an environment of only `environment`.
CurlResult run_curl(const std::vector<std::string>& arguments, std::vector<std::string> environment)
{
    std::vector<std::string> all { "/usr/bin/curl", "--silent", "--show-error" };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings themselves, so the vector must be complete before this
    // loop: a later insertion could reallocate it and leave argv dangling. The same holds for the
    // environment, which is why PATH is added before envp is built.
    for (std::string& argument : all)
        argv.push_back(argument.data());
    // posix_spawn finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    environment.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    CurlResult result;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of curl; the copy that dup2 makes as its standard
    // output does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t count = 0;
        // Reads to end of file before waiting, since curl would block on a full pipe and never
        // exit. End of file arrives only because the parent has closed its own write end. A read
        // interrupted by a signal is retried.
        while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
            if (count > 0)
                result.output.append(buffer, static_cast<size_t>(count));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    return result;
}

class HttpsServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.start(error)) << error;
    }

    HttpsTestServer server;
};

constexpr int CURL_PEER_FAILED_VERIFICATION = 60;
constexpr int CURL_GOT_NOTHING = 52;

TEST_F(HttpsServerTest, ServesFixturesToCurlTrustingOnlyTheGivenAuthority)
{
    server.add_fixture("/v1/forecast.json", "{\"snow\":1}");
    // The fixture is stored without a query, so this also checks that "?latitude=1.5" plays no
    // part in finding it.
    CurlResult trusted = run_curl({ server.url("/v1/forecast.json?latitude=1.5") }, server.environment());
    EXPECT_EQ(trusted.exit_status, 0);
    EXPECT_EQ(trusted.output, "{\"snow\":1}");

    // Without the authority the certificate check refuses the server.
    CurlResult untrusted = run_curl({ server.url("/v1/forecast.json") }, {});
    EXPECT_EQ(untrusted.exit_status, CURL_PEER_FAILED_VERIFICATION);

    CurlResult missing = run_curl({ "--write-out", "%{http_code}", "--output", "/dev/null", server.url("/nothing") },
        server.environment());
    EXPECT_EQ(missing.output, "404");
    // Without --path-as-is curl would collapse "/../" itself and the server would never see the
    // climbing path.
    CurlResult outside = run_curl({ "--path-as-is", "--write-out", "%{http_code}", "--output", "/dev/null",
                                      server.url("/../ca.pem") },
        server.environment());
    EXPECT_EQ(outside.output, "404");
}

TEST_F(HttpsServerTest, RecordsEachRequestWithItsHeadersAndBody)
{
    // The explicit length keeps the zero byte in the middle, where a plain C string would end. The
    // 18 bytes are the 17 spelled out plus the literal's closing zero.
    std::string body("line one\n\0binary\xff", 18);
    std::string body_file = server.ca_file() + ".body";
    {
        std::FILE* file = std::fopen(body_file.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(body.data(), 1, body.size(), file);
        std::fclose(file);
    }
    CurlResult posted = run_curl({ "--header", "X-Probe: one", "--data-binary", "@" + body_file, server.url("/api/42/envelope/") },
        server.environment());
    EXPECT_EQ(posted.exit_status, 0);
    EXPECT_EQ(posted.output, "{}");
    // Waits for the record to appear, as curl may finish before the server has stored it.
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/42/envelope/");
    EXPECT_EQ(requests[0].header("x-probe"), "one");
    EXPECT_EQ(requests[0].body, body);
}

TEST_F(HttpsServerTest, DelaysFailsAndDropsAnswersAsTheRulesSay)
{
    server.add_fixture("/feed.json", "feed");
    server.set_rules({
        AnswerRule { .path = "/slow", .delay = std::chrono::milliseconds(400), .status = 200, .body = "late" },
        AnswerRule { .path = "/feed.json", .status = 503 },
        AnswerRule { .path = "/gone", .drop = true },
    });
    auto started = std::chrono::steady_clock::now();
    CurlResult slow = run_curl({ server.url("/slow?x=1") }, server.environment());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_EQ(slow.output, "late");

    CurlResult failed = run_curl({ "--write-out", " %{http_code}", server.url("/feed.json") }, server.environment());
    // The 503 rule gives no body, so the fixture's text is still sent and only the status changes.
    EXPECT_EQ(failed.output, "feed 503");

    CurlResult dropped = run_curl({ server.url("/gone") }, server.environment());
    EXPECT_EQ(dropped.exit_status, CURL_GOT_NOTHING);
}

}
}
