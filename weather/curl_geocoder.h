#pragma once
// The geocoder on Linux: a public geocoding service (Nominatim's search and
// reverse interfaces) asked through the same curl child as the forecast, on
// a worker thread, with the answer handed back to the main thread.

#include "base/child_process.h"
#include "config/endpoints/weather_services.h"
#include "weather/locator.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// The search URL for a typed text and the reverse URL for a position, which
// is rounded to 0.1 degree (about 10 km) before it leaves the machine.
std::string geocode_url(std::string_view host, std::string_view text, std::string_view locale);
std::string reverse_geocode_url(std::string_view host, Coordinate position, std::string_view locale);

// curl's arguments for a lookup at `url`, the same as the forecast's.
std::vector<std::string> geocode_arguments(const std::string& url);

// The answer of one curl run: places found, none, or the error code
// (GEOCODE_NETWORK_ERROR when the service could not be reached).
GeocodeAnswer read_geocode_answer(const ChildResult& child);

struct CurlGeocoderSetup {
    ChildRunner runner;
    std::string host;
    // Runs a job away from the main thread.
    std::function<void(std::function<void()>)> start_work;
    // Hands a job to the main thread.
    std::function<void(std::function<void()>)> post_to_main;
};

// curl run for real, the build's host, a thread per lookup, the installed
// platform's main queue until the program is ending.
CurlGeocoderSetup default_curl_geocoder_setup();

std::unique_ptr<Geocoder> make_curl_geocoder(CurlGeocoderSetup setup);

}
