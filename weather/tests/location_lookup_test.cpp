/*
 * Drives the location lookups by hand, calling the tick's functions and the completions on a
 * manual clock and then reading the shared settings, slots and log. The fixture installs services
 * that make fake locators steered by a script and, by default, fake geocoders that queue each
 * request with its completion, so a test chooses when an answer arrives. A typed city goes from
 * the settings through lookup_typed_city into a request, and its answer comes back as a match, an
 * outcome and a cleared busy flag. That state is global, so it is reset before and after each
 * test.
 */
#include "weather/location_lookup.h"

#include "base/clock.h"
#include "base/log.h"
#include "config/live_settings.h"
#include "weather/curl_geocoder.h"
#include "weather/weather_slot.h"
#include "weather/weather_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace tovrin {
namespace {

// The test keeps this script while the code under test owns the locator, so a test can change the
// permission or the fix between ticks and still read the counts.
struct LocatorScript {
    int64_t status { 3 };
    std::optional<Coordinate> fix;
    int prompts { 0 };
    int starts { 0 };
    int stops { 0 };
    bool decided_by_starting { false };
};

// Holds only a reference to the script, which must outlive the locator.
class FakeLocator final : public Locator {
public:
    explicit FakeLocator(LocatorScript& script)
        : script_(script)
    {
    }
    int64_t authorization_status() override { return script_.status; }
    void request_when_in_use_authorization() override { ++script_.prompts; }
    bool decided_by_starting() const override { return script_.decided_by_starting; }
    void start_updating() override { ++script_.starts; }
    void stop_updating() override { ++script_.stops; }
    std::optional<Coordinate> location() override { return script_.fix; }

private:
    LocatorScript& script_;
};

// A typed-city request has a text and no position; a reverse request has a position and an empty
// text. The completion is kept until the test calls it.
struct GeocodeRequest {
    std::string text;
    std::optional<Coordinate> position;
    std::string locale;
    GeocodeCompletion done;
};

// The queue belongs to the fixture, so requests stay answerable whatever happens to the geocoder
// that took them.
class FakeGeocoder final : public Geocoder {
public:
    explicit FakeGeocoder(std::deque<GeocodeRequest>& requests)
        : requests_(requests)
    {
    }
    void geocode_address(const std::string& text, const std::string& locale, GeocodeCompletion done) override
    {
        requests_.push_back({ text, std::nullopt, locale, std::move(done) });
    }
    void reverse_geocode(Coordinate position, const std::string& locale, GeocodeCompletion done) override
    {
        requests_.push_back({ {}, position, locale, std::move(done) });
    }

private:
    std::deque<GeocodeRequest>& requests_;
};

// One place and no error; the default position is valid, so the answer is usable unless the names
// make it otherwise.
GeocodeAnswer found(std::string locality, std::string area, std::string country, Coordinate at = { 49.84, 24.03 })
{
    return GeocodeAnswer { std::vector<Placemark> { Placemark { at, std::move(locality), std::move(area), std::move(country) } }, std::nullopt };
}

// Each test starts with the automatic amount on, the typed city Lviv followed, location allowed
// and both services present; a test then changes just what it is about.
class LocationLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_live_settings_for_test();
        reset_location_slots_for_test();
        // The locator is made once and kept, so one left from an earlier test would otherwise be
        // used instead of this fixture's.
        reset_location_lookup_for_test();
        // The flag is read when a locator is asked for, so a test can still clear it after SetUp.
        services.make_locator = [this]() -> std::unique_ptr<Locator> {
            if (!locator_present)
                return nullptr;
            return std::make_unique<FakeLocator>(script);
        };
        services.make_geocoder = [this]() -> std::unique_ptr<Geocoder> {
            if (!geocoder_present)
                return nullptr;
            return std::make_unique<FakeGeocoder>(requests);
        };
        // Only the address is handed over, so services must stay alive until TearDown installs
        // nullptr.
        set_location_services(&services);
        AUTO_AMOUNT.store(1);
        USE_TYPED_CITY.store(1);
        set_typed_city("Lviv");
    }
    void TearDown() override
    {
        // The locator and geocoders go first, while the script and the queue they refer to still
        // exist.
        reset_location_lookup_for_test();
        set_location_services(nullptr);
        reset_live_settings_for_test();
        reset_location_slots_for_test();
    }

    // Answers the oldest request still waiting.
    void answer(const GeocodeAnswer& answer)
    {
        ASSERT_FALSE(requests.empty());
        // The request leaves the queue before its completion runs, so the queue then holds only
        // requests still waiting, even if the completion adds one.
        GeocodeRequest request = std::move(requests.front());
        requests.pop_front();
        request.done(answer);
    }

    // Copies the name under the slot's lock, so callers compare without holding it.
    std::optional<std::string> place_name()
    {
        std::lock_guard guard(MAC_PLACE_NAME.lock);
        return MAC_PLACE_NAME.name;
    }

    ManualClock clock;
    // Declared after clock, so it is destroyed first and does not outlast the clock it was given.
    ScopedClock scoped_clock { clock };
    LogCapture log;
    LocationServices services;
    bool locator_present { true };
    bool geocoder_present { true };
    LocatorScript script;
    std::deque<GeocodeRequest> requests;
};

