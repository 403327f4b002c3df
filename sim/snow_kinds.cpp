// The five snow kinds and their lookup.

#include "sim/snow_kinds.h"

namespace tovrin {

namespace {

// Looks up a snow kind's constants in one fixed table and returns a copy of them. A number is
// first turned into its name, so both kinds of lookup end in the same search by name. The rows
// take their names from the shared name list by index, which keeps numbers and rows in step.
struct NamedKind {
    std::string_view name;
    SnowKindParams params;
};

// density, hardness, burst_strength, ball_strength, cohesion, friction,
// unevenness, fragment_shape, spare, dust_amount, fragment_speed, breakup,
// speed_factor, repose_angle, slide_angle
constexpr std::array<NamedKind, SNOW_KIND_COUNT> KINDS { {
    { SNOW_KIND_NAMES[0], { 120.0f, 500.0f, 400.0f, 10000.0f, 0.0f, 0.2f, 0.25f, 0.95f, 1.0f, 1.8f, 1.0f, 0.6f, 1.0f, 45.0f, 33.0f } },
    { SNOW_KIND_NAMES[1], { 250.0f, 1200.0f, 1000.0f, 10000.0f, 30.0f, 0.3f, 0.25f, 0.7f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 55.0f, 38.0f } },
    { SNOW_KIND_NAMES[2], { 320.0f, 4000.0f, 2500.0f, 10000.0f, 60.0f, 0.35f, 0.25f, 0.6f, 1.0f, 0.7f, 1.0f, 1.3f, 1.0f, 65.0f, 40.0f } },
    { SNOW_KIND_NAMES[3], { 500.0f, 9000.0f, 6000.0f, 10000.0f, 400.0f, 0.5f, 0.25f, 0.5f, 1.0f, 0.25f, 0.6f, 1.8f, 1.0f, 75.0f, 45.0f } },
    { SNOW_KIND_NAMES[4], { 450.0f, 15000.0f, 4000.0f, 10000.0f, 20.0f, 0.15f, 0.3f, 0.55f, 1.0f, 0.5f, 1.3f, 1.5f, 1.0f, 50.0f, 30.0f } },
} };

}

std::optional<SnowKindParams> lookup_snow_kind(std::string_view name)
{
    for (const auto& kind : KINDS) {
        if (kind.name == name)
            return kind.params;
    }
    return std::nullopt;
}

std::optional<SnowKindParams> snow_kind_by_number(int number)
{
    // Checked before the cast, because a negative int becomes a huge size_t.
    if (number < 0 || number >= SNOW_KIND_COUNT)
        return std::nullopt;
    return lookup_snow_kind(SNOW_KIND_NAMES[static_cast<size_t>(number)]);
}

SnowKindParams default_snow_kind()
{
    // Row 1 is the second one, with density 250 and repose angle 55.
    return KINDS[1].params;
}

}
