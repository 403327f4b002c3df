#pragma once
// Lying snow stays alive: strong gusts lift powder off the piles, piles settle
// to the snow kind's angle of repose and spill over the ends of window tops,
// ground piles are cleared on request, snow melts in a thaw, and icicles grow
// under snowy windows and drip while it thaws.

#include "sim/world.h"

#include <span>

namespace tovrin {

// Phase: wind lift, relaxation of window and ground piles with the edge
// spill, ground clearing, melting and icicles.
void run_pile_weather(SnowWorld& world);

// How many relaxation passes a step of dt seconds makes: round(60 dt) in 1..4.
int relaxation_passes(float dt);

// Settles neighbouring columns whose height difference exceeds `steepest`
// back to `settled`, in `passes` passes, left to right when `rightwards`.
void relax_columns(std::span<float> columns, float steepest, float settled, int passes, bool rightwards);

}
