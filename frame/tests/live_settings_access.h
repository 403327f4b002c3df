#pragma once
// The live settings the frame-loop tests change, reached from a file of its
// own: the settings header and the snow world's header cannot meet in one
// file yet (both define the snow kinds' names).

#include <cstdint>

namespace tovrin::testing {

void reset_live_settings();
void set_snowing(bool snowing);
void set_shy(uint8_t mode, bool snow);
// The menu's amount and snow kind, and whether the amount follows the weather.
void set_amount(uint8_t level, uint8_t snow_kind, bool automatic);

}
