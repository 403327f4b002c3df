#pragma once
// Making a snow world and advancing it by one frame.

#include "sim/world.h"

#include <cstdint>
#include <vector>

namespace tovrin {

// A new world for a screen of this backing scale (at least 0.5), its
// generator seeded with `seed`; the first draw schedules the first gust.
SnowWorld make_world(float scale, uint64_t seed);

// Advances the world by one step of the frame input's time step (clamped to
// 0.05 s; a step of 0 or less, or NaN, changes nothing).
void step_world(SnowWorld& world, const FrameInput& input);

// Takes the screens' ground lines. An unchanged list keeps the ground snow;
// any change rebuilds the ground piles empty.
void set_ground_surfaces(SnowWorld& world, const std::vector<GroundArea>& areas);

// Empties the particles, balls, figures, drags and the snow of every pile; trees stay.
void clear_all_snow(SnowWorld& world);

// The snow volume lying in all piles, window and ground.
double total_pile_snow(const SnowWorld& world);

// The snow volume carried by airborne clumps.
double total_clump_snow(const SnowWorld& world);

}
