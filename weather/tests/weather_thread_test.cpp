/*
 * Drives the weather thread's passes by hand, with a manual clock and a scripted curl, and checks
 * when a forecast is asked for, what is asked and what is published. A pass reads the settings and
 * positions from globals, calls the runner when an attempt is due, and writes the report, the
 * status and the changed flag that take_weather_changed() clears. The state object carries the
 * timing and the last answer from one pass to the next, so the order of passes and setting changes
 * matters. No process is started and no real time is waited for.
 */
#include "weather/weather_thread.h"

#include "base/log.h"
#include "config/live_settings.h"
#include "config/version/version.h"
#include "weather/tests/forecast_fixture.h"

#include <gtest/gtest.h>

#include <deque>

namespace tovrin {
namespace {

using testing::answer_with;
using testing::Entry;

// curl as the test scripts it: each run takes the next scripted result (the
// last one repeats) and is recorded with the time it ran.
struct FakeCurl {
    std::deque<ChildResult> results;
    std::vector<ChildRequest> requests;
    std::vector<Instant> times;

    ChildRunner runner()
    {
        // The function holds a pointer to this object and keeps nothing itself, so the script and
        // the record go on even though pass() asks for a new runner each time.
        return [this](const ChildRequest& request) {
            requests.push_back(request);
            times.push_back(now());
            // The script must not be empty, since front() of an empty deque is undefined.
            ChildResult result = results.front();
            if (results.size() > 1)
                results.pop_front();
            return result;
        };
    }
};

ChildResult answered(const std::string& text)
{
    ChildResult result {};
    result.started = true;
    result.exit_status = 0;
    result.output = text;
    return result;
}

ChildResult exited(int status)
{
    ChildResult result {};
    result.started = true;
    result.exit_status = status;
    // The same text goes with every status. The logged reasons further down name the status given,
    // not this text.
    result.error = "curl: (6) Could not resolve host";
    return result;
}

class WeatherThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_live_settings_for_test();
        reset_weather_for_test();
        reset_location_slots_for_test();
        AUTO_AMOUNT.store(1);
        SNOWING.store(1);
        // The default script: a good answer that repeats for as long as the test asks.
        curl.results = { answered(answer_with(Entry {})) };
    }
    void TearDown() override
    {
        reset_live_settings_for_test();
        reset_weather_for_test();
        reset_location_slots_for_test();
    }

    void set_mac_position(double latitude, double longitude)
    {
        std::lock_guard guard(MAC_POSITION.lock);
        MAC_POSITION.position = Coordinate { latitude, longitude };
    }

    // One round of the thread's loop: the 5 s sleep, then a pass.
    void pass()
    {
        // Moves the manual clock before the pass, so the first pass of a test runs at 5 s and not
        // at 0.
        clock.sleep_ns(WEATHER_PASS_NS);
        run_weather_pass(state, curl.runner());
    }
    // Passes until `seconds` have gone by.
    void passes_for(int seconds)
    {
        // Counts in steps of 5 s and rounds up: 7 seconds would make two passes.
        for (int elapsed = 0; elapsed < seconds; elapsed += 5)
            pass();
    }
    // at() throws for a request that was never made, so the tests check the count first.
    double seconds_since_start(size_t request) const { return (curl.times.at(request).ns - start.ns) / 1e9; }

    std::optional<WeatherReport> published()
    {
        std::lock_guard guard(WEATHER.lock);
        return WEATHER.report;
    }

    ManualClock clock;
    // Declared after the clock it installs and before the start time; members are built in this
    // order and destroyed in reverse, so the installed clock outlives its use.
    ScopedClock scoped_clock { clock };
    Instant start { clock.now() };
    LogCapture log;
    FakeCurl curl;
    WeatherThreadState state;
};

TEST_F(WeatherThreadTest, AsksCurlWithExactlyTheArgumentsAndARoundedPosition)
{
    // Chosen close to the rounding limit: 50.4449 goes down to 50.4 and 30.4501 goes up to 30.5.
    set_mac_position(50.4449, 30.4501);
    pass();
    ASSERT_EQ(curl.requests.size(), 1u);
    const ChildRequest& request = curl.requests[0];
    EXPECT_EQ(request.program, "/usr/bin/curl");
    std::string agent = "Tovrin/" + std::string(product_version()) + " " + std::string(product_web_address());
    // The list is compared in order. curl honours -q, which skips the user's curlrc, only as its
    // first argument, and -f turns an HTTP error into a failing exit status.
    std::vector<std::string> expected = { "-q", "-sS", "-m", "15", "--max-filesize", "200000", "--proto", "=https", "-A", agent,
        "-f", "https://" + std::string(forecast_host()) + "/weatherapi/locationforecast/2.0/complete?lat=50.4&lon=30.5" };
    EXPECT_EQ(request.arguments, expected);
    // Nothing of the user's environment but the proxy and certificate settings steers it.
    EXPECT_TRUE(request.clean_environment);
    EXPECT_EQ(request.kept_environment, CURL_KEPT_VARIABLES);
    // The runner's limits lie above curl's own 200000 bytes and 15 seconds, which leaves curl room
    // to stop first and report why.
    EXPECT_GT(request.output_cap_bytes, 200000u);
    EXPECT_GT(request.time_limit_seconds, 15.0);
    EXPECT_TRUE(log.contains("weather: asked, got an answer"));
    ASSERT_TRUE(published());
    EXPECT_TRUE(published()->snowing);
}

