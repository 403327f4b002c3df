#pragma once
// Where the weather is taken: this computer's position from the locator, or
// the position of the city the user typed. The slots here are shared between
// the main thread (which fills them) and the weather thread and settings
// window (which read them); each lock is held only for a copy.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tovrin {

struct Coordinate {
    double latitude { 0.0 };  // degrees
    double longitude { 0.0 }; // degrees

    friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

// This computer's last fix; none before the first. Written by the tick,
// read by the weather thread.
struct MacPositionSlot {
    std::mutex lock;
    std::optional<Coordinate> position;
};
extern MacPositionSlot MAC_POSITION;

// The location permission: 0 not decided, 1 restricted (also when this
// system has no location service at all), 2 denied, 3 and 4 allowed.
extern std::atomic<uint8_t> LOCATION_AUTH_STATUS;
inline constexpr uint8_t LOCATION_RESTRICTED = 1;
inline constexpr uint8_t LOCATION_DENIED = 2;

// Restricted or denied: typing a city is the way to the weather then.
inline bool location_refused(uint8_t status) { return status == LOCATION_RESTRICTED || status == LOCATION_DENIED; }

// This computer's locality and country joined by ", "; none until the
// reverse lookup answers.
struct PlaceNameSlot {
    std::mutex lock;
    std::optional<std::string> name;
};
extern PlaceNameSlot MAC_PLACE_NAME;

// The result of a successful typed-city lookup.
struct CityMatch {
    std::string query; // the typed text the lookup was made for
    double latitude { 0.0 };
    double longitude { 0.0 };
    std::string name;  // locality, administrative area and country, without repeats
};

// The last successful lookup. It counts only while its query equals the
// typed city byte for byte. Its lock is taken alone, or as the outer one
// around TYPED_CITY's.
struct CityLookupSlot {
    std::mutex lock;
    std::optional<CityMatch> match;
};
extern CityLookupSlot CITY_LOOKUP;

enum class CityLookupOutcome : uint8_t { Found = 0, NotFound = 1, Failed = 2 };
extern std::atomic<uint8_t> CITY_LOOKUP_OUTCOME;
// A typed-city lookup is running.
extern std::atomic<uint8_t> CITY_LOOKUP_BUSY;

struct CityPosition {
    double latitude { 0.0 };
    double longitude { 0.0 };
    std::string name;
};

// The typed city's match while it still answers the current text. Any thread.
std::optional<CityPosition> city_lookup_result();

// A copy of MAC_POSITION. Any thread.
std::optional<Coordinate> mac_position();

// The slots and flags above, emptied.
void reset_location_slots_for_test();

}
