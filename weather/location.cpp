// The location slots and the typed city's match.

#include "weather/location.h"

#include "config/live_settings.h"

namespace tovrin {

// Defines the shared location state: optional values each behind their own mutex, and flags as
// separate atomics, so a flag and a slot are not updated as one step.
MacPositionSlot MAC_POSITION;
std::atomic<uint8_t> LOCATION_AUTH_STATUS { 0 };
PlaceNameSlot MAC_PLACE_NAME;
CityLookupSlot CITY_LOOKUP;
std::atomic<uint8_t> CITY_LOOKUP_OUTCOME { 0 };
std::atomic<uint8_t> CITY_LOOKUP_BUSY { 0 };

// Staleness is checked on each read, so editing the city hides the old match without clearing it,
// and typing the same text back revives it.
std::optional<CityPosition> city_lookup_result()
{
    std::lock_guard guard(CITY_LOOKUP.lock);
    if (!CITY_LOOKUP.match)
        return std::nullopt;
    // TYPED_CITY's lock is taken inside this one, never the other way round.
    if (CITY_LOOKUP.match->query != typed_city())
        return std::nullopt;
    return CityPosition { CITY_LOOKUP.match->latitude, CITY_LOOKUP.match->longitude, CITY_LOOKUP.match->name };
}

std::optional<Coordinate> mac_position()
{
    std::lock_guard guard(MAC_POSITION.lock);
    return MAC_POSITION.position;
}

void reset_location_slots_for_test()
{
    {
        std::lock_guard guard(MAC_POSITION.lock);
        MAC_POSITION.position.reset();
    }
    {
        std::lock_guard guard(MAC_PLACE_NAME.lock);
        MAC_PLACE_NAME.name.reset();
    }
    {
        std::lock_guard guard(CITY_LOOKUP.lock);
        CITY_LOOKUP.match.reset();
    }
    // Zero also means Found in the outcome, so only a stored match proves that a city was found.
    LOCATION_AUTH_STATUS.store(0);
    CITY_LOOKUP_OUTCOME.store(0);
    CITY_LOOKUP_BUSY.store(0);
}

}
