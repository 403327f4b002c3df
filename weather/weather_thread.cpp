// The weather thread's passes: when to ask, how to ask, what to publish.

#include "weather/weather_thread.h"

#include "base/log.h"
#include "base/program_end.h"
#include "base/numbers.h"
#include "base/text.h"
#include "config/endpoints/test_route.h"
#include "config/live_settings.h"
#include "config/version/version.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace tovrin {

namespace {

// Runs passes that each read the clock and position once, ask curl for a forecast when one is due,
// and then publish. WeatherThreadState lives in the thread's loop and carries the last answer, its
// time and the failure state from pass to pass, so it needs no lock. Results leave through WEATHER
// under its mutex and through the atomic WEATHER_STATUS. Publishing also runs on passes that fetch
// nothing, which is how an old answer expires.
constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t RETRY_INTERVAL_NS = 60 * NS_PER_SECOND;
constexpr int64_t REFRESH_INTERVAL_NS = 1800 * NS_PER_SECOND;
constexpr int64_t ANSWER_USABLE_NS = 3600 * NS_PER_SECOND;

// curl stops at 200000 bytes and 15 s; the runner's own limits only catch a
// curl that does not.
constexpr size_t ANSWER_CAP_BYTES = 256 * 1024;
constexpr double CURL_TIME_LIMIT_SECONDS = 20.0;

bool same_report(const std::optional<WeatherReport>& old_value, const std::optional<WeatherReport>& new_value)
{
    if (!old_value && !new_value)
        return true;
    if (!old_value || !new_value)
        return false;
    const WeatherReport& a = *old_value;
    const WeatherReport& b = *new_value;
    // Exact float comparison on purpose: any change is a visible change.
    bool same = a.precipitation == b.precipitation && a.temperature == b.temperature && a.wind == b.wind
        && a.wind_from == b.wind_from && a.gust == b.gust && a.symbol == b.symbol && a.wind_push == b.wind_push
        && a.gustiness == b.gustiness && a.snow_type == b.snow_type && a.thaw == b.thaw && a.snowing == b.snowing;
    // The level only has meaning while snowing, so a differing level in two dry reports is no
    // change.
    if (same && a.snowing && b.snowing)
        same = a.level == b.level;
    return same;
}

std::optional<Coordinate> weather_position()
{
    // A typed city without a lookup result gives no position; it does not fall back to this
    // computer's location.
    if (USE_TYPED_CITY.load()) {
        std::optional<CityPosition> city = city_lookup_result();
        if (!city)
            return std::nullopt;
        return Coordinate { city->latitude, city->longitude };
    }
    return mac_position();
}

void fetch_when_due(WeatherThreadState& state, Coordinate position, Instant current, const ChildRunner& runner)
{
    Coordinate rounded = round_position(position);
    // A NaN never equals itself, so it counts as a move.
    bool moved = !state.attempted || rounded.latitude != state.last_fetched.latitude
        || rounded.longitude != state.last_fetched.longitude;
    // Counted from the last attempt, not the last success. A move 20 s after a fetch waits another
    // 40 s, and until then the old place's answer stays in use.
    int64_t interval = moved || state.last_failed ? RETRY_INTERVAL_NS : REFRESH_INTERVAL_NS;
    // The first attempt is due at once. A clock reading before the last attempt is not due,
    // whatever the interval.
    bool due = !state.last_attempt || (current >= *state.last_attempt && current.ns - state.last_attempt->ns >= interval);
    if (!due)
        return;
    if (moved) {
        // A failed fetch at a new place shows no old weather.
        state.last_fetched = rounded;
        // Only a move drops the answer. If a refresh fails at the same place, the old answer stays
        // until it is too old: received at 0 s and failing from 1800 s on, it is still shown up to
        // 3600 s.
        state.answer.reset();
        state.received_at.reset();
    }
    ForecastResult result = fetch_forecast(rounded, runner);
    if (result.ok()) {
        state.answer = result.forecast;
        state.received_at = current;
        state.last_failed = false;
    } else {
        state.last_failed = true;
    }
    log_line(std::string("weather: asked, ") + (result.ok() ? "got an answer" : "failed"));
    // Why is said when it changes, not at every retry a minute apart.
    if (!result.ok() && result.error != state.told_failure)
        log_line("weather: failed because " + result.error);
    // Cleared by an answer, so the same failure is logged again if it returns later.
    state.told_failure = result.ok() ? std::string() : result.error;
    state.last_attempt = current;
    state.attempted = true;
}

void publish(const WeatherThreadState& state, bool has_position, Instant current)
{
    std::optional<WeatherReport> report;
    WeatherStatus status = WeatherStatus::Waiting;
    if (AUTO_AMOUNT.load()) {
        bool fresh = false;
        if (state.answer && state.received_at) {
            // A clock reading before the receipt counts as age 0, so the answer stays fresh.
            int64_t age = current < *state.received_at ? 0 : current.ns - state.received_at->ns;
            fresh = age <= ANSWER_USABLE_NS;
        }
        if (fresh) {
            report = derive_weather(*state.answer);
        } else if (has_position) {
            // Without a failed attempt the status stays Waiting, for example while SNOWING is off
            // and nothing is asked.
            status = state.last_failed ? WeatherStatus::Offline : WeatherStatus::Waiting;
        } else if (USE_TYPED_CITY.load()) {
            status = WeatherStatus::NoCity;
        } else {
            status = location_refused(LOCATION_AUTH_STATUS.load()) ? WeatherStatus::Denied : WeatherStatus::NoLocation;
        }
    }

    bool same;
    {
        // Compare and replace under one lock; the block ends before raise_weather_changed, since
        // the mutex is not recursive and a listener reading the slot on this thread would lock it
        // twice.
        std::lock_guard guard(WEATHER.lock);
        same = same_report(WEATHER.report, report);
        WEATHER.report = report;
    }
    // The status is only written on a pass whose report did not change; the
    // settings window shows a changed report rather than the status anyway.
    if (!same) {
        raise_weather_changed();
        return;
    }
    uint8_t code = static_cast<uint8_t>(status);
    // The exchange returns the old code, so an unchanged reason raises nothing on later passes.
    if (WEATHER_STATUS.exchange(code) != code)
        raise_weather_changed();
}

}

