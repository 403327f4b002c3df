// The slot between the weather thread and its readers.

#include "weather/weather_slot.h"

#include "config/live_settings.h"

namespace tovrin {

// Hands the latest report to readers as a small copy, guarded by one mutex; the status is a
// separate atomic, read without that lock.
WeatherSlot WEATHER;
std::atomic<uint8_t> WEATHER_STATUS { 0 };

std::optional<WeatherEffect> weather_effect()
{
    if (!AUTO_AMOUNT.load())
        return std::nullopt;
    std::lock_guard guard(WEATHER.lock);
    if (!WEATHER.report)
        return std::nullopt;
    // This reference points into the slot, so the lock must stay held until the effect is copied.
    const WeatherReport& report = *WEATHER.report;
    return WeatherEffect { report.wind_push, report.gustiness, report.snow_type, report.snowing, report.level,
        static_cast<uint8_t>(report.thaw ? 1 : 0) };
}

void reset_weather_for_test()
{
    std::lock_guard guard(WEATHER.lock);
    WEATHER.report.reset();
    WEATHER_STATUS.store(0);
}

}
