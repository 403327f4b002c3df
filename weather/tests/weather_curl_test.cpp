// The forecast and the city lookup through the real /usr/bin/curl, against
// the loopback HTTPS test server that each test starts (the test route sends
// the requests there; certificate checks stay on).

#include "weather/curl_geocoder.h"
#include "weather/location_lookup.h"
#include "weather/tests/forecast_fixture.h"
#include "weather/weather_thread.h"

#include "base/log.h"
#include "base/program_end.h"
#include "platform/desktop.h"
#include "config/live_settings.h"
#include "config/version/version.h"
#include "tests/https_server/https_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tovrin {
namespace {

using testing::answer_with;
using testing::Entry;
using testing::HttpsTestServer;

// Fixtures and rules are registered under the bare path, while the requests arrive with a query
// behind it; the checks therefore expect this path plus "?lat=...&lon=...".
constexpr const char* FORECAST_PATH = "/weatherapi/locationforecast/2.0/complete";

// The settings, the weather, the position slots and the city lookup are globals that outlive a
// test, so they are reset both before and after it. The server and the log capture are members and
// start empty for each test.
class WeatherCurlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here makes gtest skip the test body, so no request is tried against a
        // server that did not start.
        ASSERT_TRUE(server.start(error)) << error;
        server.apply_to_this_process();
        // curl takes its proxy from these variables. One set on the build machine would draw the
        // requests away from the loopback server.
        for (const char* proxy : { "https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
            unsetenv(proxy);
        reset_live_settings_for_test();
        reset_weather_for_test();
        reset_location_slots_for_test();
        reset_location_lookup_for_test();
    }
    void TearDown() override
    {
        // The services object is a local of the test body and is gone by now, so the global
        // pointer to it is cleared before the lookup state is reset.
        set_location_services(nullptr);
        reset_location_lookup_for_test();
        reset_live_settings_for_test();
        reset_weather_for_test();
        reset_location_slots_for_test();
    }

    // The server answers the forecast with `entry`, for a machine at
    // `position` that is snowing with automatic amounts on.
    void serve_forecast(const Entry& entry, Coordinate position)
    {
        server.add_fixture(FORECAST_PATH, answer_with(entry));
        AUTO_AMOUNT.store(1);
        SNOWING.store(1);
        // The position slot is shared with the weather thread and is written under its lock.
        std::lock_guard guard(MAC_POSITION.lock);
        MAC_POSITION.position = position;
    }

    HttpsTestServer server;
    LogCapture log;
};

// Runs a single pass on the test's own thread with the real child runner. A fresh state asks on
// its first pass, so the manual clock never has to move.
TEST_F(WeatherCurlTest, ThePassFetchesAndPublishesTheFixtureForecast)
{
    Entry entry;
    entry.symbol_code = "heavysnow";
    entry.precipitation = "3.0";
    entry.gust = "15.0";
    entry.wind_speed = "2.0";
    serve_forecast(entry, Coordinate { 50.4471, 30.5186 });
    ManualClock clock;
    ScopedClock scoped_clock(clock);
    WeatherThreadState state;
    run_weather_pass(state, run_child);

    EXPECT_TRUE(log.contains("weather: asked, got an answer"));
    std::optional<WeatherReport> report;
    {
        // Copies the report out under the lock, so the checks below run without holding it.
        std::lock_guard guard(WEATHER.lock);
        report = WEATHER.report;
    }
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->snowing);
    EXPECT_EQ(report->level, 3);
    EXPECT_EQ(report->symbol, 75);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The position leaves the machine rounded to one decimal: 50.4471 becomes 50.4 and 30.5186
    // becomes 30.5.
    EXPECT_EQ(requests[0].path, std::string(FORECAST_PATH) + "?lat=50.4&lon=30.5");
    EXPECT_EQ(requests[0].header("User-Agent"), "Tovrin/" + std::string(product_version()) + " " + std::string(product_web_address()));
}

