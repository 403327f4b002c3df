/*
 * Follows a forecast answer from text to weather: read_json_number picks out single numbers,
 * snow_symbol_of_code classes the symbol, parse_forecast gathers the first time entry into a
 * ParsedForecast, and derive_weather turns that into a WeatherReport. The parsing tests build
 * their text with answer_with and change one or a few fields of a default Entry. The derivation
 * tests mostly fill a ParsedForecast directly, in the order precipitation, temperature, wind, wind
 * direction, gust and symbol.
 */
#include "weather/forecast.h"
#include "weather/tests/forecast_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tovrin {
namespace {

using testing::answer_with;
using testing::Entry;

TEST(ReadJsonNumber, ReadsTheFirstOccurrenceAndRefusesWhatIsNotAFiniteNumber)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // White space is skipped after the colon but not before it. The reader takes a leading plus or
    // dot, which strict JSON does not. Leftover characters spoil the whole number, so 1-2 is not
    // read as 1. Overflow gives nothing, while underflow, as in 1e-999, gives 0.
    const Case cases[] = {
        { "{\"a\":1.5,\"a\":2}", 1.5 },
        { "{\"a\": \t\n-2e1}", -20.0 },
        { "{\"a\":+3}", 3.0 },
        { "{\"a\":.5}", 0.5 },
        { "{\"b\":1}", std::nullopt },
        { "{\"a\" :1}", std::nullopt },
        { "{\"a\":\"1\"}", std::nullopt },
        { "{\"a\":1-2}", std::nullopt },
        { "{\"a\":}", std::nullopt },
        { "{\"a\":1e999}", std::nullopt },
        { "{\"a\":-1e999}", std::nullopt },
        { "{\"a\":1e-999}", 0.0 },
        { "{\"a\":", std::nullopt },
    };
    for (const Case& test : cases)
        EXPECT_EQ(read_json_number(test.text, "a"), test.value) << test.text;
}

TEST(SnowSymbolOfCode, NamesTheSnowClass)
{
    struct Case {
        const char* code;
        SnowSymbol symbol;
    };
    // The names contain one another, so the order of tests matters: heavysnowshowers must give 86
    // although it also contains heavysnow (75) and snowshowers (85). Sleet gives 0 even where the
    // code contains snow.
    const Case cases[] = {
        { "heavysleetshowers", 0 },
        { "snowsleet", 0 },
        { "snow", 73 },
        { "heavysnow", 75 },
        { "lightsnow", 71 },
        { "snowshowers", 85 },
        { "lightsnowshowers", 85 },
        { "heavysnowshowers", 86 },
        { "rain", 0 },
        { "", 0 },
    };
    for (const Case& test : cases)
        EXPECT_EQ(snow_symbol_of_code(test.code), test.symbol) << test.code;
}

TEST(ParseForecast, ReadsTheFirstEntryOfTheTimeSeries)
{
    Entry entry;
    entry.wind_speed = "5.0";
    entry.gust = "10.0";
    entry.precipitation = "2.0";
    entry.symbol_code = "heavysnowshowers_night";
    // The fixture's second entry holds other values, such as 25 degrees and a wind of 30, so
    // reading past the first entry would show below.
    ForecastResult result = parse_forecast(answer_with(entry));
    ASSERT_TRUE(result.ok()) << result.error;
    // Speeds are scaled from m/s to km/h, 5.0 to 18 and the gust's 10.0 to 36. The product is
    // formed in double and narrowed once, as exact equality needs the same rounding on both sides.
    EXPECT_EQ(result.forecast->wind, static_cast<float>(5.0 * 3.6));
    EXPECT_EQ(result.forecast->gust, 36.0f);
    EXPECT_EQ(result.forecast->precipitation, static_cast<float>(2.0 * 0.7));
    EXPECT_EQ(result.forecast->temperature, -3.0f);
    EXPECT_EQ(result.forecast->wind_from, 270.0f);
    // The _night ending of the symbol code does not change its class.
    EXPECT_EQ(result.forecast->symbol, 86);
}

