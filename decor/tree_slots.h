#pragma once
// Where a tree's decorations go: the ornament slots scattered over each tier
// and the swags that garlands and light strings hang in. All randomness comes
// from a stateless hash, so the same tree gives the same places every frame.

#include "config/tree_settings.h"
#include "decor/tree_geometry.h"
#include "render/draw_list.h"
#include "sim/decor_records.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

TreeSlots place_tree_slots(const TreeGeom& geometry, const TreeSettings& settings, float scale);

// count + 1 points along the swag, the sag turned by `angle` as the swag swings.
std::vector<Point> build_swag_points(const Swag& swag, size_t count, float angle);

// Each point moved sideways (to the left of the direction of travel) by `distance`.
std::vector<Point> offset_polyline(std::span<const Point> points, float distance);

}
