// Place lookups through curl and the geocoding service's JSON answers.

#include "weather/curl_geocoder.h"

#include "base/numbers.h"
#include "base/program_end.h"
#include "config/endpoints/test_route.h"
#include "platform/desktop.h"
#include "weather/weather_thread.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

namespace tovrin {

namespace {

// Looks up places by running curl as a child process and reading its JSON output. A lookup builds
// its URL on the calling thread, then hands a job to start_work; that job runs curl, turns the
// result into a GeocodeAnswer and passes it to the caller's completion through post_to_main. The
// threads, the child runner and the host all come from the setup, so they can be replaced without
// touching the lookup code. Jobs share no state with each other or with the geocoder.
constexpr size_t ANSWER_CAP_BYTES = 256 * 1024;
constexpr double CURL_TIME_LIMIT_SECONDS = 20.0;

// curl's exits for a service it could not reach or that broke off.
constexpr int NETWORK_EXITS[] = {
    5,  // could not resolve the proxy
    6,  // could not resolve the host
    7,  // could not connect
    28, // timed out
    35, // TLS handshake failed
    52, // empty reply
    55, // sending failed
    56, // receiving failed
};

// Percent-encodes a query value, so "a&b" becomes "a%26b" and cannot start a new parameter. If
// curl cannot encode the text the result is empty, and the URL is still built, with an empty
// value.
std::string escape_query(std::string_view text)
{
    // A length of 0 would make curl measure the text with strlen.
    if (text.empty())
        return {};
    // Since curl 7.82 the handle argument is ignored.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        return {};
    // curl allocated the buffer, so the text is copied out before curl_free releases it.
    std::string result(escaped);
    curl_free(escaped);
    return result;
}

// The order of `keys` is the order of preference: a place with both "city" and "village" yields
// the city. Values that are missing, empty or not strings are passed over.
std::string first_string(const nlohmann::json& address, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        auto found = address.find(key);
        if (found != address.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
            return found->get<std::string>();
    }
    return {};
}

// Accepts the coordinate as a JSON string or a number. The limit itself is allowed: with 90.0,
// "90" passes and "90.1" gives none.
std::optional<double> coordinate_part(const nlohmann::json& place, const char* key, double limit)
{
    auto found = place.find(key);
    if (found == place.end())
        return std::nullopt;
    std::optional<double> value;
    if (found->is_string())
        value = parse_number<double>(found->get_ref<const std::string&>());
    else if (found->is_number())
        value = found->get<double>();
    if (!value || !std::isfinite(*value) || std::fabs(*value) > limit)
        return std::nullopt;
    return value;
}

Placemark read_place(const nlohmann::json& place)
{
    Placemark placemark;
    std::optional<double> latitude = coordinate_part(place, "lat", 90.0);
    std::optional<double> longitude = coordinate_part(place, "lon", 180.0);
    // One valid half is no position, so the location is set when both parts were read. The names
    // below are filled in either way.
    if (latitude && longitude)
        placemark.location = Coordinate { *latitude, *longitude };
    auto address = place.find("address");
    if (address != place.end() && address->is_object()) {
        placemark.locality = first_string(*address, { "city", "town", "village", "hamlet", "municipality" });
        placemark.administrative_area = first_string(*address, { "state", "province", "region" });
        placemark.country = first_string(*address, { "country" });
    }
    return placemark;
}

// Holds nothing but the setup, and has no way to cancel a lookup once it has started.
class CurlGeocoder final : public Geocoder {
public:
    explicit CurlGeocoder(CurlGeocoderSetup setup)
        : setup_(std::move(setup))
    {
    }

    void geocode_address(const std::string& text, const std::string& locale, GeocodeCompletion done) override
    {
        ask(geocode_url(setup_.host, text, locale), std::move(done));
    }

