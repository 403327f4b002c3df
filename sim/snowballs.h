#pragma once
// The snowballs' phase of the step: the held ball follows the pointer and
// gathers snow as it rolls; flying balls fall, bounce off snowmen, land,
// stack onto them, knock them apart or shatter. And, later in the step, the
// snowmen's own life: blinking, excitement and the shy walk.

#include "sim/world.h"

#include <cstdint>
#include <vector>

namespace tovrin {

// Phase: moves the held and the flying balls and applies what they did.
void move_snowballs(SnowWorld& world);

// Phase: blinking, excitement and the shy walk of every snowman.
void animate_snowmen(SnowWorld& world);

// The relative sizes of `count` pieces of a burst, largest first, summing to
// 1: heavy-tailed draws by the snow kind's fragment shape, the first few
// boosted.
std::vector<float> burst_weights(SnowWorld& world, int count);

// A ball's radius for the snow volume it holds.
float ball_radius_for_volume(float volume);

}
