#pragma once
// Small builders shared by the simulation tests.

#include "sim/step.h"
#include "sim/world.h"

#include <cstdint>
#include <vector>

namespace tovrin::test {

inline constexpr uint64_t TEST_SEED = 0x5EED1234ABCDull;

// One screen's ground area with its ground line at the bottom of the usable area.
inline GroundArea screen_area(int32_t l, int32_t t, int32_t r, int32_t b, int32_t ground_y)
{
    GroundArea area;
    area.rect = { l, t, r, b };
    area.usable_l = l;
    area.usable_t = t;
    area.usable_r = r;
    area.ground_y = ground_y;
    return area;
}

inline WindowEntry window(int64_t id, Rect rect, bool top_visible = true)
{
    return WindowEntry { id, rect, top_visible };
}

// A frame input over one 1920×1080 screen (ground line at 1060), 60 frames a second.
inline FrameInput calm_input(float intensity = 0.0f)
{
    FrameInput input;
    input.ground_areas = { screen_area(0, 0, 1920, 1080, 1060) };
    input.dt = 1.0f / 60.0f;
    input.intensity = intensity;
    return input;
}

inline SnowWorld test_world(float scale = 1.0f)
{
    return make_world(scale, TEST_SEED);
}

inline double pile_volume(const std::vector<float>& columns)
{
    double total = 0.0;
    for (float height : columns)
        total += height;
    return total;
}

}