TEST_F(WeatherThreadTest, RoundsHalfAwayFromZeroAndWritesOneDecimal)
{
    struct Case {
        Coordinate position;
        const char* query;
    };
    // 0.25 is exact in binary and so a true half: it becomes 0.3 where rounding to even would give
    // 0.2. -179.96 reaches -180.0, and whole degrees keep their ".0".
    const Case cases[] = {
        { { -33.86, 151.21 }, "lat=-33.9&lon=151.2" },
        { { 0.25, -0.25 }, "lat=0.3&lon=-0.3" },
        { { 89.99, -179.96 }, "lat=90.0&lon=-180.0" },
        { { 7.0, 12.0 }, "lat=7.0&lon=12.0" },
    };
    for (const Case& test : cases) {
        std::string url = forecast_url("example.test", round_position(test.position));
        EXPECT_TRUE(url.ends_with(test.query)) << url;
    }
}

TEST_F(WeatherThreadTest, FetchesAfterFiveSecondsThenEvery1800AfterSuccessAnd60AfterFailure)
{
    set_mac_position(50.45, 30.52);
    curl.results = { answered(answer_with(Entry {})), exited(22), exited(6), answered(answer_with(Entry {})) };
    // The sum is 3725 s, the moment of the fifth request: success at 5, failures at 1805 and 1865,
    // success at 1925, then 1800 s more. The fifth request gets the repeated last result.
    passes_for(1800 + 60 + 60 + 1800 + 5);
    // Guards the indexes below; the exact count follows after them.
    ASSERT_GE(curl.times.size(), 5u);
    EXPECT_EQ(seconds_since_start(0), 5.0);
    EXPECT_EQ(seconds_since_start(1), 1805.0);
    EXPECT_EQ(seconds_since_start(2), 1865.0);
    EXPECT_EQ(seconds_since_start(3), 1925.0);
    EXPECT_EQ(seconds_since_start(4), 3725.0);
    EXPECT_EQ(curl.times.size(), 5u);
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "weather: asked, failed"), 2);
}

TEST_F(WeatherThreadTest, ANewRoundedPositionFetchesAfter60sAndDropsTheOldAnswer)
{
    set_mac_position(50.45, 30.52);
    pass();
    ASSERT_EQ(curl.requests.size(), 1u);
    ASSERT_TRUE(published());

    // The same 0.1-degree square: no early fetch.
    set_mac_position(50.46, 30.54);
    // Twice the 60 s limit, so a changed square would have shown. It also uses up that wait, which
    // is why the move further down is asked for on the very next pass.
    passes_for(120);
    EXPECT_EQ(curl.requests.size(), 1u);

    // Another square: asked once the 60 s since the last attempt have passed.
    // The attempt fails, and the old place's weather goes with it.
    curl.results = { exited(7) };
    set_mac_position(48.1, 11.6);
    pass();
    ASSERT_EQ(curl.requests.size(), 2u);
    EXPECT_TRUE(curl.requests[1].arguments.back().ends_with("lat=48.1&lon=11.6"));
    EXPECT_FALSE(published());
    // The pass that drops a report leaves the status alone; a second one, finding nothing changed,
    // writes it.
    pass();
    EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(WeatherStatus::Offline));
}

