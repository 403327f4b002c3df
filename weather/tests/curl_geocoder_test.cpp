/*
 * Checks how the curl geocoder builds its URLs and arguments, reads a finished child process as
 * places or an error code, and hands a lookup between threads. No process or network is used: the
 * ChildResult values are built by hand, and the last test swaps the runner, the worker start and
 * the post to the main thread for lambdas. There a lookup goes from geocode_address into a queued
 * work job, which calls the runner and queues a main job, which calls the completion.
 */
#include "weather/curl_geocoder.h"

#include "weather/weather_thread.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

ChildResult answered(const std::string& text)
{
    ChildResult result {};
    result.started = true;
    result.exit_status = 0;
    result.output = text;
    return result;
}

// Sets no output, so in the table below the expected error can only come from the status or the
// flags.
ChildResult exited(int status)
{
    ChildResult result {};
    result.started = true;
    result.exit_status = status;
    return result;
}

constexpr const char* KYIV_SEARCH = R"([{"place_id":1,"lat":"50.4500336","lon":"30.5241361","display_name":"Київ, Україна",
  "address":{"city":"Київ","state":"Київ","ISO3166-2-lvl4":"UA-30","country":"Україна","country_code":"ua"}}])";

TEST(CurlGeocoder, TheTypedTextIsEscapedAndTheReversePositionRounded)
{
    // The space, ampersand, line feed, question mark and equals sign must all be escaped, or the
    // typed text could add its own lat parameter. É is escaped as its two UTF-8 bytes, %C3%89.
    std::string url = geocode_url("geo.example", "Saint-Étienne & co\n?lat=1", "fr");
    EXPECT_EQ(url, "https://geo.example/search?format=jsonv2&addressdetails=1&limit=1&accept-language=fr"
                   "&q=Saint-%C3%89tienne%20%26%20co%0A%3Flat%3D1");
    // The position goes out with one decimal, 50.4471 as 50.4 and -30.5186 as -30.5, so the
    // service learns it only to about 11 km of latitude.
    EXPECT_EQ(reverse_geocode_url("geo.example", { 50.4471, -30.5186 }, "uk"),
        "https://geo.example/reverse?format=jsonv2&addressdetails=1&zoom=10&accept-language=uk&lat=50.4&lon=-30.5");
    // An empty part stays empty (curl would otherwise measure it with strlen).
    std::string empty_locale = geocode_url("geo.example", std::string_view("Kyivx", 4), std::string_view("enxx", 0));
    // Both views end before their literals do, so an x in the URL would show that the view's
    // length was ignored.
    EXPECT_TRUE(empty_locale.ends_with("accept-language=&q=Kyiv")) << empty_locale;
    std::vector<std::string> arguments = geocode_arguments(url);
    // The count is asserted first because the next check indexes the list; an option added before
    // index 7 shifts that check.
    ASSERT_EQ(arguments.size(), 12u);
    EXPECT_EQ(arguments[7], "=https");
    EXPECT_EQ(arguments.back(), url);
}

TEST(CurlGeocoder, CurlFailuresAndAnswersBecomePlacesOrErrorCodes)
{
    // The exit status stays 0 here, so the time-out flag must win over a status that looks like
    // success.
    ChildResult timed_out = exited(0);
    timed_out.timed_out = true;
    ChildResult not_started {};
    // The text is a complete, readable answer; only the capped flag makes it an error.
    ChildResult capped = answered(KYIV_SEARCH);
    capped.capped = true;
    struct Case {
        const char* name;
        ChildResult child;
        std::optional<int64_t> error;
        size_t places;
    };
    // An empty array and the reverse lookup's error object are proper answers without a place, so
    // they carry no error code; text that cannot be read as an answer does.
    const Case cases[] = {
        { "host not found", exited(6), GEOCODE_NETWORK_ERROR, 0 },
        { "no connection", exited(7), GEOCODE_NETWORK_ERROR, 0 },
        { "curl's time limit", exited(28), GEOCODE_NETWORK_ERROR, 0 },
        { "TLS handshake", exited(35), GEOCODE_NETWORK_ERROR, 0 },
        { "the runner's time limit", timed_out, GEOCODE_NETWORK_ERROR, 0 },
        { "HTTP error", exited(22), GEOCODE_SERVICE_ERROR, 0 },
        { "curl missing", not_started, GEOCODE_SERVICE_ERROR, 0 },
        { "too large", capped, GEOCODE_SERVICE_ERROR, 0 },
        { "not JSON", answered("<html>"), GEOCODE_SERVICE_ERROR, 0 },
        { "not UTF-8", answered("[{\"address\":{\"city\":\"\xff\"}}]"), GEOCODE_SERVICE_ERROR, 0 },
        { "a number", answered("7"), GEOCODE_SERVICE_ERROR, 0 },
        { "nothing found", answered("[]"), std::nullopt, 0 },
        { "reverse found nothing", answered(R"({"error":"Unable to geocode"})"), std::nullopt, 0 },
        { "one place", answered(KYIV_SEARCH), std::nullopt, 1 },
    };
    for (const Case& test : cases) {
        GeocodeAnswer answer = read_geocode_answer(test.child);
        EXPECT_EQ(answer.error, test.error) << test.name;
        // A missing list and an empty one both count as 0 places here.
        EXPECT_EQ(answer.placemarks ? answer.placemarks->size() : 0, test.places) << test.name;
    }
}

