#pragma once
// Reading the forecast service's answer without a JSON parser (a few
// substring searches over the first time-series entry) and turning it into
// what the snow needs: whether and how hard it snows, the snow kind, the wind
// and the thaw.

#include "weather/weather_slot.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// What one answer yields before derivation: the first six fields of a report.
struct ParsedForecast {
    float precipitation { 0.0f }; // mm in the next hour, already × 0.7
    float temperature { 0.0f };   // °C
    float wind { 0.0f };          // km/h
    float wind_from { 0.0f };     // degrees
    float gust { 0.0f };          // km/h
    SnowSymbol symbol { 0 };

    friend bool operator==(const ParsedForecast&, const ParsedForecast&) = default;
};

struct ForecastResult {
    std::optional<ParsedForecast> forecast;
    std::string error; // why there is no forecast

    bool ok() const { return forecast.has_value(); }
};

// The number after the first `"key":` in the text, white space skipped, read
// from the longest run of 0-9 + - . E e. None when the key is missing, the run
// is empty or malformed, or the number is not finite.
std::optional<double> read_json_number(std::string_view text, std::string_view key);

// The snow class of a symbol code such as "lightsnowshowers_day".
SnowSymbol snow_symbol_of_code(std::string_view code);

// Reads the first entry of the answer's "timeseries".
ForecastResult parse_forecast(std::string_view answer);

// The report a parsed forecast gives.
WeatherReport derive_weather(const ParsedForecast& forecast);

}