TEST(ParseForecast, FieldsMissingOrUnreadable)
{
    // For an unreadable row the last two fields are placeholders and are not compared.
    struct Case {
        const char* name;
        Entry entry;
        bool readable;
        float precipitation;
        float gust;
    };
    // Starts from a fresh default Entry each time, so a row differs from a good answer only in the
    // fields it names.
    auto with = [](auto change) {
        Entry entry;
        change(entry);
        return entry;
    };
    // Wind, temperature and direction are required; a missing or infinite gust falls back to the
    // wind, and a missing or infinite amount to 0. The default wind of 2.0 gives the 7.2 seen as
    // gust (2.0 * 3.6), and the default amount of 0.4 gives 0.28. The wind of 1e300 is finite as a
    // double but beyond a float's range of about 3.4e38.
    const Case cases[] = {
        { "rain's amount is not snow", with([](Entry& e) { e.symbol_code = "rain"; e.precipitation = "3.0"; }), true, 0.0f, 7.2f },
        { "snow without an amount", with([](Entry& e) { e.precipitation = ""; }), true, 0.0f, 7.2f },
        { "no gust gives the wind", with([](Entry& e) { e.gust = ""; }), true, static_cast<float>(0.4 * 0.7), 7.2f },
        { "an infinite gust gives the wind", with([](Entry& e) { e.gust = "1e999"; }), true, static_cast<float>(0.4 * 0.7), 7.2f },
        { "an infinite amount counts as none", with([](Entry& e) { e.precipitation = "1e999"; }), true, 0.0f, 7.2f },
        { "no wind", with([](Entry& e) { e.wind_speed = ""; }), false, 0, 0 },
        { "no temperature", with([](Entry& e) { e.air_temperature = ""; }), false, 0, 0 },
        { "no direction", with([](Entry& e) { e.wind_from_direction = ""; }), false, 0, 0 },
        { "an infinite wind", with([](Entry& e) { e.wind_speed = "1e999"; }), false, 0, 0 },
        { "a wind too large for a float", with([](Entry& e) { e.wind_speed = "1e300"; }), false, 0, 0 },
        { "an infinite temperature", with([](Entry& e) { e.air_temperature = "-1e999"; }), false, 0, 0 },
        { "an infinite direction", with([](Entry& e) { e.wind_from_direction = "1e999"; }), false, 0, 0 },
        { "a direction written as text", with([](Entry& e) { e.wind_from_direction = "\"west\""; }), false, 0, 0 },
    };
    for (const Case& test : cases) {
        ForecastResult result = parse_forecast(answer_with(test.entry));
        ASSERT_EQ(result.ok(), test.readable) << test.name << ": " << result.error;
        // A failed result holds no forecast to look into.
        if (!test.readable)
            continue;
        EXPECT_EQ(result.forecast->precipitation, test.precipitation) << test.name;
        EXPECT_EQ(result.forecast->gust, test.gust) << test.name;
    }
}

TEST(ParseForecast, HostileAndBrokenAnswersFailWithoutReadingBeyondTheText)
{
    std::string whole = answer_with(Entry {});
    std::string without_next_hour = whole;
    // Both names are 14 characters, and only the first entry's key is renamed. The second entry
    // keeps its next_1_hours, so failure here shows that the next hour is not borrowed from a
    // later entry.
    without_next_hour.replace(without_next_hour.find("\"next_1_hours\""), 14, "\"next_6_hour0\"");
    std::string not_utf8 = whole;
    // The first two bytes cannot occur in UTF-8, and the third opens a two-byte character that the
    // following quote breaks off.
    not_utf8.insert(whole.find("\"instant\""), "\xff\xfe\xc3");
    // The cuts end the text right after the wind speed's colon and in the middle of the
    // next_1_hours key. The 300000 open braces would exhaust the stack of a parser that recurses
    // for each level.
    const std::string cases[] = {
        "",
        "null",
        "{\"timeseries\":[]}",
        "{\"timeseries\":[{\"time\":",
        "{\"timeseries\":[{\"time\":\"x\",\"instant\":{\"wind_speed\":",
        without_next_hour,
        whole.substr(0, whole.find("\"wind_speed\"") + 13),
        whole.substr(0, whole.find("\"next_1_hours\"") + 5),
        std::string(300000, '{'),
    };
    for (const std::string& answer : cases)
        EXPECT_FALSE(parse_forecast(answer).ok()) << answer.substr(0, 80);
    // Bytes that are not UTF-8 outside the numbers do not disturb the reading.
    EXPECT_TRUE(parse_forecast(not_utf8).ok());
}