    void reverse_geocode(Coordinate position, const std::string& locale, GeocodeCompletion done) override
    {
        ask(reverse_geocode_url(setup_.host, position, locale), std::move(done));
    }

private:
    // The job owns copies of everything it uses: the geocoder may be gone
    // when curl returns.
    void ask(std::string url, GeocodeCompletion done)
    {
        // The lambda is mutable so that `done` can be moved on into the posted job; in a const
        // lambda the move would turn into a copy.
        setup_.start_work([runner = setup_.runner, post = setup_.post_to_main, url = std::move(url), done = std::move(done)]() mutable {
            ChildRequest request {};
            request.program = CURL_PATH;
            request.arguments = geocode_arguments(route_url(url));
            give_curl_environment(request);
            request.output_cap_bytes = ANSWER_CAP_BYTES;
            request.time_limit_seconds = CURL_TIME_LIMIT_SECONDS;
            request.at_program_end = AtProgramEnd::End;
            GeocodeAnswer answer = read_geocode_answer(runner(request));
            // The completion runs wherever post_to_main runs its jobs, not on the worker. If
            // post_to_main drops the job, the completion is not called at all.
            post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
        });
    }

    CurlGeocoderSetup setup_;
};

}

// The text and the locale are escaped, the host is inserted as it stands. limit=1 asks the service
// for a single place.
std::string geocode_url(std::string_view host, std::string_view text, std::string_view locale)
{
    return "https://" + std::string(host) + "/search?format=jsonv2&addressdetails=1&limit=1&accept-language="
        + escape_query(locale) + "&q=" + escape_query(text);
}

std::string reverse_geocode_url(std::string_view host, Coordinate position, std::string_view locale)
{
    // The URL is built from the rounded position, and one decimal is enough to write it: 59.91
    // goes out as lat=59.9.
    Coordinate rounded = round_position(position);
    return "https://" + std::string(host) + "/reverse?format=jsonv2&addressdetails=1&zoom=10&accept-language="
        + escape_query(locale) + "&lat=" + format_fixed(rounded.latitude, 1) + "&lon=" + format_fixed(rounded.longitude, 1);
}

std::vector<std::string> geocode_arguments(const std::string& url)
{
    return forecast_arguments(url);
}

// Sets either the error or the list of places, not both. An empty list means that the lookup
// worked and found nothing.
GeocodeAnswer read_geocode_answer(const ChildResult& child)
{
    GeocodeAnswer answer;
    if (child.timed_out) {
        answer.error = GEOCODE_NETWORK_ERROR;
        return answer;
    }
    if (!child.succeeded()) {
        // The exit status is consulted when curl started and was not ended by a signal. Exit 6
        // then counts as a network error, while 22, which is not in the table, is a service error.
        bool network = child.started && child.signal == 0
            && std::find(std::begin(NETWORK_EXITS), std::end(NETWORK_EXITS), child.exit_status) != std::end(NETWORK_EXITS);
        answer.error = network ? GEOCODE_NETWORK_ERROR : GEOCODE_SERVICE_ERROR;
        return answer;
    }
    // With exceptions turned off, broken JSON comes back as a discarded value. A throw here would
    // leave the worker thread's function and end the program.
    nlohmann::json parsed = nlohmann::json::parse(child.output, nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_array() || parsed.is_object())) {
        answer.error = GEOCODE_SERVICE_ERROR;
        return answer;
    }
    // Creates the empty list before any place is read, so that "[]" is told apart from a failure.
    answer.placemarks.emplace();
    if (parsed.is_object()) {
        // A reverse lookup gives one place, or {"error": …} when there is none.
        if (!parsed.contains("error"))
            answer.placemarks->push_back(read_place(parsed));
    } else {
        for (const nlohmann::json& place : parsed)
            if (place.is_object())
                answer.placemarks->push_back(read_place(place));
    }
    return answer;
}

CurlGeocoderSetup default_curl_geocoder_setup()
{
    CurlGeocoderSetup setup;
    setup.runner = run_child;
    setup.host = std::string(geocoder_host());
    // Each lookup has its own detached thread, so two answers can arrive in a different order from
    // their questions.
    setup.start_work = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    // An answer that comes after the quit began is dropped: the desktop and
    // its main queue are being taken down.
    setup.post_to_main = [](std::function<void()> job) {
        unless_program_ending([&job] { platform().main_queue->post(std::move(job)); });
    };
    return setup;
}

// start_work and post_to_main must both be set: calling an empty std::function throws
// std::bad_function_call.
std::unique_ptr<Geocoder> make_curl_geocoder(CurlGeocoderSetup setup)
{
    return std::make_unique<CurlGeocoder>(std::move(setup));
}

}
