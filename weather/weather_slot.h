#pragma once
// The latest usable forecast and what it means for the snow, as the weather
// thread publishes it and the frame loop reads it once per frame. Empty until
// the weather thread runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tovrin {

// The snow class of a forecast symbol, numbered like the WMO present-weather
// codes for snow: 0 no snow (also sleet), 71 light snow, 73 snow, 75 heavy
// snow, 85 snow showers, 86 heavy snow showers.
using SnowSymbol = uint8_t;

struct WeatherReport {
    float precipitation { 0.0f }; // mm in the next hour
    float temperature { 0.0f };   // °C
    float wind { 0.0f };          // km/h
    float wind_from { 0.0f };     // degrees, 0 north, 90 east
    float gust { 0.0f };          // km/h
    SnowSymbol symbol { 0 };
    float wind_push { 0.0f };     // positive pushes to the east (right on screen)
    float gustiness { 0.0f };     // 0..1.5
    uint8_t snow_type { 0 };      // numbered like SNOW_KIND
    bool snowing { false };
    uint8_t level { 0 };          // 0 light .. 3 blizzard, only while snowing
    bool thaw { false };
};

// What the frame loop gets of the report.
struct WeatherEffect {
    float wind_push { 0.0f };
    float gustiness { 0.0f };
    uint8_t snow_type { 0 };
    bool snowing { false };
    uint8_t level { 0 };
    // 0 no thaw, 1 thaw.
    uint8_t thaw { 0 };
};

struct WeatherSlot {
    std::mutex lock;
    std::optional<WeatherReport> report;
};
extern WeatherSlot WEATHER;

// Why no forecast is shown; the settings window shows "set.reason." and the
// name. 0 while a report is published.
enum class WeatherStatus : uint8_t { Waiting = 0, NoLocation = 1, Denied = 2, NoCity = 3, Offline = 4 };
extern std::atomic<uint8_t> WEATHER_STATUS;

// No weather while the amount does not follow the weather (read without a
// lock) or no report is there; otherwise the report's effect.
std::optional<WeatherEffect> weather_effect();

void reset_weather_for_test();

}
