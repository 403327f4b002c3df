#include "reports/crash_client.h"
#include "reports/tests/report_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::RecordedRequest;

TEST(ParseDsn, AcceptsOnlyHttpsWithAKeyAndAProjectId)
{
    struct Case {
        const char* text;
        const char* envelope_url;  // nullptr: refused
    };
    const Case cases[] = {
        { "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/42", "https://o1.ingest.example.io/api/42/envelope/" },
        { "https://0123456789abcdef0123456789abcdef@127.0.0.1:8443/prefix/7", "https://127.0.0.1:8443/prefix/api/7/envelope/" },
        { "", nullptr },
        { "http://0123456789abcdef0123456789abcdef@o1.ingest.example.io/42", nullptr },
        { "ftp://0123456789abcdef0123456789abcdef@o1.ingest.example.io/42", nullptr },
        { "https://o1.ingest.example.io/42", nullptr },
        { "https://0123456789ABCDEF0123456789abcdef@o1.ingest.example.io/42", nullptr },
        { "https://0123456789abcdef@o1.ingest.example.io/42", nullptr },
        { "https://0123456789abcdef0123456789abcdef:secret@o1.ingest.example.io/42", nullptr },
        { "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/", nullptr },
        { "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4x", nullptr },
        { "https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/42?x=1", nullptr },
        { "not a dsn", nullptr },
    };
    for (const Case& c : cases) {
        std::optional<Dsn> dsn = parse_dsn(c.text);
        if (c.envelope_url == nullptr) {
            EXPECT_FALSE(dsn) << c.text;
            continue;
        }
        ASSERT_TRUE(dsn) << c.text;
        EXPECT_EQ(dsn->public_key, testing::TEST_KEY);
        EXPECT_EQ(dsn->envelope_url, c.envelope_url);
    }
    CrashClientOptions options;
    options.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1/42";
    EXPECT_EQ(CrashClient::start(options), nullptr);
}

class CrashClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
    }

    std::unique_ptr<CrashClient> start_client(size_t queue_capacity = 64, std::chrono::milliseconds shutdown_timeout = 5s)
    {
        CrashClientOptions options;
        options.dsn = "https://" + std::string(testing::TEST_KEY) + "@" + server.authority() + "/42";
        options.release = "tovrin@9.8.7";
        options.ca_file = server.ca_file();
        options.queue_capacity = queue_capacity;
        options.shutdown_timeout = shutdown_timeout;
        options.before_send = [](nlohmann::json event) {
            event["seen_by_hook"] = true;
            return event;
        };
        return CrashClient::start(options);
    }

    HttpsTestServer server;
};

TEST_F(CrashClientTest, SendsAnEnvelopeThroughTheHookAndConfirmsA2xxAnswer)
{
    std::unique_ptr<CrashClient> client = start_client();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->capture_message("motion: helper from another build", ReportLevel::Warning));
    EXPECT_TRUE(client->flush(10s));

    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/42/envelope/");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-sentry-envelope");
    std::optional<std::string> auth = requests[0].header("X-Sentry-Auth");
    ASSERT_TRUE(auth);
    EXPECT_NE(auth->find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos) << *auth;
    EXPECT_NE(auth->find("sentry_version=7"), std::string::npos) << *auth;

    nlohmann::json event = testing::envelope_event(requests[0]);
    ASSERT_FALSE(event.is_discarded()) << requests[0].body;
    EXPECT_EQ(event["message"], "motion: helper from another build");
    EXPECT_EQ(event["level"], "warning");
    EXPECT_EQ(event["release"], "tovrin@9.8.7");
    EXPECT_EQ(event["seen_by_hook"], true);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_TRUE(event["contexts"]["os"].contains("name"));
}

TEST_F(CrashClientTest, FlushConfirmsNothingThatWasNotAnswered2xx)
{
    struct Case {
        const char* name;
        testing::AnswerRule rule;
        std::chrono::milliseconds flush_timeout;
    };
    const Case cases[] = {
        { "server error", { .status = 500 }, 10s },
        { "rate limited", { .status = 429 }, 10s },
        { "connection dropped", { .drop = true }, 10s },
        { "answer later than the time-out", { .delay = 1500ms }, 300ms },
    };
    for (const Case& c : cases) {
        server.set_rules({ c.rule });
        std::unique_ptr<CrashClient> client = start_client(64, 200ms);
        ASSERT_NE(client, nullptr);
        client->capture_message(c.name, ReportLevel::Info);
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(client->flush(c.flush_timeout)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.flush_timeout + 2s) << c.name;
    }
    // A later flush judges only what came after the previous one.
    server.set_rules({});
    std::unique_ptr<CrashClient> client = start_client();
    server.set_rules({ { .status = 503 } });
    client->capture_message("first", ReportLevel::Info);
    EXPECT_FALSE(client->flush(10s));
    server.set_rules({});
    client->capture_message("second", ReportLevel::Info);
    EXPECT_TRUE(client->flush(10s));
    EXPECT_TRUE(client->flush(10s));
}

