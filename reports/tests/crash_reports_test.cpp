#include "reports/crash_reports.h"
#include "reports/report_once.h"
#include "reports/tests/report_test_support.h"

#include "base/paths.h"
#include "base/tests/scoped_variable.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;

// This program is a test copy: its DSN is the test DSN, and its requests go
// to the server named in the environment.
class CrashReportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_reports_for_test();
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        server.apply_to_this_process();
        if (const char* old = std::getenv("HOME"))
            old_home = old;
        ::setenv("HOME", home.path().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TOVRIN_TEST_SERVER");
        ::unsetenv("CURL_CA_BUNDLE");
        if (old_home)
            ::setenv("HOME", old_home->c_str(), 1);
        else
            ::unsetenv("HOME");
        reset_reports_for_test();
    }

    std::vector<std::string> sent_messages()
    {
        std::vector<std::string> messages;
        for (const testing::RecordedRequest& request : server.requests())
            messages.push_back(testing::envelope_event(request).value("message", "?"));
        return messages;
    }

    TemporaryHome home;
    std::optional<std::string> old_home;
    HttpsTestServer server;
};

TEST_F(CrashReportsTest, ReportOnceSendsEachTextOnceAndNothingFromBeforeTheStart)
{
    // Handled before the client starts (the update start-up pass does so):
    // recorded, and never sent later.
    report_once("update: install refused (bad signature)");
    ASSERT_EQ(init_crash_reports(false), nullptr);
    report_once("motion: helper is not installed, switching off");

    std::unique_ptr<CrashReportsGuard> reports = init_crash_reports(true);
    ASSERT_NE(reports, nullptr);
    report_once("update: install refused (bad signature)");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int round = 0; round < 20; ++round)
                report_once("event tap: timed out twice in a minute, removed");
        });
    for (std::thread& thread : threads)
        thread.join();
    report_once("motion: lost the helper (Closed), switching off");
    report_once("motion: lost the helper (Garbled), switching off");
    report_once("motion: lost the helper (Closed), switching off");
    ASSERT_TRUE(reports->client().flush(10s));

    EXPECT_EQ(sent_messages(), (std::vector<std::string> {
                                   "event tap: timed out twice in a minute, removed",
                                   "motion: lost the helper (Closed), switching off",
                                   "motion: lost the helper (Garbled), switching off",
                               }));
    EXPECT_EQ(testing::envelope_event(server.requests().at(0))["level"], "warning");
    EXPECT_EQ(reported_messages().size(), 5u);

    // Once the client is gone, texts are recorded again but not sent.
    reports.reset();
    report_once("motion: helper not reachable, switching off");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(CrashReportsTest, EventsLeaveScrubbedWithTheProductRelease)
{
    std::unique_ptr<CrashReportsGuard> reports = init_crash_reports(true);
    ASSERT_NE(reports, nullptr);
    report_once("can't open " + home.path() + "/Library/Logs/Tovrin/tovrin.log: denied");
    report_once("update: can't read /home/zed/Downloads/feed.json");
    report_panic("index out of range", join_path(home.path(), "src/sim/world.cpp"), 120, 9);

    ASSERT_EQ(server.requests().size(), 3u);
    std::vector<nlohmann::json> events;
    for (const testing::RecordedRequest& request : server.requests())
        events.push_back(testing::envelope_event(request));
    EXPECT_EQ(events[0]["message"], "can't open ~/Library/Logs/Tovrin/tovrin.log: denied");
    EXPECT_EQ(events[1]["message"], "update: can't read ~/Downloads/feed.json");
    EXPECT_EQ(events[2]["level"], "fatal");
    EXPECT_EQ(events[2]["exception"]["values"][0]["stacktrace"]["frames"][0]["filename"], "~/src/sim/world.cpp");
    for (const nlohmann::json& event : events) {
        EXPECT_EQ(event["release"], release_name());
        EXPECT_FALSE(event.contains("user"));
        EXPECT_FALSE(event.contains("server_name"));
        EXPECT_EQ(event.dump().find(home.path()), std::string::npos) << event.dump();
    }
    EXPECT_EQ(release_name().rfind("tovrin@", 0), 0u);
}