TEST(DeriveWeather, MapsAmountGustsTemperatureAndWind)
{
    struct Case {
        const char* name;
        ParsedForecast forecast;
        bool snowing;
        uint8_t level;
        uint8_t snow_type;
        bool thaw;
        float gustiness;
    };
    // These are the floats parse_forecast gives for 2.0 and 2.2 mm, about 1.4 and 1.54; the step
    // from medium to heavy lies between them.
    const float nearly_heavy = static_cast<float>(2.0 * 0.7);
    const float heavy = static_cast<float>(2.2 * 0.7);
    // A blizzard needs both a heavy amount and gusts from 50: 1.4 with gusts of 60 stays at level
    // 1. With a wind of 10, a gust of 20 gives a gustiness of 0.5, while 49.9, 50 and 60 all give
    // 1.5, its cap.
    const Case cases[] = {
        { "nothing falls", { 0.0f, -10.0f, 10.0f, 0.0f, 10.0f, 0 }, false, 0, 0, false, 0.0f },
        { "a snowy symbol without an amount is light", { 0.0f, -3.0f, 10.0f, 0.0f, 10.0f, 73 }, true, 0, 1, false, 0.0f },
        { "2.0 mm is medium", { nearly_heavy, -3.0f, 10.0f, 0.0f, 60.0f, 85 }, true, 1, 1, false, 1.5f },
        { "2.2 mm is heavy", { heavy, -3.0f, 10.0f, 0.0f, 49.9f, 73 }, true, 2, 1, false, 1.5f },
        { "2.2 mm with gusts of 50 km/h is a blizzard", { heavy, -3.0f, 10.0f, 0.0f, 50.0f, 73 }, true, 3, 1, false, 1.5f },
        { "0.5 mm is medium", { 0.5f, -3.0f, 10.0f, 0.0f, 20.0f, 71 }, true, 1, 1, false, 0.5f },
        { "exactly 0 °C neither thaws nor is dry", { 0.0f, 0.0f, 10.0f, 0.0f, 10.0f, 0 }, false, 0, 3, false, 0.0f },
        { "above 0 °C thaws", { 0.0f, 0.5f, 10.0f, 0.0f, 10.0f, 0 }, false, 0, 3, true, 0.0f },
        { "-1.5 °C is fresh", { 0.0f, -1.5f, 10.0f, 0.0f, 10.0f, 0 }, false, 0, 1, false, 0.0f },
        { "-6 °C is dry powder", { 0.0f, -6.0f, 10.0f, 0.0f, 10.0f, 0 }, false, 0, 0, false, 0.0f },
        { "gusts below the wind give no gustiness", { 0.0f, -6.0f, 30.0f, 0.0f, 10.0f, 0 }, false, 0, 0, false, 0.0f },
    };
    for (const Case& test : cases) {
        WeatherReport report = derive_weather(test.forecast);
        EXPECT_EQ(report.snowing, test.snowing) << test.name;
        // Without snow the level has no meaning, so the table's 0 is not checked.
        if (test.snowing) {
            EXPECT_EQ(report.level, test.level) << test.name;
        }
        EXPECT_EQ(report.snow_type, test.snow_type) << test.name;
        EXPECT_EQ(report.thaw, test.thaw) << test.name;
        EXPECT_FLOAT_EQ(report.gustiness, test.gustiness) << test.name;
        EXPECT_EQ(report.symbol, test.forecast.symbol) << test.name;
        EXPECT_EQ(report.precipitation, test.forecast.precipitation) << test.name;
    }
}

TEST(DeriveWeather, WindFromTheWestPushesEastAndThePushIsCapped)
{
    struct Case {
        float wind;
        float from;
        float push;
    };
    // The direction is where the wind comes from, so 270 pushes to the positive side. A side wind
    // of 10 gives 25; 70 would give 175 and is cut to 150. A wind from the north has no sideways
    // part.
    const Case cases[] = {
        { 10.0f, 270.0f, 25.0f },
        { 10.0f, 90.0f, -25.0f },
        { 70.0f, 270.0f, 150.0f },
        { 10.0f, 0.0f, 0.0f },
    };
    for (const Case& test : cases) {
        WeatherReport report = derive_weather({ 0.0f, -3.0f, test.wind, test.from, test.wind, 0 });
        EXPECT_NEAR(report.wind_push, test.push, 1e-3f) << test.wind << " from " << test.from;
    }
}

TEST(DeriveWeather, AnAnswerWithHugeNumbersNeverGivesNaN)
{
    Entry entry;
    entry.wind_speed = "1e999";
    EXPECT_FALSE(parse_forecast(answer_with(entry)).ok());
    entry = Entry {};
    // The infinite gust alone would be replaced by the wind; the infinite direction is what fails
    // the answer.
    entry.gust = "1e999";
    entry.wind_from_direction = "-1e999";
    EXPECT_FALSE(parse_forecast(answer_with(entry)).ok());
    entry = Entry {};
    // 9e37 * 3.6 is 3.24e38, just inside a float's range, so parsing succeeds and any further
    // scaling up may overflow.
    entry.gust = "9e37";
    entry.wind_speed = "9e37";
    ForecastResult result = parse_forecast(answer_with(entry));
    ASSERT_TRUE(result.ok());
    WeatherReport report = derive_weather(*result.forecast);
    EXPECT_TRUE(std::isfinite(report.gustiness));
    EXPECT_TRUE(std::isfinite(report.wind_push));

    // A huge negative wind is finite as a float, but its push is not.
    for (const char* direction : { "-180.0", "270.0" }) {
        entry = Entry {};
        entry.wind_speed = "-9e37";
        entry.wind_from_direction = direction;
        result = parse_forecast(answer_with(entry));
        ASSERT_TRUE(result.ok());
        // A push that is not finite becomes 0 instead of being cut to the cap.
        EXPECT_EQ(derive_weather(*result.forecast).wind_push, 0.0f) << direction;
    }
}

}
}
