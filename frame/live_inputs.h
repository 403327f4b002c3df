#pragma once
// The live settings one frame reads, copied out of their atomics in one go.

#include <cstdint>

namespace tovrin {

struct LiveSnowSettings {
    bool snowing { true };
    // 0 light, 1 medium, 2 heavy, 3 blizzard.
    uint8_t amount_level { 1 };
    uint8_t snow_kind { 1 };
    uint8_t bump_level { 1 };
};

LiveSnowSettings read_live_snow_settings();

}
