#pragma once
// The pointer in the snow: its position this step and the last, its smoothed
// velocity, and the ring of wakes it leaves when it moves fast, which swirl
// the flakes aside.

#include "sim/world.h"

#include <optional>

namespace tovrin {

// Phase: takes the frame's pointer (a pointer off the number line counts as
// none), smooths its velocity, ages the wakes and lays new ones along the path.
void track_pointer(SnowWorld& world, std::optional<Vec2> pointer);

}