TEST_F(LocationLookupTest, DisplayNamesLeaveOutEmptyPartsAndRepeats)
{
    struct Case {
        Placemark place;
        const char* name;
    };
    // Whole parts are compared: Lviv Oblast is kept beside Lviv, while the second Monaco goes even
    // though an empty area stands between the two.
    const Case cases[] = {
        { { {}, "Paris", "Paris", "France" }, "Paris, France" },
        { { {}, "", "Bavaria", "Germany" }, "Bavaria, Germany" },
        { { {}, "Lviv", "Lviv Oblast", "Ukraine" }, "Lviv, Lviv Oblast, Ukraine" },
        { { {}, "Monaco", "", "Monaco" }, "Monaco" },
        { { {}, "", "", "" }, "" },
    };
    for (const Case& test : cases)
        EXPECT_EQ(city_display_name(test.place), test.name);
}

TEST_F(LocationLookupTest, TheTickAsksTheSameTextAtMostEvery180sAnd3600sAfterNotFound)
{
    // The first ask of a text is not held back, even without force.
    lookup_typed_city(false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().text, "Lviv");
    EXPECT_EQ(requests.front().locale, "en");
    EXPECT_EQ(CITY_LOOKUP_BUSY.load(), 1);
    // Starting a lookup already raises the change flag, before any answer. Taking the flag also
    // clears it.
    EXPECT_TRUE(take_weather_changed());

    answer(GeocodeAnswer { std::nullopt, GEOCODE_NETWORK_ERROR });
    EXPECT_TRUE(log.contains("weather: city lookup failed (code 2)"));
    EXPECT_EQ(CITY_LOOKUP_OUTCOME.load(), static_cast<uint8_t>(CityLookupOutcome::Failed));
    EXPECT_EQ(CITY_LOOKUP_BUSY.load(), 0);

    // Every 2 s tick until 179 s: nothing; at 180 s: asked again.
    for (int tick = 0; tick < 89; ++tick) {
        clock.advance_seconds(2.0);
        lookup_typed_city(false);
    }
    EXPECT_TRUE(requests.empty());
    // The 89 ticks ended at 178 s; this one reaches exactly 180 s, and the limit itself is enough
    // to ask again.
    clock.advance_seconds(2.0);
    lookup_typed_city(false);
    ASSERT_EQ(requests.size(), 1u);

    // An empty list without an error means the service answered and knows no such place, so the
    // long wait of 3600 s applies, not the 180 s of a failure.
    answer(GeocodeAnswer { std::vector<Placemark> {}, std::nullopt });
    EXPECT_TRUE(log.contains("weather: city not found (code 0)"));
    EXPECT_EQ(CITY_LOOKUP_OUTCOME.load(), static_cast<uint8_t>(CityLookupOutcome::NotFound));
    // One second short of the wait; the forced ask that follows comes at the same moment and goes
    // through.
    clock.advance_seconds(3599.0);
    lookup_typed_city(false);
    EXPECT_TRUE(requests.empty());
    // Find asks at once.
    lookup_typed_city(true);
    ASSERT_EQ(requests.size(), 1u);
    answer(found("Lviv", "Lviv Oblast", "Ukraine"));
    EXPECT_TRUE(log.contains("weather: city found"));
    EXPECT_EQ(CITY_LOOKUP_OUTCOME.load(), static_cast<uint8_t>(CityLookupOutcome::Found));
    std::optional<CityPosition> result = city_lookup_result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "Lviv, Lviv Oblast, Ukraine");
    EXPECT_EQ(result->latitude, 49.84);

    // A resolved text is never asked again, not even with force.
    clock.advance_seconds(10000.0);
    lookup_typed_city(false);
    lookup_typed_city(true);
    EXPECT_TRUE(requests.empty());
}

