#pragma once
// The snow kinds: named sets of the physical constants that change how snow
// behaves (weight, stickiness, how clumps burst, how steep piles stand).

#include "config/snow_kind_names.h"

#include <array>
#include <optional>
#include <string_view>

namespace tovrin {

struct SnowKindParams {
    float density { 0.0f };        // kg/m³
    float hardness { 0.0f };       // not read by the simulation
    float burst_strength { 0.0f }; // divides the impact energy of a landing clump
    float ball_strength { 0.0f };  // divides the impact energy of a snowball
    float cohesion { 0.0f };
    float friction { 0.0f };
    float unevenness { 0.0f };
    float fragment_shape { 0.0f };
    float spare { 0.0f };          // not read by the simulation
    float dust_amount { 0.0f };
    float fragment_speed { 0.0f };
    float breakup { 0.0f };
    float speed_factor { 0.0f };
    float repose_angle { 0.0f };   // degrees
    float slide_angle { 0.0f };    // degrees

    friend bool operator==(const SnowKindParams&, const SnowKindParams&) = default;
};


// The kind of a name, byte for byte; none for any other text.
std::optional<SnowKindParams> lookup_snow_kind(std::string_view name);

// The kind with that number (0 to 4); none for any other number.
std::optional<SnowKindParams> snow_kind_by_number(int number);

// The kind a new world starts with.
SnowKindParams default_snow_kind();

}
