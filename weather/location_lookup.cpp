// The location manager's life on the main thread and the two lookups.

#include "weather/location_lookup.h"

#include "base/clock.h"
#include "base/log.h"
#include "config/live_settings.h"
#include "texts/localisation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovrin {

namespace {

constexpr int64_t RETRY_SECONDS = 180;
constexpr int64_t RETRY_NOT_FOUND_SECONDS = 3600;
// How often a refused or unavailable location is tried again while the
// weather follows this computer: the user may turn location on at any time.
constexpr int64_t LOCATION_RETRY_SECONDS = 60;

LocationServices* SERVICES = nullptr;

struct LastCityAsk {
    std::string text;
    Instant at;
};

// The main thread's objects: the one locator, the geocoders of the running
// lookups and the last typed-city ask.
struct LocationObjects {
    std::unique_ptr<Locator> locator;
    std::unique_ptr<Geocoder> city_geocoder;
    std::unique_ptr<Geocoder> place_geocoder;
    std::optional<LastCityAsk> last_city_ask;
    std::optional<Instant> last_start;
};
LocationObjects OBJECTS;

std::unique_ptr<Geocoder> make_geocoder()
{
    if (!SERVICES || !SERVICES->make_geocoder)
        return nullptr;
    return SERVICES->make_geocoder();
}

uint8_t clamp_status(int64_t status)
{
    return static_cast<uint8_t>(std::clamp<int64_t>(status, 0, 255));
}

std::string lookup_locale()
{
    return std::string(ui_language_code());
}

bool valid_coordinate(Coordinate position)
{
    return std::fabs(position.latitude) <= 90.0 && std::fabs(position.longitude) <= 180.0;
}

void start_updates(Locator& locator)
{
    OBJECTS.last_start = now();
    locator.start_updating();
}

// While the weather follows this computer, a refusal is asked again now and
// then: a denial is the desktop's answer of the moment, not for ever.
void retry_refused_location(Locator& locator, uint8_t status)
{
    if (!location_refused(status) || !AUTO_AMOUNT.load() || USE_TYPED_CITY.load())
        return;
    if (OBJECTS.last_start && elapsed_seconds(*OBJECTS.last_start, now()) < static_cast<double>(LOCATION_RETRY_SECONDS))
        return;
    start_updates(locator);
}

void start_reverse_lookup(Coordinate position)
{
    std::unique_ptr<Geocoder> geocoder = make_geocoder();
    if (!geocoder)
        return;
    geocoder->reverse_geocode(position, lookup_locale(), [](GeocodeAnswer answer) { on_place_name_found(answer); });
    OBJECTS.place_geocoder = std::move(geocoder);
}

}

void set_location_services(LocationServices* services)
{
    SERVICES = services;
}

std::string city_display_name(const Placemark& place)
{
    std::vector<std::string> parts;
    if (!place.locality.empty())
        parts.push_back(place.locality);
    if (!place.administrative_area.empty() && place.administrative_area != place.locality)
        parts.push_back(place.administrative_area);
    if (!place.country.empty() && std::find(parts.begin(), parts.end(), place.country) == parts.end())
        parts.push_back(place.country);
    return fmt::format("{}", fmt::join(parts, ", "));
}

void start_location_updates(bool may_ask)
{
    if (!OBJECTS.locator) {
        std::unique_ptr<Locator> locator = SERVICES && SERVICES->make_locator ? SERVICES->make_locator() : nullptr;
        if (!locator) {
            log_line("weather: CoreLocation not available");
            // No location service at all reads like a restriction: the status
            // then says that location is not available and a city can be typed,
            // rather than waiting for a position that will never come.
            if (LOCATION_AUTH_STATUS.exchange(LOCATION_RESTRICTED) != LOCATION_RESTRICTED)
                raise_weather_changed();
            return;
        }
        OBJECTS.locator = std::move(locator);
    }
    Locator& locator = *OBJECTS.locator;
    uint8_t status = clamp_status(locator.authorization_status());
    LOCATION_AUTH_STATUS.store(status);
    if (status == 0) {
        if (!may_ask && !locator.decided_by_starting())
            return;
        if (may_ask) {
            log_line("weather: asking for location");
            locator.request_when_in_use_authorization();
        }
    }
    start_updates(locator);
}