TEST(CurlGeocoder, PlacesKeepTheirPartsAndOnlySaneCoordinates)
{
    GeocodeAnswer kyiv = read_geocode_answer(answered(KYIV_SEARCH));
    ASSERT_TRUE(kyiv.placemarks && kyiv.placemarks->size() == 1);
    const Placemark& place = kyiv.placemarks->front();
    ASSERT_TRUE(place.location);
    EXPECT_EQ(place.location->latitude, 50.4500336);
    EXPECT_EQ(place.location->longitude, 30.5241361);
    EXPECT_EQ(place.locality, "Київ");
    EXPECT_EQ(place.administrative_area, "Київ");
    EXPECT_EQ(place.country, "Україна");

    // Each text spoils only the latitude: out of range, overflowing, a decimal comma, an array, or
    // absent. The place must survive with its name and no location, not with half a position.
    const char* odd[] = {
        R"([{"lat":"95.0","lon":"30.0","address":{"town":"T"}}])",
        R"([{"lat":"1e999","lon":"30.0","address":{"town":"T"}}])",
        R"([{"lat":"50,4","lon":"30.0","address":{"town":"T"}}])",
        R"([{"lat":["50"],"lon":"30.0","address":{"town":"T"}}])",
        R"([{"lon":"30.0","address":{"town":"T"}}])",
    };
    for (const char* text : odd) {
        GeocodeAnswer answer = read_geocode_answer(answered(text));
        ASSERT_TRUE(answer.placemarks && answer.placemarks->size() == 1) << text;
        EXPECT_FALSE(answer.placemarks->front().location) << text;
        EXPECT_EQ(answer.placemarks->front().locality, "T") << text;
    }
    // A single object is read like an array of one. Latitude may be text while longitude is a bare
    // number, village and region fill in for city and state, and a country that is not text
    // becomes empty.
    GeocodeAnswer village = read_geocode_answer(answered(R"({"lat":"48.1","lon":11.6,"address":{"village":"V","region":"R","country":7}})"));
    ASSERT_TRUE(village.placemarks && village.placemarks->size() == 1);
    EXPECT_EQ(village.placemarks->front().location, (Coordinate { 48.1, 11.6 }));
    EXPECT_EQ(village.placemarks->front().locality, "V");
    EXPECT_EQ(village.placemarks->front().administrative_area, "R");
    EXPECT_EQ(village.placemarks->front().country, "");
}

TEST(CurlGeocoder, CurlRunsAwayFromTheMainThreadAndTheAnswerIsPostedBack)
{
    std::vector<std::function<void()>> work;
    std::vector<std::function<void()>> main_jobs;
    std::vector<ChildRequest> requests;
    CurlGeocoderSetup setup;
    setup.host = "geo.example";
    setup.runner = [&](const ChildRequest& request) {
        requests.push_back(request);
        return answered(KYIV_SEARCH);
    };
    setup.start_work = [&](std::function<void()> job) { work.push_back(std::move(job)); };
    setup.post_to_main = [&](std::function<void()> job) { main_jobs.push_back(std::move(job)); };
    std::unique_ptr<Geocoder> geocoder = make_curl_geocoder(setup);
    std::optional<GeocodeAnswer> got;
    geocoder->geocode_address("Kyiv", "en", [&](GeocodeAnswer answer) { got = std::move(answer); });
    EXPECT_TRUE(requests.empty());

    // The geocoder may be dropped while its lookup runs.
    geocoder.reset();
    // The geocoder is gone by now, so the job must own all it needs: the runner, the host, the
    // text, the language and the completion.
    ASSERT_EQ(work.size(), 1u);
    work[0]();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].program, CURL_PATH);
    EXPECT_EQ(requests[0].arguments.back(), geocode_url("geo.example", "Kyiv", "en"));
    // The work job has finished, yet the completion waits for the main job, which keeps it on the
    // main thread.
    EXPECT_FALSE(got);
    ASSERT_EQ(main_jobs.size(), 1u);
    main_jobs[0]();
    ASSERT_TRUE(got && got->placemarks);
    EXPECT_EQ(got->placemarks->front().locality, "Київ");
}

}
}