TEST_F(LocationLookupTest, AnAnswerForAnOlderTextChangesNothing)
{
    lookup_typed_city(true);
    // The first request is still unanswered, so two lookups are now under way for different texts,
    // and the busy flag does not hold back the second.
    set_typed_city("Kyiv");
    CITY_LOOKUP_OUTCOME.store(0);
    lookup_typed_city(true);
    ASSERT_EQ(requests.size(), 2u);
    // Clears the flag raised by the two asks, so the check after the old answer sees only what
    // that answer did.
    take_weather_changed();

    // The oldest request was made for Lviv, which is no longer the typed text. Its answer must
    // also leave the busy flag at 1, because the lookup for Kyiv is still out.
    answer(found("Lviv", "", "Ukraine"));
    EXPECT_FALSE(city_lookup_result());
    EXPECT_EQ(CITY_LOOKUP_BUSY.load(), 1);
    EXPECT_FALSE(take_weather_changed());
    EXPECT_FALSE(log.contains("weather: city found"));

    answer(found("Kyiv", "", "Ukraine", { 50.45, 30.52 }));
    ASSERT_TRUE(city_lookup_result());
    EXPECT_EQ(city_lookup_result()->name, "Kyiv, Ukraine");
}

TEST_F(LocationLookupTest, UnusableAnswersCountAsNotFoundErrorsAsFailedAndBothKeepTheOldMatch)
{
    {
        // The inner scope releases the lock before the lookups below, which use the same slot.
        std::lock_guard guard(CITY_LOOKUP.lock);
        // The match is for another text than the typed Lviv, so the lookup still asks, and any
        // overwriting would show in the query.
        CITY_LOOKUP.match = CityMatch { "Odesa", 46.48, 30.72, "Odesa, Ukraine" };
    }
    struct Case {
        const char* name;
        GeocodeAnswer answer;
        const char* line;
    };
    // Without an error the logged code is 0. A usable place needs both a position and a name, so
    // lacking either one counts as not found.
    const Case cases[] = {
        { "no places", { std::nullopt, std::nullopt }, "weather: city not found (code 0)" },
        { "a place without a position", { std::vector<Placemark> { { std::nullopt, "Lviv", "", "Ukraine" } }, std::nullopt },
            "weather: city not found (code 0)" },
        { "a place without a name", { std::vector<Placemark> { { Coordinate { 1, 2 }, "", "", "" } }, std::nullopt },
            "weather: city not found (code 0)" },
    };
    for (const Case& test : cases) {
        log.clear();
        // The clock stands still and the text stays the same, so without force the second row
        // would be throttled. The same holds for the error rows.
        lookup_typed_city(true);
        answer(test.answer);
        EXPECT_TRUE(log.contains(test.line)) << test.name;
        EXPECT_EQ(CITY_LOOKUP_OUTCOME.load(), static_cast<uint8_t>(CityLookupOutcome::NotFound)) << test.name;
        // Taken last in the loop body, so it is released before the next row's lookup.
        std::lock_guard guard(CITY_LOOKUP.lock);
        ASSERT_TRUE(CITY_LOOKUP.match);
        EXPECT_EQ(CITY_LOOKUP.match->query, "Odesa") << test.name;
    }
    // An error of any kind says nothing about the city: the lookup failed.
    const std::pair<GeocodeAnswer, const char*> errors[] = {
        { { std::nullopt, GEOCODE_NETWORK_ERROR }, "weather: city lookup failed (code 2)" },
        { { std::nullopt, GEOCODE_SERVICE_ERROR }, "weather: city lookup failed (code 1)" },
    };
    for (const auto& [error, line] : errors) {
        log.clear();
        lookup_typed_city(true);
        answer(error);
        EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(CITY_LOOKUP_OUTCOME.load(), static_cast<uint8_t>(CityLookupOutcome::Failed)) << line;
        std::lock_guard guard(CITY_LOOKUP.lock);
        ASSERT_TRUE(CITY_LOOKUP.match);
        EXPECT_EQ(CITY_LOOKUP.match->query, "Odesa");
    }
}

