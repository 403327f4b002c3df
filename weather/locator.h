#pragma once
// What the weather needs of the system's location services: a locator that
// fixes this computer's position (GeoClue2 on Linux) and a geocoder that
// turns a typed city into a position and a position into a place name.
// Both are used on the main thread only.

#include "weather/location.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin {

class Locator {
public:
    virtual ~Locator() = default;
    // 0 not decided, 1 restricted, 2 denied, 3 and 4 allowed.
    virtual int64_t authorization_status() = 0;
    virtual void request_when_in_use_authorization() = 0;
    // True when the permission is only decided by starting updates (GeoClue's
    // agent answers the start): there is no separate prompt to hold back, so
    // updates start even while the permission is undecided.
    virtual bool decided_by_starting() const { return false; }
    virtual void start_updating() = 0;
    virtual void stop_updating() = 0;
    // The latest fix, if any.
    virtual std::optional<Coordinate> location() = 0;
};

// One place a lookup found.
struct Placemark {
    std::optional<Coordinate> location;
    std::string locality;
    std::string administrative_area;
    std::string country;
};

// The error code of a lookup that could not reach the geocoding service.
inline constexpr int64_t GEOCODE_NETWORK_ERROR = 2;
// The error code of a lookup the service refused or answered unreadably.
inline constexpr int64_t GEOCODE_SERVICE_ERROR = 1;

struct GeocodeAnswer {
    std::optional<std::vector<Placemark>> placemarks;
    std::optional<int64_t> error; // the error's code
};

// Called on the main thread with the answer.
using GeocodeCompletion = std::function<void(GeocodeAnswer)>;

class Geocoder {
public:
    virtual ~Geocoder() = default;
    // `locale` is the interface language's code ("en", "uk", ...).
    virtual void geocode_address(const std::string& text, const std::string& locale, GeocodeCompletion done) = 0;
    virtual void reverse_geocode(Coordinate position, const std::string& locale, GeocodeCompletion done) = 0;
};

// How the location objects are made; either may give none when the service
// is missing on this system.
struct LocationServices {
    // A locator asked for an accuracy of about 3 km.
    std::function<std::unique_ptr<Locator>()> make_locator;
    std::function<std::unique_ptr<Geocoder>()> make_geocoder;
};

// Installs the location services (nullptr: none, as on a system without
// them). They must outlive their use.
void set_location_services(LocationServices* services);

}