TEST_F(WeatherCurlTest, ServerErrorsHugeOrBrokenAnswersAreFailures)
{
    std::string huge = answer_with(Entry {});
    // 250000 extra spaces take the body past the 200000 bytes that curl is given as its
    // --max-filesize.
    huge.insert(huge.size() - 2, std::string(250000, ' '));
    std::string not_utf8 = answer_with(Entry {});
    // The bytes FF and FE never occur in UTF-8. They sit inside a complete extra string member, so
    // quotes and commas still pair up and the encoding is what is wrong. insert would throw if
    // "instant" were not found.
    not_utf8.insert(not_utf8.find("\"instant\""), "\"x\":\"\xff\xfe\",");
    struct Case {
        const char* name;
        testing::AnswerRule rule;
    };
    const Case cases[] = {
        { "server error", { FORECAST_PATH, {}, 503, answer_with(Entry {}), false } },
        { "over 200000 bytes", { FORECAST_PATH, {}, std::nullopt, huge, false } },
        { "cut off", { FORECAST_PATH, {}, std::nullopt, answer_with(Entry {}).substr(0, 200), false } },
        { "dropped", { FORECAST_PATH, {}, std::nullopt, std::nullopt, true } },
    };
    // One rule is installed per round, and the case name in the message tells which answer was
    // wrongly accepted.
    for (const Case& test : cases) {
        server.set_rules({ test.rule });
        ForecastResult result = fetch_forecast({ 1.0, 2.0 }, run_child);
        EXPECT_FALSE(result.ok()) << test.name;
    }
    // Cleared before the fixtures go in, because the rules above name the same path.
    server.set_rules({});
    // Bytes that are not UTF-8 come from a fixture file (the rules travel as JSON).
    server.add_fixture(FORECAST_PATH, not_utf8);
    EXPECT_FALSE(fetch_forecast({ 1.0, 2.0 }, run_child).ok());
    server.add_fixture(FORECAST_PATH, answer_with(Entry {}));
    // The control: the same call succeeds with a whole answer, so the failures above come from the
    // answers and not from the connection.
    EXPECT_TRUE(fetch_forecast({ 1.0, 2.0 }, run_child).ok());
    // Four rules and two fixtures make six requests. Each fetch asks exactly once, with no retry
    // after a failure.
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(WeatherCurlTest, ATypedCityResolvesThroughTheGeocoderAndAnUnreachableOneFails)
{
    server.add_fixture("/search", R"([{"place_id":1,"lat":"50.4500336","lon":"30.5241361",
        "address":{"city":"Київ","state":"Київ","country":"Україна","country_code":"ua"}}])");
    std::vector<std::function<void()>> main_jobs;
    LocationServices services;
    // The work runs inline, so curl has finished when lookup_typed_city() returns. Its answer is
    // held in main_jobs until the test runs it, which splits the lookup from its handling without
    // a second thread.
    services.make_geocoder = [&] {
        CurlGeocoderSetup setup;
        setup.runner = run_child;
        setup.host = std::string(geocoder_host());
        setup.start_work = [](std::function<void()> job) { job(); };
        setup.post_to_main = [&](std::function<void()> job) { main_jobs.push_back(std::move(job)); };
        return make_curl_geocoder(setup);
    };
    set_location_services(&services);
    AUTO_AMOUNT.store(1);
    USE_TYPED_CITY.store(1);
    set_typed_city("Київ");

    lookup_typed_city(false);
    ASSERT_EQ(main_jobs.size(), 1u);
    main_jobs[0]();
    std::optional<CityPosition> city = city_lookup_result();
    ASSERT_TRUE(city);
    // The name is built from the city and the country; the state, here the same word as the city,
    // does not show up in it.
    EXPECT_EQ(city->name, "Київ, Україна");
    // The geocoder's latitude is kept in full; the rounding to one decimal belongs to the forecast
    // request.
    EXPECT_EQ(city->latitude, 50.4500336);
    EXPECT_TRUE(log.contains("weather: city found"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].path.starts_with("/search?"));
    // The city travels as percent-encoded UTF-8, two bytes per Cyrillic letter: К is D0 9A, и is
    // D0 B8, ї is D1 97 and в is D0 B2.
    EXPECT_NE(requests[0].path.find("&q=%D0%9A%D0%B8%D1%97%D0%B2"), std::string::npos) << requests[0].path;

    // The service gone: curl cannot connect, which is a failed lookup.
    server.stop();
    set_typed_city("Lviv");
    lookup_typed_city(false);
    // The first job is still in the list, so the failed lookup's answer is the second one. A
    // failure is also handed to the main queue rather than dropped.
    ASSERT_EQ(main_jobs.size(), 2u);
    main_jobs[1]();
    EXPECT_TRUE(log.contains("weather: city lookup failed (code 2)"));
    EXPECT_EQ(CITY_LOOKUP_OUTCOME.load(), static_cast<uint8_t>(CityLookupOutcome::Failed));
}