TEST_F(LocationLookupTest, AnHttpErrorOfTheWebGeocoderIsAFailedLookupAskedAgainAfter180s)
{
    // The real geocoder over a curl that exits 22 (-f and an HTTP 429 or 5xx).
    std::vector<std::function<void()>> main_jobs;
    int runs = 0;
    // Replaces the fixture's maker before the first lookup; the new one is reached through the
    // services already installed.
    services.make_geocoder = [&]() -> std::unique_ptr<Geocoder> {
        CurlGeocoderSetup setup;
        setup.host = "geo.example";
        setup.runner = [&](const ChildRequest&) {
            ++runs;
            ChildResult result {};
            result.started = true;
            result.exit_status = 22;
            // The child did print something, but exit status 22 decides: the result is an error,
            // not an answer to be read.
            result.output = "curl: (22) The requested URL returned error: 429";
            return result;
        };
        // The work runs at once on the calling thread, so runs has its new value when
        // lookup_typed_city returns; only the completion waits in main_jobs.
        setup.start_work = [](std::function<void()> job) { job(); };
        setup.post_to_main = [&](std::function<void()> job) { main_jobs.push_back(std::move(job)); };
        return make_curl_geocoder(std::move(setup));
    };
    lookup_typed_city(true);
    ASSERT_EQ(main_jobs.size(), 1u);
    main_jobs.front()();
    EXPECT_TRUE(log.contains("weather: city lookup failed (code 1)"));
    EXPECT_EQ(CITY_LOOKUP_OUTCOME.load(), static_cast<uint8_t>(CityLookupOutcome::Failed));
    // A refusal by the service is throttled like a network failure: nothing at 179 s, a second run
    // at 180 s, not after 3600 s.
    clock.advance_seconds(179.0);
    lookup_typed_city(false);
    EXPECT_EQ(runs, 1);
    clock.advance_seconds(1.0);
    lookup_typed_city(false);
    EXPECT_EQ(runs, 2);
}

TEST_F(LocationLookupTest, NothingIsAskedWithoutTheAutomaticAmountATypedCityOrAGeocoder)
{
    // Each condition is switched off while the others hold, and force overrides none of them.
    AUTO_AMOUNT.store(0);
    lookup_typed_city(true);
    AUTO_AMOUNT.store(1);
    USE_TYPED_CITY.store(0);
    lookup_typed_city(true);
    USE_TYPED_CITY.store(1);
    set_typed_city("");
    lookup_typed_city(true);
    EXPECT_TRUE(requests.empty());

    set_typed_city("Lviv");
    geocoder_present = false;
    lookup_typed_city(true);
    // No completion will come when there is no geocoder, so a busy flag set here would stay set.
    EXPECT_EQ(CITY_LOOKUP_BUSY.load(), 0);
    EXPECT_FALSE(take_weather_changed());
}

