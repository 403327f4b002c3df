// The forecast answer's hand reading and the mapping from weather to snow.

#include "weather/forecast.h"

#include "base/numbers.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tovrin {

namespace {

// Reads a weather service's forecast answer by searching its text for keys, without a JSON parser,
// and derives the snow from it. parse_forecast cuts out the first entry of the time series, takes
// the symbol code and the numbers from it, and returns either a ParsedForecast or a text naming
// what is missing. derive_weather then turns that forecast into snow level, snow type, gustiness
// and sideways push. Wind and gust are converted to km/h in the first step, and the thresholds and
// factors of the second expect that unit.
constexpr double PRECIPITATION_SHARE = 0.7;
constexpr double METRES_PER_SECOND_TO_KMH = 3.6;

constexpr float HEAVY_MM = 1.5f;
constexpr float MEDIUM_MM = 0.5f;
constexpr float BLIZZARD_GUST_KMH = 50.0f;
constexpr float WET_STICKY_ABOVE_C = -1.5f;
constexpr float FRESH_ABOVE_C = -6.0f;
constexpr float GUSTINESS_SPAN_KMH = 20.0f;
constexpr float GUSTINESS_MAX = 1.5f;
constexpr float WIND_PUSH_PER_KMH = 2.5f;
constexpr float WIND_PUSH_MAX = 150.0f;
constexpr float RADIANS_PER_DEGREE = 0.017453292f;

// Where `"key":` first occurs at or after `from`.
size_t find_key(std::string_view text, std::string_view key, size_t from = 0)
{
    // The colon is part of the needle, so a key is found when the colon follows its closing quote
    // directly, and a longer key such as "wind_speed_of_gust" does not match "wind_speed".
    std::string needle;
    needle.reserve(key.size() + 3);
    needle += '"';
    needle += key;
    needle += "\":";
    return text.find(needle, from);
}

bool is_number_character(char c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

// A stored value: the number as f32, none when it does not fit one either.
std::optional<float> as_stored(double value)
{
    float stored = static_cast<float>(value);
    if (!std::isfinite(stored))
        return std::nullopt;
    return stored;
}

}

// Takes the first occurrence of the key, wherever it is nested, so callers narrow `text` to the
// right block first.
std::optional<double> read_json_number(std::string_view text, std::string_view key)
{
    size_t at = find_key(text, key);
    if (at == std::string_view::npos)
        return std::nullopt;
    // The 3 covers the two quotes and the colon: for "wind_speed", 10 characters long, the value
    // is looked for 13 bytes after the match.
    size_t index = at + key.size() + 3;
    while (index < text.size()) {
        char32_t code_point = 0;
        size_t length = decode_utf8_at(text, index, code_point);
        // A length of 0 has to end the loop, because `index` would no longer advance.
        if (length == 0 || !is_unicode_white_space(code_point))
            break;
        index += length;
    }
    size_t end = index;
    while (end < text.size() && is_number_character(text[end]))
        ++end;
    std::optional<double> value = parse_number<double>(text.substr(index, end - index));
    // "1e999" reads as infinity, and an infinite wind turns gustiness and the
    // wind push into NaN: a number that is not finite counts as missing.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// The order of the tests decides: sleet is ruled out first, and showers are checked before plain
// snow. "heavysnowshowers" gives 86, "lightsnowshowers" 85, "heavysnow" 75, "lightsnow" 71 and
// "snow" 73; "rain" gives 0.
SnowSymbol snow_symbol_of_code(std::string_view code)
{
    auto contains = [&](std::string_view part) { return code.find(part) != std::string_view::npos; };
    if (!contains("snow") || contains("sleet"))
        return 0;
    bool heavy = code.size() >= 5 && code.starts_with("heavy");
    if (contains("showers"))
        return heavy ? 86 : 85;
    if (heavy)
        return 75;
    if (code.size() >= 5 && code.starts_with("light"))
        return 71;
    return 73;
}

ForecastResult parse_forecast(std::string_view answer)
{
    constexpr std::string_view ENTRY_START = "{\"time\":";
    size_t series = find_key(answer, "timeseries");
    if (series == std::string_view::npos)
        return { std::nullopt, "no timeseries" };
    size_t entry_start = answer.find(ENTRY_START, series);
    if (entry_start == std::string_view::npos)
        return { std::nullopt, "no entry" };
    // Searching from one past the start avoids finding the same entry again. With no further
    // entry, the view runs to the end of the answer.
    size_t entry_end = answer.find(ENTRY_START, entry_start + 1);
    std::string_view entry = answer.substr(entry_start, entry_end == std::string_view::npos ? std::string_view::npos : entry_end - entry_start);

    size_t instant_at = find_key(entry, "instant");
    size_t next_hour_at = find_key(entry, "next_1_hours");
    if (instant_at == std::string_view::npos || next_hour_at == std::string_view::npos)
        return { std::nullopt, "no instant or next_1_hours" };
    // Both views begin at their block's key and run to the end of the entry, so the first match
    // after that key is the one that counts.
    std::string_view instant = entry.substr(instant_at);
    std::string_view next_hour = entry.substr(next_hour_at);

    std::string_view code;
    constexpr std::string_view SYMBOL_KEY = "\"symbol_code\":\"";
    if (size_t symbol_at = next_hour.find(SYMBOL_KEY); symbol_at != std::string_view::npos) {
        code = next_hour.substr(symbol_at + SYMBOL_KEY.size());
        code = code.substr(0, code.find('"'));
    }
    // Drops a suffix from the code: "heavysnowshowers_day" becomes "heavysnowshowers". A missing
    // code stays empty and gives symbol 0.
    code = code.substr(0, code.find('_'));
    SnowSymbol symbol = snow_symbol_of_code(code);

    std::optional<double> wind = read_json_number(instant, "wind_speed");
    if (!wind)
        return { std::nullopt, "no wind_speed" };
    // The amount counts only along with a snow symbol, so rain leaves it at 0. Of 2.0 mm, 1.4 mm
    // are kept. A missing amount is not an error and reads as 0.
    double precipitation = 0.0;
    if (symbol != 0)
        precipitation = read_json_number(next_hour, "precipitation_amount").value_or(0.0) * PRECIPITATION_SHARE;
    std::optional<double> temperature = read_json_number(instant, "air_temperature");
    if (!temperature)
        return { std::nullopt, "no air_temperature" };
    std::optional<double> wind_from = read_json_number(instant, "wind_from_direction");
    if (!wind_from)
        return { std::nullopt, "no wind_from_direction" };
    // Without a gust value the wind speed stands in, which makes the gustiness 0.
    double gust = read_json_number(instant, "wind_speed_of_gust").value_or(*wind);

    // A finite double may still be too large for the stored f32; such a
    // value counts as missing too, for the same reason.
    std::optional<float> stored_wind = as_stored(*wind * METRES_PER_SECOND_TO_KMH);
    std::optional<float> stored_gust = as_stored(gust * METRES_PER_SECOND_TO_KMH);
    // stored_gust may still be empty after this, but only if stored_wind is too, and the check of
    // stored_wind below returns before either is read.
    if (!stored_gust)
        stored_gust = stored_wind;
    std::optional<float> stored_precipitation = as_stored(precipitation);
    std::optional<float> stored_temperature = as_stored(*temperature);
    std::optional<float> stored_wind_from = as_stored(*wind_from);
    if (!stored_wind)
        return { std::nullopt, "no wind_speed" };
    if (!stored_temperature)
        return { std::nullopt, "no air_temperature" };
    if (!stored_wind_from)
        return { std::nullopt, "no wind_from_direction" };

    ParsedForecast forecast;
    forecast.precipitation = stored_precipitation.value_or(0.0f);
    forecast.temperature = *stored_temperature;
    forecast.wind = *stored_wind;
    forecast.wind_from = *stored_wind_from;
    forecast.gust = *stored_gust;
    forecast.symbol = symbol;
    return { forecast, {} };
}

WeatherReport derive_weather(const ParsedForecast& forecast)
{
    WeatherReport report;
    report.precipitation = forecast.precipitation;
    report.temperature = forecast.temperature;
    report.wind = forecast.wind;
    report.wind_from = forecast.wind_from;
    report.gust = forecast.gust;
    report.symbol = forecast.symbol;

    // A snow symbol is enough: with 0 mm it still snows, at level 0.
    report.snowing = forecast.precipitation > 0.0f || forecast.symbol != 0;
    if (report.snowing) {
        // The heavy levels differ by gust alone: 1.5 mm with gusts of 50 km/h is level 3, with 49
        // km/h level 2. From 0.5 mm up to that amount it is level 1.
        if (forecast.precipitation >= HEAVY_MM)
            report.level = forecast.gust >= BLIZZARD_GUST_KMH ? 3 : 2;
        else if (forecast.precipitation >= MEDIUM_MM)
            report.level = 1;
        else
            report.level = 0;
    }
    // The comparisons are strict, so exactly -1.5 degrees gives type 1 and exactly -6 gives type
    // 0. The type is set even when no snow falls.
    if (forecast.temperature > WET_STICKY_ABOVE_C)
        report.snow_type = 3;
    else if (forecast.temperature > FRESH_ABOVE_C)
        report.snow_type = 1;
    else
        report.snow_type = 0;
    report.thaw = forecast.temperature > 0.0f;
    // Wind 20 and gust 40 give 1.0; a gust of 55 would give 1.75 and is held at 1.5. A gust below
    // the wind gives 0 rather than a negative value.
    report.gustiness = std::clamp((forecast.gust - forecast.wind) / GUSTINESS_SPAN_KMH, 0.0f, GUSTINESS_MAX);
    // Adding 180 turns the direction the wind comes from into the one it blows towards, and the
    // sine takes its east-west part. Wind of 20 km/h from the west (270) gives a push of about
    // +50, from the east (90) about -50, and from the north about 0. The cap of 150 is reached at
    // 60 km/h.
    report.wind_push = std::min(forecast.wind * WIND_PUSH_PER_KMH, WIND_PUSH_MAX)
        * std::sin((forecast.wind_from + 180.0f) * RADIANS_PER_DEGREE);
    // Only a hostile answer gets here (a wind speed below -1e37 km/h): its
    // push would be infinite, or NaN where the sine is 0, and reach the
    // world's wind. No push instead.
    if (!std::isfinite(report.wind_push))
        report.wind_push = 0.0f;
    return report;
}

}
