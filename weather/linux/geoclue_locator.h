#pragma once
// This computer's position on Linux: a GeoClue2 client on the system D-Bus,
// asked for city accuracy (a few kilometres). Main thread only; its answers
// arrive through the GLib main loop.

#include "weather/locator.h"

#include <memory>

namespace tovrin {

// A locator when GeoClue2's service answers on the system bus, else none.
std::unique_ptr<Locator> make_geoclue_locator();

}