TEST_F(LocationLookupTest, WithoutALocationServiceTheStatusSaysLocationIsNotAvailable)
{
    USE_TYPED_CITY.store(0);
    locator_present = false;
    // Clears earlier changes, so the flag checked below comes from the start itself.
    take_weather_changed();
    start_location_updates(true);
    EXPECT_TRUE(log.contains("weather: CoreLocation not available"));
    // A missing locator is published as 1, the value for a restricted permission.
    EXPECT_EQ(LOCATION_AUTH_STATUS.load(), 1);
    EXPECT_TRUE(take_weather_changed());
    // The tick keeps running without a locator and must simply find no fix.
    take_location_fix();
    EXPECT_FALSE(mac_position());

    // What the weather pane then shows: not "waiting for this computer's
    // location" but the text that location is off and a city can be typed.
    reset_weather_for_test();
    WeatherThreadState state;
    // The runner's result says that no child started, so the pass has no forecast to work with;
    // the status must still come from the location.
    run_weather_pass(state, [](const ChildRequest&) { return ChildResult {}; });
    EXPECT_EQ(WEATHER_STATUS.load(), static_cast<uint8_t>(WeatherStatus::Denied));
}

TEST_F(LocationLookupTest, ARefusalIsAskedAgainEveryMinuteWhileTheWeatherFollowsThisComputer)
{
    USE_TYPED_CITY.store(0);
    script.status = 2;
    start_location_updates(true);
    EXPECT_EQ(script.starts, 1);

    // Every 2 s tick: a new start once a minute has passed since the last.
    for (int tick = 0; tick < 29; ++tick) {
        // 29 ticks make 58 s; the tick after the loop reaches 60 s and starts again. The one after
        // that is only 2 s past the new start, so the minute is counted anew from each start.
        clock.advance_seconds(2.0);
        take_location_fix();
    }
    EXPECT_EQ(script.starts, 1);
    clock.advance_seconds(2.0);
    take_location_fix();
    EXPECT_EQ(script.starts, 2);
    clock.advance_seconds(2.0);
    take_location_fix();
    EXPECT_EQ(script.starts, 2);

    // Not while the amount is picked by hand or a typed city is followed.
    for (auto [automatic, typed] : { std::pair { 0, 0 }, std::pair { 1, 1 } }) {
        // The pair 0, 0 is an amount picked by hand, and 1, 1 is a typed city being followed.
        AUTO_AMOUNT.store(static_cast<uint8_t>(automatic));
        USE_TYPED_CITY.store(static_cast<uint8_t>(typed));
        // Twice the retry time, so only the settings can be holding the start back.
        clock.advance_seconds(120.0);
        take_location_fix();
        EXPECT_EQ(script.starts, 2);
    }
    AUTO_AMOUNT.store(1);
    USE_TYPED_CITY.store(0);

    // The user allows it: the status follows, and a granted status is not retried.
    script.status = 3;
    // The permission has changed and more than a minute has passed since the last start, yet this
    // tick must start updates once, not twice.
    take_location_fix();
    EXPECT_EQ(LOCATION_AUTH_STATUS.load(), 3);
    EXPECT_EQ(script.starts, 3);
    clock.advance_seconds(120.0);
    take_location_fix();
    EXPECT_EQ(script.starts, 3);
}

TEST_F(LocationLookupTest, ALocatorDecidedByStartingStartsAtLaunchWithoutAPrompt)
{
    USE_TYPED_CITY.store(0);
    script.status = 0;
    // With status 0 and no leave to ask, an ordinary locator would stay idle; this flag alone lets
    // the start through.
    script.decided_by_starting = true;
    start_location_updates(false);
    EXPECT_EQ(script.starts, 1);
    EXPECT_EQ(script.prompts, 0);
    EXPECT_FALSE(log.contains("weather: asking for location"));
    EXPECT_EQ(LOCATION_AUTH_STATUS.load(), 0);
}