// The capped and killed results carry a complete good answer, so the flag or the signal alone has
// to fail them. In the bad UTF-8 case C3 opens a two-byte character and 28 cannot continue it.
TEST_F(WeatherThreadTest, EveryFailureOfTheChildCountsAsAFailedAttempt)
{
    ChildResult not_started {};
    not_started.error = "No such file or directory";
    ChildResult timed_out = exited(28);
    timed_out.timed_out = true;
    ChildResult capped = answered(answer_with(Entry {}));
    capped.capped = true;
    ChildResult killed = answered(answer_with(Entry {}));
    killed.signal = 9;
    killed.exit_status = -1;
    ChildResult not_utf8 = answered(answer_with(Entry {}) + "\xc3\x28");
    ChildResult unreadable = answered("<html>Service Unavailable</html>");
    ChildResult truncated = answered(answer_with(Entry {}).substr(0, 180));
    for (const ChildResult& result : { not_started, exited(22), timed_out, capped, killed, not_utf8, unreadable, truncated }) {
        EXPECT_FALSE(fetch_forecast({ 1.0, 2.0 }, [&](const ChildRequest&) { return result; }).ok())
            << result.output.substr(0, 40) << result.error;
    }
    // The same call with an unspoiled answer succeeds, so each rejection above is due to the one
    // thing changed in it.
    EXPECT_TRUE(fetch_forecast({ 1.0, 2.0 }, [&](const ChildRequest&) { return answered(answer_with(Entry {})); }).ok());
}

TEST_F(WeatherThreadTest, TheReasonOfAFailureIsLoggedOncePerChange)
{
    set_mac_position(50.45, 30.52);
    ChildResult not_found = exited(22);
    // The HTTP status in the logged reason is taken from this output; the exit status supplies the
    // rest.
    not_found.output = "curl: (22) The requested URL returned error: 404\n";
    ChildResult timed_out = exited(-1);
    timed_out.timed_out = true;
    timed_out.error = "/usr/bin/curl did not finish within 20 seconds";
    // Three 404s, two certificate failures, a time-out, an answer, a 404 again.
    curl.results = { not_found, not_found, not_found, exited(60), exited(60), timed_out, answered(answer_with(Entry {})), not_found };
    // Six failures from 5 s on, 60 s apart, put the answer at 365 s. The last 404 follows 1800 s
    // later, at 2165 s, on the final pass.
    passes_for(5 + 6 * 60 + 1800);
    ASSERT_EQ(curl.requests.size(), 8u);

    std::vector<std::string> reasons;
    for (const std::string& line : log.lines()) {
        if (line.starts_with("weather: failed because "))
            reasons.push_back(line.substr(std::string_view("weather: failed because ").size()));
    }
    std::vector<std::string> expected {
        "curl exit 22 (the server answered with an error), HTTP status 404",
        "curl exit 60 (the server's certificate is not trusted)",
        "/usr/bin/curl did not finish within 20 seconds",
        "curl exit 22 (the server answered with an error), HTTP status 404",
    };
    EXPECT_EQ(reasons, expected);
    // The line of every attempt stays as it was.
    auto lines = log.lines();
    // Three 404s, two certificate failures, the time-out and the last 404 make seven, against four
    // logged reasons.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "weather: asked, failed"), 7);
}

TEST_F(WeatherThreadTest, AnAnswerStaysUsableFor3600sThenTheStatusTellsWhy)
{
    set_mac_position(50.45, 30.52);
    curl.results = { answered(answer_with(Entry {})), exited(6) };
    pass();
    ASSERT_TRUE(published());
    // The same place: failures every 60 s leave the answer in use ...
    passes_for(3600);
    // Pins the boundary: at an age of exactly 3600 s the answer still counts, and the pass 5 s
    // later drops it.
    EXPECT_EQ(clock.now().ns - curl.times[0].ns, 3600'000'000'000);
    EXPECT_TRUE(published());
    EXPECT_GT(curl.requests.size(), 2u);
    // ... until it is more than an hour old.
    pass();
    EXPECT_FALSE(published());
    pass();
    EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(WeatherStatus::Offline));
}

TEST_F(WeatherThreadTest, StatusReasonsWithoutAReport)
{
    struct Case {
        const char* name;
        bool automatic;
        bool typed_city;
        bool position;
        uint8_t permission;
        WeatherStatus status;
    };
    // The names give the permission numbers: 0 undecided, 1 restricted, 2 denied, 3 allowed. The
    // last case has both a position and a denied permission and still expects NoCity, because a
    // typed city leaves the Mac's location out of account.
    const Case cases[] = {
        { "manual amount", false, false, true, 3, WeatherStatus::Waiting },
        { "no fix yet, permission undecided", true, false, false, 0, WeatherStatus::NoLocation },
        { "no fix, restricted", true, false, false, 1, WeatherStatus::Denied },
        { "no fix, denied", true, false, false, 2, WeatherStatus::Denied },
        { "no fix, allowed", true, false, false, 3, WeatherStatus::NoLocation },
        { "typed city without a match", true, true, true, 2, WeatherStatus::NoCity },
    };
    for (const Case& test : cases) {
        reset_weather_for_test();
        reset_location_slots_for_test();
        // None of the cases expects 200, so a match below proves that this pass wrote the status.
        WEATHER_STATUS.store(200);
        AUTO_AMOUNT.store(test.automatic ? 1 : 0);
        USE_TYPED_CITY.store(test.typed_city ? 1 : 0);
        LOCATION_AUTH_STATUS.store(test.permission);
        if (test.position)
            set_mac_position(10.0, 10.0);
        curl.results = { exited(6) };
        WeatherThreadState fresh;
        // Timing and answer of the previous case go with the old state; otherwise its last attempt
        // would hold back this one.
        state = fresh;
        run_weather_pass(state, curl.runner());
        EXPECT_FALSE(published()) << test.name;
        EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(test.status)) << test.name;
    }
}