void take_location_fix()
{
    if (!OBJECTS.locator)
        return;
    Locator& locator = *OBJECTS.locator;
    uint8_t status = clamp_status(locator.authorization_status());
    if (LOCATION_AUTH_STATUS.exchange(status) != status) {
        raise_weather_changed();
        if (status > 2)
            start_updates(locator);
    }
    retry_refused_location(locator, status);
    std::optional<Coordinate> fix = locator.location();
    if (!fix || !valid_coordinate(*fix))
        return;
    bool first;
    {
        std::lock_guard guard(MAC_POSITION.lock);
        first = !MAC_POSITION.position;
        MAC_POSITION.position = *fix;
    }
    if (first) {
        log_line("weather: got this Mac's position");
        raise_weather_changed();
        start_reverse_lookup(*fix);
    }
    locator.stop_updating();
}

void lookup_typed_city(bool force)
{
    std::string text = typed_city();
    if (!AUTO_AMOUNT.load() || !USE_TYPED_CITY.load() || text.empty())
        return;
    {
        std::lock_guard guard(CITY_LOOKUP.lock);
        if (CITY_LOOKUP.match && CITY_LOOKUP.match->query == text)
            return;
    }
    Instant current = now();
    if (!force && OBJECTS.last_city_ask && OBJECTS.last_city_ask->text == text) {
        int64_t wait = CITY_LOOKUP_OUTCOME.load() == static_cast<uint8_t>(CityLookupOutcome::NotFound) ? RETRY_NOT_FOUND_SECONDS
                                                                                                       : RETRY_SECONDS;
        auto whole_seconds = static_cast<int64_t>(elapsed_seconds(OBJECTS.last_city_ask->at, current));
        if (whole_seconds < wait)
            return;
    }
    OBJECTS.last_city_ask = LastCityAsk { text, current };
    std::unique_ptr<Geocoder> geocoder = make_geocoder();
    if (!geocoder)
        return;
    CITY_LOOKUP_BUSY.store(1);
    raise_weather_changed();
    geocoder->geocode_address(text, lookup_locale(), [text](GeocodeAnswer answer) {
        // A copy: the completion may outlive nothing once its geocoder is dropped.
        std::string query = text;
        on_city_found(query, answer);
    });
    // The previous lookup's geocoder goes; its answer, if it still comes, is
    // for an older text or repeats this one.
    OBJECTS.city_geocoder = std::move(geocoder);
}

void on_city_found(const std::string& query, const GeocodeAnswer& answer)
{
    if (query != typed_city())
        return;
    OBJECTS.city_geocoder.reset();
    CITY_LOOKUP_BUSY.store(0);
    raise_weather_changed();
    const Placemark* first = answer.placemarks && !answer.placemarks->empty() ? &answer.placemarks->front() : nullptr;
    std::string name = first ? city_display_name(*first) : std::string();
    if (first && first->location && !name.empty()) {
        log_line("weather: city found");
        CITY_LOOKUP_OUTCOME.store(static_cast<uint8_t>(CityLookupOutcome::Found));
        std::lock_guard guard(CITY_LOOKUP.lock);
        CITY_LOOKUP.match = CityMatch { query, first->location->latitude, first->location->longitude, name };
        return;
    }
    // Only an answer without a usable place means the city does not exist. An
    // error (no connection, or the web service refusing or failing, as a busy
    // public geocoder does) says nothing about the city: it is asked again soon.
    int64_t code = answer.error.value_or(0);
    bool failed = answer.error.has_value();
    log_line(fmt::format("weather: city {} (code {})", failed ? "lookup failed" : "not found", code));
    CITY_LOOKUP_OUTCOME.store(static_cast<uint8_t>(failed ? CityLookupOutcome::Failed : CityLookupOutcome::NotFound));
}

void on_place_name_found(const GeocodeAnswer& answer)
{
    OBJECTS.place_geocoder.reset();
    if (!answer.placemarks || answer.placemarks->empty())
        return;
    const Placemark& place = answer.placemarks->front();
    std::vector<std::string> parts;
    if (!place.locality.empty())
        parts.push_back(place.locality);
    if (!place.country.empty() && place.country != place.locality)
        parts.push_back(place.country);
    if (parts.empty())
        return;
    {
        std::lock_guard guard(MAC_PLACE_NAME.lock);
        MAC_PLACE_NAME.name = fmt::format("{}", fmt::join(parts, ", "));
    }
    raise_weather_changed();
}

void reset_location_lookup_for_test()
{
    OBJECTS = LocationObjects {};
}

}