TEST_F(LocationLookupTest, AnUndecidedPermissionIsAskedOnlyWhenTheUserActed)
{
    // This locator has a separate prompt, so the undecided permission holds back both the prompt
    // and the start until may_ask is true.
    script.status = 0;
    start_location_updates(false);
    EXPECT_EQ(script.prompts, 0);
    EXPECT_EQ(script.starts, 0);
    EXPECT_FALSE(log.contains("weather: asking for location"));
    start_location_updates(true);
    EXPECT_EQ(script.prompts, 1);
    EXPECT_EQ(script.starts, 1);
    EXPECT_TRUE(log.contains("weather: asking for location"));

    // Denied still starts updates, and the status is published as it is.
    script.status = 2;
    start_location_updates(false);
    EXPECT_EQ(LOCATION_AUTH_STATUS.load(), 2);
    EXPECT_EQ(script.starts, 2);
    // A negative status is no known permission and is published as 0, undecided.
    script.status = -7;
    start_location_updates(false);
    EXPECT_EQ(LOCATION_AUTH_STATUS.load(), 0);
}

TEST_F(LocationLookupTest, TheFirstValidFixStartsOneRoundedReverseLookup)
{
    script.status = 0;
    start_location_updates(true);
    take_weather_changed();

    // Granted on the tick: updates start again.
    script.status = 3;
    // The tick notices the change from 0 to 3, publishes it and starts updates again, which makes
    // the second start.
    take_location_fix();
    EXPECT_EQ(LOCATION_AUTH_STATUS.load(), 3);
    EXPECT_TRUE(take_weather_changed());
    EXPECT_EQ(script.starts, 2);

    // Latitude must lie within 90 and longitude within 180 on either side. NaN compares false with
    // every bound, so a test for being outside the range would let it through.
    for (Coordinate invalid : { Coordinate { 91.0, 0.0 }, Coordinate { 0.0, -180.5 }, Coordinate { std::nan(""), 0.0 } }) {
        script.fix = invalid;
        take_location_fix();
        EXPECT_FALSE(mac_position());
    }

    script.fix = Coordinate { 50.4471, 30.5186 };
    take_location_fix();
    EXPECT_EQ(mac_position(), script.fix);
    EXPECT_TRUE(log.contains("weather: got this Mac's position"));
    // The first valid fix also stops the updates; the three invalid ones did not.
    EXPECT_EQ(script.stops, 1);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests.front().position);

    // A later fix still replaces the position but starts no second reverse lookup.
    script.fix = Coordinate { 48.0, 11.0 };
    take_location_fix();
    EXPECT_EQ(mac_position(), script.fix);
    EXPECT_EQ(requests.size(), 1u);

    // The area, Kyiv City, is left out: this name uses only the locality and the country, unlike
    // the typed city's display name.
    answer(found("Kyiv", "Kyiv City", "Ukraine"));
    EXPECT_EQ(place_name(), "Kyiv, Ukraine");
}

TEST_F(LocationLookupTest, APlaceNameNeedsALocalityOrACountry)
{
    struct Case {
        GeocodeAnswer answer;
        std::optional<std::string> name;
    };
    // An area alone gives no name, an empty locality leaves just the country, and equal parts are
    // written once.
    const Case cases[] = {
        { found("Monaco", "", "Monaco"), "Monaco" },
        { found("", "Bavaria", "Germany"), "Germany" },
        { found("", "Bavaria", ""), std::nullopt },
        { { std::nullopt, GEOCODE_NETWORK_ERROR }, std::nullopt },
    };
    for (const Case& test : cases) {
        // Empties the slot, so a row that expects no name cannot see the one stored by the row
        // before it.
        reset_location_slots_for_test();
        take_weather_changed();
        on_place_name_found(test.answer);
        EXPECT_EQ(place_name(), test.name);
        // The change flag must rise exactly when a name was stored, so a failed lookup causes no
        // update.
        EXPECT_EQ(take_weather_changed(), test.name.has_value());
    }
}

}
}
