// A download error whose text is not UTF-8, from the update check through
// report_once and the crash-report client to the loopback server.

#include "base/child_process.h"
#include "base/paths.h"
#include "reports/crash_reports.h"
#include "reports/report_once.h"
#include "reports/tests/report_test_support.h"
#include "update/install.h"
#include "update/tests/feed_signer.h"
#include "update/tests/installable_copy.h"
#include "update/update_state.h"
#include "update/update_thread.h"

#include <gtest/gtest.h>


namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Drives a failing download from the update check to an HTTPS server run by the test and checks
// the event that arrives there. SetUp clears the process-wide report and updater state before it
// starts the server and points this process at it; TearDown clears that state again and removes
// the environment variables. The test replaces the updater's child-process runner, so the feed and
// the curl failure are both made up in place.
class DownloadErrorReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_reports_for_test();
        reset_update_thread_for_test();
        reset_update_install_for_test();
        reset_update_state_for_test();
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        server.apply_to_this_process();
    }
    void TearDown() override
    {
        reset_update_thread_for_test();
        reset_update_install_for_test();
        reset_reports_for_test();
        ::unsetenv("TOVRIN_TEST_SERVER");
        ::unsetenv("CURL_CA_BUNDLE");
    }

    TemporaryHome home;
    testing::HttpsTestServer server;
};

TEST_F(DownloadErrorReport, ACurlErrorThatIsNotUtf8ArrivesAsAValidEventAndTheProcessGoesOn)
{
    std::unique_ptr<CrashReportsGuard> reports = init_crash_reports(true);
    ASSERT_NE(reports, nullptr);
    // What the start-up path gives the updater.
    set_update_install_hooks({ nullptr, nullptr, nullptr, report_once });

    const std::string feed = test::signed_feed(test::release_payload("1.2.5", std::string(64, 'b'), 10), { test::test_key(test::PAYLOAD_ROOT_SEED) });
    // Answers in place of curl, telling requests apart by their last argument: the feed's address
    // succeeds, and any other request fails.
    update_tools().runner = [&](const ChildRequest& request) {
        ChildResult result;
        result.started = true;
        if (request.arguments.back() == feed_url()) {
            result.exit_status = 0;
            result.output = feed;
        } else {
            // What curl says in a locale of another encoding.
            result.exit_status = 6;
            // None of the bytes F6, FF and FE can occur in valid UTF-8, so the text cannot go into
            // a JSON string as it is.
            result.output = "curl: (6) Could not resolve host: d\xF6wnloads \xFF\xFE";
        }
        return result;
    };
    const std::string executable = home.path() + "/Applications/Tovrin.app/Contents/MacOS/Tovrin";
    update_tools().install_facts = test::installable_copy(executable, home.path());

    EXPECT_TRUE(check_for_update(false));
    // The upload runs on its own thread, hence the wait; without a first request the at(0) below
    // would throw.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    nlohmann::json event = testing::envelope_event(server.requests().at(0));
    ASSERT_FALSE(event.is_discarded()) << server.requests().at(0).body;
    EXPECT_EQ(event["level"], "warning");
    // Each of the three bad bytes has become one U+FFFD, written EF BF BD, and the text around
    // them is unchanged.
    EXPECT_EQ(event["message"], "update: download refused (download: curl: (6) Could not resolve host: d\xEF\xBF\xBDwnloads \xEF\xBF\xBD\xEF\xBF\xBD)");

    // The upload thread, and the program, are still there.
    report_once("after the download error");
    // A second event can arrive only if the first did not end the upload thread.
    ASSERT_TRUE(server.wait_for_requests(2, 10s));
    EXPECT_EQ(testing::envelope_event(server.requests().at(1))["message"], "after the download error");
    EXPECT_TRUE(reports->client().flush(10s));
}

}
}
