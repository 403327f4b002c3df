#pragma once
// The pointer ploughs: sweeping fast through lying snow cuts a rounded trough
// under its path, pushes some of the snow aside (more of it forwards when the
// sweep is mostly sideways) and throws the rest up as clumps.

#include "sim/world.h"

namespace tovrin {

// Phase: ploughs the piles along the pointer's path of this step.
void plough_piles(SnowWorld& world);

}