std::string weather_user_agent()
{
    return "Tovrin/" + std::string(product_version()) + " " + std::string(product_web_address());
}

Coordinate round_position(Coordinate position)
{
    // For example 59.94 becomes 599.4, then 599, then 59.9. Moves within the same 0.1 degree step
    // therefore do not count as moves in fetch_when_due.
    return { round_half_away(position.latitude * 10.0) / 10.0, round_half_away(position.longitude * 10.0) / 10.0 };
}

std::string forecast_url(std::string_view host, Coordinate rounded)
{
    return "https://" + std::string(host) + "/weatherapi/locationforecast/2.0/complete?lat="
        + format_fixed(rounded.latitude, 1) + "&lon=" + format_fixed(rounded.longitude, 1);
}

std::vector<std::string> forecast_arguments(const std::string& url)
{
    // -q must come first, or curl would still read the user's .curlrc. -f turns HTTP errors into a
    // failing exit instead of an error page passed on as the answer, and "=https" allows no other
    // protocol.
    return { "-q", "-sS", "-m", "15", "--max-filesize", "200000", "--proto", "=https", "-A", weather_user_agent(), "-f", url };
}

ForecastResult fetch_forecast(Coordinate rounded, const ChildRunner& runner, std::string_view host)
{
    ChildRequest request {};
    request.program = CURL_PATH;
    request.arguments = forecast_arguments(route_url(forecast_url(host, rounded)));
    give_curl_environment(request);
    request.output_cap_bytes = ANSWER_CAP_BYTES;
    request.time_limit_seconds = CURL_TIME_LIMIT_SECONDS;
    request.at_program_end = AtProgramEnd::End;
    ChildResult child = runner(request);
    if (!child.started)
        return { std::nullopt, "curl could not be started: " + child.error };
    // The reason ends up in the log, so invalid bytes are replaced rather than rejected as they
    // are for the answer.
    if (!child.succeeded())
        return { std::nullopt, replace_invalid_utf8(curl_failure_reason(child)) };
    if (!is_valid_utf8(child.output))
        return { std::nullopt, "the answer is not UTF-8" };
    return parse_forecast(child.output);
}

void run_weather_pass(WeatherThreadState& state, const ChildRunner& runner)
{
    // Taken before the fetch, which can block for seconds, and shared by the whole pass: a new
    // answer is published with age 0, and the intervals run from the start of the request.
    Instant current = now();
    std::optional<Coordinate> position = weather_position();
    if (position && AUTO_AMOUNT.load() && SNOWING.load())
        fetch_when_due(state, *position, current, runner);
    publish(state, position.has_value(), current);
}

WeatherThreadConfig default_weather_thread_config()
{
    WeatherThreadConfig config;
    config.runner = run_child;
    config.sleep = [](int64_t duration) { std::this_thread::sleep_for(std::chrono::nanoseconds(duration)); };
    return config;
}

void run_weather_thread(WeatherThreadConfig config)
{
    WeatherThreadState state;
    while (!program_ending()) {
        // Sleeping first means no forecast is asked for until 5 s after the start. The end of the
        // program is only checked between passes.
        config.sleep(WEATHER_PASS_NS);
        run_weather_pass(state, config.runner);
    }
}

void start_weather_thread()
{
    static std::once_flag started;
    std::call_once(started, [] {
        // A thread that cannot be made ends the process (std::system_error
        // is not caught).
        std::thread(run_weather_thread, default_weather_thread_config()).detach();
    });
}

}
