#pragma once
// The weather thread: every 5 s it takes the weather position (this
// computer's or the typed city's), fetches the next hour's forecast when one
// is due (60 s after a failure or a move, else 1800 s) and publishes the
// derived report in WEATHER, or the reason there is none in WEATHER_STATUS.

#include "base/child_process.h"
#include "base/clock.h"
#include "config/endpoints/weather_services.h"
#include "weather/forecast.h"
#include "weather/location.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

inline constexpr int64_t WEATHER_PASS_NS = 5'000'000'000;
inline constexpr const char* CURL_PATH = "/usr/bin/curl";

// "Tovrin/1.2.4 https://…".
std::string weather_user_agent();

// A coordinate rounded to 0.1 degree, half away from zero.
Coordinate round_position(Coordinate position);

// The forecast URL of a rounded position on `host`, numbers with one decimal
// whatever the locale.
std::string forecast_url(std::string_view host, Coordinate rounded);

// curl's arguments for the forecast at `url`, in order.
std::vector<std::string> forecast_arguments(const std::string& url);

// Runs curl for the forecast at a rounded position on `host` (in test copies
// the test route's server) and reads the
// answer. Fails when curl cannot start, exits other than 0, runs out of time,
// gives more than the answer limit or text that is not UTF-8, or when the
// answer cannot be read.
ForecastResult fetch_forecast(Coordinate rounded, const ChildRunner& runner, std::string_view host = forecast_host());

// What the thread keeps between passes.
struct WeatherThreadState {
    Coordinate last_fetched;
    bool attempted { false };
    std::optional<Instant> last_attempt;
    bool last_failed { false };
    // Why the last attempt failed, as logged; empty after an answer.
    std::string told_failure;
    std::optional<ParsedForecast> answer;
    std::optional<Instant> received_at;
};

// One pass after the sleep: position, fetch when due, publish.
void run_weather_pass(WeatherThreadState& state, const ChildRunner& runner);

struct WeatherThreadConfig {
    ChildRunner runner;
    // Sleeps that many nanoseconds. Its own, not the process clock's: a
    // headless run's virtual clock moves with its frames and must not be
    // pushed on by this thread's sleeps.
    std::function<void(int64_t)> sleep;
};

// curl run for real and a real sleep.
WeatherThreadConfig default_weather_thread_config();

// The thread's body: sleeps 5 s and makes a pass, until the program is ending.
void run_weather_thread(WeatherThreadConfig config);

// Starts the weather thread once per process with the default config.
void start_weather_thread();

}
