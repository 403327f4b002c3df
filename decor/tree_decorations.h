#pragma once
// The decorations of one tree (garland, lights, ornaments, topper), drawn
// after its tiers. Internal to the tree drawing.

#include "config/tree_settings.h"
#include "render/draw_list.h"
#include "sim/decor_records.h"

#include <span>

namespace tovrin {

// How a tier is drawn while the tree grows: p → p × factor + (ox, oy).
struct TierTransform {
    float factor { 1.0f };
    float ox { 0.0f };
    float oy { 0.0f };
};

// `tiers` holds one transform per tier of the geometry; `grow` scales each
// decoration about its anchor, `topper_grow` the topper about its point.
void draw_tree_decorations(DrawList& list, const TreeGeom& geometry, const TreeSettings& settings, const Tree& tree,
    const TreeSlots& slots, std::span<const TierTransform> tiers, float grow, float topper_grow, float time, float scale);

}
