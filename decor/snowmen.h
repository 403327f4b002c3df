#pragma once
// Snowmen: balls that come to rest stand in the snow as figures, follow the
// surface under them, are thrown off windows, knocked apart and carried.
// The step reaches these through the simulation's decor hooks.

#include "sim/world.h"

#include <cstdint>

namespace tovrin {

// Settles a ball that came down on a snow surface at the surface height: a
// carried snowman is rebound to the surface, any other ball becomes a new
// one-ball figure (losing its face). Sprays 2 to 8 splashes by impact speed.
void land_ball(SnowWorld& world, int32_t ball_id, const SurfaceRef& surface, float surface_y);

// Puts every figure on its surface (window pile, ground pile, the ball it is
// carried on, or along its hop), stacks its balls, and drops the figures whose
// surface is gone: their balls fly on with the velocity they had.
void keep_snowmen_on_surfaces(SnowWorld& world);

// Throws every standing snowman off one window's pile.
void release_snowmen_on(SnowWorld& world, uint64_t window_id, float vx, float vy, float spread);

// When the ball is the bottom ball of a carried figure: removes the figure
// and flings the balls above it. Otherwise nothing.
void knock_apart_snowman(SnowWorld& world, int32_t ball_id);

// The pointer picks a ball up: a ball above others of a figure splits it (it
// and the balls above it become a new carried figure), a bottom ball carries
// its whole figure. The ball is held, its velocity cleared.
void carry_ball(SnowWorld& world, int32_t ball_id);

}
