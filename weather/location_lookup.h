#pragma once
// Starting the locator, taking its fixes on the tick, the reverse lookup of
// this computer's place name, and the throttled lookup of the typed city.
// Main thread only.

#include "weather/locator.h"

#include <string>

namespace tovrin {

// Makes the locator once and publishes its permission; without `may_ask` an
// undecided permission starts nothing (no prompt).
void start_location_updates(bool may_ask);

// The tick's part: the permission's changes, and the locator's fix into
// MAC_POSITION (the first fix also starts the reverse lookup).
void take_location_fix();

// Looks the typed city up when the amount follows a typed city's weather and
// the text has no match yet; without `force` the same text is asked again
// only after 180 s, or 3600 s after it was not found.
void lookup_typed_city(bool force);

// The completion of a typed-city lookup made for `query`.
void on_city_found(const std::string& query, const GeocodeAnswer& answer);

// The completion of the reverse lookup of this computer's position.
void on_place_name_found(const GeocodeAnswer& answer);

// The place's locality, administrative area and country joined by ", ",
// each when not empty and not a repeat.
std::string city_display_name(const Placemark& place);

// Drops the locator, the geocoders and the last ask.
void reset_location_lookup_for_test();

}
