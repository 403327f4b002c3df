#pragma once
// Where a Shift-press counts as a press on snow: over pile stretches holding
// at least a snowball's worth, around every ball and over the visible parts
// of the trees (and, while trees are edited, where a tree can be picked).
// The event tap decides on another thread from a copy of this list.

#include "sim/world.h"

#include <vector>

namespace tovrin {

// Phase: rebuilds `grab_rects`.
void update_grab_rects(SnowWorld& world);

// The rectangles over the stretches of every surface that hold a snowball's worth.
void add_snow_grab_rects(const SnowWorld& world, std::vector<Rect>& out);

}
