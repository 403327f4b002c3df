// The update thread itself, started as the program starts it, checking the
// signed feed through the real /usr/bin/curl on the loopback HTTPS test
// server (the test route sends the requests there).

#include "update/update_thread.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/program_end.h"
#include "update/staging.h"
#include "update/tests/feed_signer.h"
#include "update/update_state.h"
#include "tests/https_server/https_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tovrin {
namespace {

TEST(UpdateThreadOverHttps, TheRealThreadChecksWhenAskedCachesTheFeedAndStopsWhenTheProgramEnds)
{
    TemporaryHome home;
    testing::HttpsTestServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    server.apply_to_this_process();
    for (const char* proxy : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
        unsetenv(proxy);
    reset_update_thread_for_test();
    reset_update_state_for_test();
    std::string feed = test::signed_feed(R"({"schema":1})", { test::test_key(test::PAYLOAD_ROOT_SEED) });
    server.add_fixture("/updates/v1.json", feed);
    LogCapture log;

    std::thread thread(update_thread_entry);
    // "Check Now", as the settings window asks for it.
    {
        std::lock_guard guard(UPDATE_WAKE.lock);
        UPDATE_WAKE.check_now = true;
    }
    UPDATE_WAKE.changed.notify_all();
    auto waited = std::chrono::steady_clock::now();
    while (update_status().kind != UpdateStatusKind::Latest && std::chrono::steady_clock::now() - waited < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mark_program_ending();
    thread.join();
    reset_program_end_for_test();

    EXPECT_EQ(update_status().kind, UpdateStatusKind::Latest);
    EXPECT_TRUE(log.contains("update: up to date (1.2.4)"));
    EXPECT_EQ(read_whole_file(update_dir() + "/feed.json"), feed);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/updates/v1.json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tovrin/1.2.4 (linux)");
}

}
}