TEST_F(CrashClientTest, AFullQueueDropsWithoutBlockingTheCaller)
{
    server.set_rules({ { .delay = 1500ms } });
    std::unique_ptr<CrashClient> client = start_client(2, 200ms);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->capture_message("in flight", ReportLevel::Warning));
    // Once the server holds the first upload, two more fit in the queue.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    auto started = std::chrono::steady_clock::now();
    int queued = 0;
    for (int i = 0; i < 10; ++i)
        queued += client->capture_message("burst " + std::to_string(i), ReportLevel::Warning) ? 1 : 0;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_EQ(queued, 2);
    server.set_rules({});
    // Everything queued is answered, but what was dropped is not delivered.
    EXPECT_FALSE(client->flush(15s));
    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(testing::envelope_event(requests[1])["message"], "burst 0");
    EXPECT_EQ(testing::envelope_event(requests[2])["message"], "burst 1");
}

TEST_F(CrashClientTest, APanicGoesAsAFatalExceptionWithItsSourcePlace)
{
    std::unique_ptr<CrashClient> client = start_client();
    ASSERT_NE(client, nullptr);
    client->capture_panic("index out of range", "/home/builder/tovrin/sim/world.cpp", 120, 9);
    ASSERT_TRUE(client->flush(10s));
    nlohmann::json event = testing::envelope_event(server.requests().at(0));
    EXPECT_EQ(event["level"], "fatal");
    const nlohmann::json& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "panic");
    EXPECT_EQ(exception["value"], "index out of range");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["abs_path"], "/home/builder/tovrin/sim/world.cpp");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["lineno"], 120);
}

TEST_F(CrashClientTest, TextsThatAreNotUtf8AndAFailingHookNeverEndTheUploadThread)
{
    CrashClientOptions options;
    options.dsn = "https://" + std::string(testing::TEST_KEY) + "@" + server.authority() + "/42";
    options.ca_file = server.ca_file();
    options.before_send = [](nlohmann::json event) {
        if (event.value("message", "") == "throw")
            throw std::runtime_error("hook failed");
        // A hook may put in what it likes, bytes that are not UTF-8 too.
        event["extra"] = { { "said", "h\xF6st" } };
        return event;
    };
    std::unique_ptr<CrashClient> client = CrashClient::start(options);
    ASSERT_NE(client, nullptr);
    client->capture_message("download: curl: (6) h\xF6st \xFF\xFE", ReportLevel::Warning);
    client->capture_panic("bad \xC3", "/src/\xE9t\xE9.cpp", 1, 2);
    client->capture_message("throw", ReportLevel::Warning);
    client->capture_message("still running", ReportLevel::Warning);
    EXPECT_FALSE(client->flush(10s)) << "the event whose hook threw was not delivered";

    std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<nlohmann::json> events;
    for (const RecordedRequest& request : requests) {
        events.push_back(testing::envelope_event(request));
        ASSERT_FALSE(events.back().is_discarded()) << request.body;
    }
    EXPECT_EQ(events[0]["message"], "download: curl: (6) h\xEF\xBF\xBDst \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(events[0]["extra"]["said"], "h\xEF\xBF\xBDst");
    EXPECT_EQ(events[1]["exception"]["values"][0]["value"], "bad \xEF\xBF\xBD");
    EXPECT_EQ(events[1]["exception"]["values"][0]["stacktrace"]["frames"][0]["filename"], "/src/\xEF\xBF\xBDt\xEF\xBF\xBD.cpp");
    EXPECT_EQ(events[2]["message"], "still running");
}

TEST_F(CrashClientTest, ShuttingDownDeliversWhatIsQueuedWithinItsTime)
{
    {
        std::unique_ptr<CrashClient> client = start_client();
        for (int i = 0; i < 3; ++i)
            client->capture_message("queued " + std::to_string(i), ReportLevel::Warning);
    }
    EXPECT_EQ(server.requests().size(), 3u);

    // A server that never answers in time holds the shut-down no longer
    // than its time-out.
    server.set_rules({ { .delay = 5000ms } });
    auto started = std::chrono::steady_clock::now();
    {
        std::unique_ptr<CrashClient> client = start_client(64, 300ms);
        client->capture_message("stuck", ReportLevel::Warning);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}
}
