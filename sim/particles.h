#pragma once
// The particle pass: the pointer and its wakes push nearby flakes, then every
// airborne particle moves by its kind, lands on a pile, bursts, hides behind
// windows or leaves the world, with lost snow booked in `lost`.

#include "sim/world.h"

namespace tovrin {

// Phase: moves every particle once; particles spawned during the pass are
// appended after the survivors and not moved until the next step.
void run_particle_pass(SnowWorld& world);

// Adds a short-lived puff ring while the world holds fewer than 400 (draws twice when it does).
void add_puff(SnowWorld& world, float x, float y, float size);

// Ages the puffs and drops the ones whose life is over.
void age_puffs(SnowWorld& world);

}