TEST_F(WeatherCurlTest, TheRealThreadFetchesPublishesAndStopsWhenTheProgramEnds)
{
    Entry entry;
    entry.symbol_code = "lightsnow";
    entry.precipitation = "0.5";
    serve_forecast(entry, Coordinate { 48.8566, 2.3522 });
    // The thread as the program starts it, its passes a few milliseconds apart.
    WeatherThreadConfig config = default_weather_thread_config();
    // Just the sleep is replaced. The clock stays the real one, so the half hour between two
    // fetches does not shrink with it.
    config.sleep = [](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    std::thread thread(run_weather_thread, config);
    auto published = [] {
        std::lock_guard guard(WEATHER.lock);
        return WEATHER.report.has_value();
    };
    auto waited = std::chrono::steady_clock::now();
    // Polls with a 30 s limit, so a thread that never publishes gives a failed check instead of a
    // hung test.
    while (!published() && std::chrono::steady_clock::now() - waited < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The mark is what ends the thread's loop. It is taken back only after the join, since a
    // thread that missed it would go on and the join would never return.
    mark_program_ending();
    thread.join();
    reset_program_end_for_test();

    // Checked after the join: a fatal check leaving the test with the thread still joinable would
    // terminate the whole process.
    ASSERT_TRUE(published());
    {
        std::lock_guard guard(WEATHER.lock);
        EXPECT_TRUE(WEATHER.report->snowing);
    }
    EXPECT_TRUE(log.contains("weather: asked, got an answer"));
    // A good answer is not asked for again within the half hour.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, std::string(FORECAST_PATH) + "?lat=48.9&lon=2.4");
}

// The main queue of a desktop: counts what is handed to it.
class CountingQueue final : public MainQueue {
public:
    bool is_main_thread() override { return false; }
    // The job is counted and thrown away without being run. The counter is atomic because the
    // lookup workers post from their own threads.
    void post(std::function<void()>) override { posted.fetch_add(1); }
    std::atomic<int> posted { 0 };
};

// The reverse lookup is answered first and must post once, which shows that answers do reach the
// queue. The address lookup is then cut short by the quit and must leave the count at 1. The child
// process exits with 0 if both hold and with 3 otherwise.
TEST_F(WeatherCurlTest, AQuitDuringASlowLookupDropsItsAnswerAndEndsWithStatusZero)
{
    server.add_fixture("/reverse", R"({"lat":"49.8","lon":"24.0","address":{"city":"Lviv","country":"Ukraine"}})");
    server.add_fixture("/search", "[]");
    // The delay keeps the second lookup waiting for its answer while the end is marked and the
    // platform is taken away.
    server.set_rules({ testing::AnswerRule { .path = "/search", .delay = std::chrono::milliseconds(1500) } });
    // The block runs in a child process, so its end mark, its platform table and its exit do not
    // touch the other tests. The workers are joined before the exit, so the count is read after
    // the late answer had its chance to be posted.
    EXPECT_EXIT(
        {
            CountingQueue queue;
            Platform table;
            table.main_queue = &queue;
            set_platform(&table);
            // The lookups run on the program's own hand-over to the main
            // queue; the test keeps their threads to wait for them.
            std::vector<std::thread> workers;
            CurlGeocoderSetup setup = default_curl_geocoder_setup();
            setup.start_work = [&workers](std::function<void()> job) { workers.emplace_back(std::move(job)); };
            std::unique_ptr<Geocoder> geocoder = make_curl_geocoder(setup);
            geocoder->reverse_geocode(Coordinate { 49.84, 24.03 }, "en", [](GeocodeAnswer) {});
            workers.back().join();
            workers.pop_back();
            int answered_before = queue.posted.load();
            geocoder->geocode_address("Lviv", "en", [](GeocodeAnswer) {});
            server.wait_for_requests(2, std::chrono::seconds(10));
            // The quit, as the start-up ends the run: the end is marked, then
            // the desktop goes while the lookup still waits for its answer.
            mark_program_ending();
            set_platform(nullptr);
            geocoder.reset();
            for (std::thread& worker : workers)
                worker.join();
            std::exit(answered_before == 1 && queue.posted.load() == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // Both lookups reached the server, so the missing second post is a dropped answer and not a
    // request that was never sent.
    EXPECT_EQ(server.requests().size(), 2u);
}

}
}
