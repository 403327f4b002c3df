// "--test-report" of a test copy of the tovrin executable against the
// loopback HTTPS server.

#include "base/child_process.h"
#include "base/paths.h"
#include "base/tests/home_environment.h"
#include "config/version/version.h"
#include "reports/tests/report_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class TestReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
    }

    ChildResult run_test_copy(std::vector<std::string> arguments)
    {
        ChildRequest request;
        request.program = TOVRIN_TEST_COPY;
        request.arguments = std::move(arguments);
        request.environment = server.environment();
        // The home's own folders, never the runner's; no bus.
        for (const std::string& entry : testing::home_environment(home.path()))
            request.environment.push_back(entry);
        request.environment.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
        request.environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=disabled:");
        request.time_limit_seconds = 60;
        return run_child(request);
    }

    TemporaryHome home;
    testing::HttpsTestServer server;
};

TEST_F(TestReportTest, SendsOneScrubbedInfoEventAndStartsNothingElse)
{
    ChildResult result = run_test_copy({ "--cpu", "--quit-after=1", "--test-report" });
    EXPECT_EQ(result.output, "test report sent\n");
    EXPECT_EQ(result.exit_status, 0);

    std::vector<testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    nlohmann::json event = testing::envelope_event(requests[0]);
    EXPECT_EQ(event["message"], "test report");
    EXPECT_EQ(event["level"], "info");
    EXPECT_EQ(event["release"], "tovrin@" + std::string(product_version()));
    EXPECT_FALSE(event.contains("user"));
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(event["contexts"].size(), 1u);
    EXPECT_EQ(requests[0].body.find(home.path()), std::string::npos);
    // The application did not start: no lock file, no start line.
    EXPECT_FALSE(std::filesystem::exists(join_path(app_data_dir(), "tovrin.lock")));
}

TEST_F(TestReportTest, AnAnswerLaterThanTwoSecondsIsNotConfirmedAndExitsWithOne)
{
    server.set_rules({ { .delay = 20000ms } });
    auto started = std::chrono::steady_clock::now();
    ChildResult result = run_test_copy({ "--test-report" });
    EXPECT_EQ(result.output, "test report not confirmed within 2 s\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(server.requests().size(), 1u);
    // Two seconds of waiting for the answer, at most two more for the
    // shut-down; never the server's twenty.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}
}