TEST_F(CrashReportsTest, EventsNameNeitherThePersonNorTheComputer)
{
    ::setenv("HOME", "/home/annika-k", 1);
    testing::ScopedVariable user("USER", "annika-k");
    char host_name[256] = {};
    ASSERT_EQ(::gethostname(host_name, sizeof host_name - 1), 0);
    const std::string host = host_name;
    std::unique_ptr<CrashReportsGuard> reports = init_crash_reports(true);
    ASSERT_NE(reports, nullptr);
    report_once(fmt::format("can't write /srv/annika-k/notes for annika-k on {} (annika.k@example.org, "
                            "ghp_0123456789abcdefghijABCDEFGHIJ012345, 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08)",
        host));
    report_panic("annika-k@" + host + " gone", "/srv/annika-k/src/world.cpp", 1, 1);
    ASSERT_EQ(server.requests().size(), 2u);
    nlohmann::json message = testing::envelope_event(server.requests()[0]);
    nlohmann::json panic = testing::envelope_event(server.requests()[1]);
    bool named_host = host.size() >= 2 && host != "localhost";
    EXPECT_EQ(message["message"],
        fmt::format("can't write /srv/[user]/notes for [user] on {} ([email], [token], [token])", named_host ? "[host]" : host));
    const nlohmann::json& exception = panic["exception"]["values"][0];
    EXPECT_EQ(exception["value"], named_host ? "[user]@[host] gone" : "[user]@" + host + " gone");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["abs_path"], "/srv/[user]/src/world.cpp");
    for (const testing::RecordedRequest& request : server.requests()) {
        for (std::string_view personal : { "annika", "example.org", "ghp_", "9f86d081" })
            EXPECT_EQ(request.body.find(personal), std::string::npos) << personal << " in " << request.body;
    }
}

TEST_F(CrashReportsTest, TestReportSaysWhetherDeliveryWasConfirmed)
{
    struct Case {
        std::string dsn;
        const char* line;
        int status;
        size_t requests;
    };
    const Case cases[] = {
        { "https://0123456789abcdef0123456789abcdef@reports.invalid/42", "test report sent\n", 0, 1 },
        { "", "no DSN compiled in (build with TOVRIN_SENTRY_DSN=...)\n", 1, 1 },
        { "http://0123456789abcdef0123456789abcdef@reports.invalid/42", "no DSN compiled in (build with TOVRIN_SENTRY_DSN=...)\n", 1, 1 },
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(run_test_report(c.dsn, out), c.status) << c.dsn;
        std::rewind(out);
        char line[256] = {};
        std::fgets(line, sizeof line, out);
        std::fclose(out);
        EXPECT_EQ(std::string(line), c.line) << c.dsn;
        EXPECT_EQ(server.requests().size(), c.requests) << c.dsn;
    }
    nlohmann::json event = testing::envelope_event(server.requests().at(0));
    EXPECT_EQ(event["message"], "test report");
    EXPECT_EQ(event["level"], "info");
    // The test report's client is gone with it.
    EXPECT_EQ(active_crash_client(), nullptr);
}

TEST(WantsTestReport, OnlyTheWholeArgumentCountsWhereverItIs)
{
    struct Case {
        std::vector<std::string> arguments;
        bool wanted;
    };
    const Case cases[] = {
        { { "--test-report" }, true },
        { { "--cpu", "--quit-after=3", "--test-report" }, true },
        { { "--test-report", "--cpu" }, true },
        { { "--test-reports" }, false },
        { { "--test-report=1" }, false },
        { { "-test-report" }, false },
        { {}, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(wants_test_report(c.arguments), c.wanted) << ::testing::PrintToString(c.arguments);
}

}
}