TEST_F(WeatherThreadTest, TheTypedCityIsUsedOnlyWhileItsMatchStands)
{
    USE_TYPED_CITY.store(1);
    set_typed_city("Lviv");
    set_mac_position(10.0, 10.0);
    {
        std::lock_guard guard(CITY_LOOKUP.lock);
        // The match remembers the text it was found for, and it counts only while the typed city
        // is that same text.
        CITY_LOOKUP.match = CityMatch { "Lviv", 49.84, 24.03, "Lviv, Ukraine" };
    }
    pass();
    ASSERT_EQ(curl.requests.size(), 1u);
    EXPECT_TRUE(curl.requests[0].arguments.back().ends_with("lat=49.8&lon=24.0"));

    set_typed_city("Lvi");
    // Longer than both the 1800 s refetch and the 3600 s life of an answer. With "Lvi" unmatched
    // there is no fallback to the Mac's position at 10, 10: nothing is asked and the old report
    // runs out.
    passes_for(4000);
    EXPECT_EQ(curl.requests.size(), 1u);
    EXPECT_FALSE(published());
    EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(WeatherStatus::NoCity));
}

TEST_F(WeatherThreadTest, WeatherChangedIsRaisedOnceForEachVisibleChange)
{
    set_mac_position(50.45, 30.52);
    // Gusts of "1e999" count as missing; the report must stay equal to itself
    // from pass to pass instead of carrying a NaN.
    Entry stormy;
    stormy.gust = "1e999";
    curl.results = { answered(answer_with(stormy)), exited(6) };
    pass();
    ASSERT_TRUE(published());
    EXPECT_EQ(published()->gustiness, 0.0f);
    EXPECT_TRUE(take_weather_changed());
    for (int round = 0; round < 20; ++round) {
        // The flag was cleared by the take before the loop, so a raise here could only come from a
        // new change.
        pass();
        EXPECT_FALSE(take_weather_changed()) << round;
    }

    // Snow turned off: no more fetching, but the answer is still published.
    SNOWING.store(0);
    size_t asked = curl.requests.size();
    passes_for(600);
    EXPECT_EQ(curl.requests.size(), asked);
    EXPECT_TRUE(published());

    // The amount set by hand: one change, then quiet.
    AUTO_AMOUNT.store(0);
    pass();
    EXPECT_FALSE(published());
    EXPECT_TRUE(take_weather_changed());
    pass();
    EXPECT_FALSE(take_weather_changed());

    // Back to automatic within the hour: the stored answer comes back.
    AUTO_AMOUNT.store(1);
    // The answer comes from the state, not from a new fetch: it is about 12 minutes old, and the
    // script has only failures left.
    pass();
    EXPECT_TRUE(published());
    EXPECT_TRUE(take_weather_changed());
}

TEST_F(WeatherThreadTest, TheStatusIsWrittenOnlyOnAPassThatRepeatsTheReport)
{
    // No position and no permission: the first pass stores "no report" over
    // "no report" and so writes the status at once.
    pass();
    EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(WeatherStatus::NoLocation));
    // There was no report before or after this pass, so the flag stands for the status change
    // alone.
    EXPECT_TRUE(take_weather_changed());
    pass();
    EXPECT_FALSE(take_weather_changed());

    // A report replaces "no report": the status waits for the next pass.
    set_mac_position(50.45, 30.52);
    pass();
    EXPECT_TRUE(published());
    EXPECT_TRUE(take_weather_changed());
    // The status is stale for this one pass: it still says NoLocation although a report is out.
    EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(WeatherStatus::NoLocation));
    pass();
    EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(WeatherStatus::Waiting));
    // The late status write is a visible change of its own, so one new report raises the flag on
    // two passes in a row.
    EXPECT_TRUE(take_weather_changed());
    pass();
    EXPECT_FALSE(take_weather_changed());
}

}
}
