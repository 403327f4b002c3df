// Fuzzes the forecast reader with whatever a server might send. A forecast it
// accepts must hold only finite numbers, and the report derived from it must
// give the world a finite wind push, a gustiness within its range and a known
// level and snow kind.

#include "weather/forecast.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view answer(reinterpret_cast<const char*>(data), size);
    for (const char* key : { "wind_speed", "air_temperature", "precipitation_amount" }) {
        std::optional<double> number = tovrin::read_json_number(answer, key);
        if (number && !std::isfinite(*number))
            std::abort();
    }
    tovrin::ForecastResult result = tovrin::parse_forecast(answer);
    if (!result.ok())
        return 0;
    const tovrin::ParsedForecast& forecast = *result.forecast;
    for (float value : { forecast.precipitation, forecast.temperature, forecast.wind, forecast.wind_from, forecast.gust })
        if (!std::isfinite(value))
            std::abort();
    tovrin::WeatherReport report = tovrin::derive_weather(forecast);
    if (!(report.gustiness >= 0.0f && report.gustiness <= 1.5f) || !std::isfinite(report.wind_push) || report.level > 3
        || report.snow_type > 3)
        std::abort();
    return 0;
}
