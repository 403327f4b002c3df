// A panic with crash reports on: sent as a crash before the process ends.

#include "app/panic.h"
#include "base/paths.h"
#include "reports/crash_reports.h"
#include "reports/tests/report_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <source_location>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Runs each panic in a child process through EXPECT_EXIT, while the HTTPS server lives in the
// parent. SetUp starts the server before the child exists, so the child can be pointed at it and
// the parent can still read the recorded requests once the child has ended.
class PanicReportDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
    }

    // In the child: reports on, pointed at the server, with the source tree
    // as the home folder; then a panic on another thread.
    void panic_with_reports_on(const std::string& home_folder)
    {
        server.apply_to_this_process();
        ::setenv("HOME", home_folder.c_str(), 1);
        install_panic_hook();
        std::unique_ptr<CrashReportsGuard> reports
            = start_crash_reports(true, "https://" + std::string(testing::TEST_KEY) + "@reports.invalid/42");
        // Stops before the panic, which could otherwise end with the expected status and show the
        // failed start only as a missing request.
        if (!reports)
            ::_exit(2);
        // The join keeps this function, and with it the reports guard, alive while the other
        // thread panics.
        std::thread([] { panic("render thread: no memory"); }).join();
    }

    TemporaryHome home;
    testing::HttpsTestServer server;
};

TEST_F(PanicReportDeathTest, APanicIsSentAsAScrubbedCrashBeforeTheProcessEnds)
{
    std::string source = std::source_location::current().file_name();
    // A source path of /src/app/tests/panic_report_test.cpp gives /src, which as HOME is what the
    // frame's leading "~" stands for below.
    std::string root = source.substr(0, source.rfind("/app/tests/"));
    EXPECT_EXIT(panic_with_reports_on(root), ::testing::ExitedWithCode(PANIC_EXIT_STATUS), "");

    std::vector<testing::RecordedRequest> requests = server.requests();
    // Asserts, since requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u);
    nlohmann::json event = testing::envelope_event(requests[0]);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], release_name());
    const nlohmann::json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["value"], "render thread: no memory");
    const nlohmann::json& frame = exception["stacktrace"]["frames"][0];
    EXPECT_EQ(frame["filename"], "~/app/tests/panic_report_test.cpp");
    EXPECT_GT(frame["lineno"].get<int>(), 0);
}

TEST_F(PanicReportDeathTest, AServiceThatDoesNotAnswerHoldsTheEndForAtMostTwoSeconds)
{
    server.set_rules({ { .delay = 20000ms } });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(panic_with_reports_on(home.path()), ::testing::ExitedWithCode(PANIC_EXIT_STATUS), "");
    // The 8 s bound leaves slack for the child's start-up, yet waiting out the 20 s delay would
    // fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    EXPECT_EQ(server.requests().size(), 1u);
}

}
}
