#pragma once
// The pixel geometry of one decorated tree: its box, tier rectangles and
// trunk, the twelve control points of a tier, and the tier outline that
// picking, decoration slots and the snow test points against. Pure functions.

#include "base/rect.h"
#include "config/tree_settings.h"
#include "render/draw_list.h"
#include "sim/decor_records.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tovrin {

// P0 apex, P1/P2 base left/right, then the apex, left and right corner of
// the second, third and fourth shading layer.
// One to four trees and their order from back to front (the last entry is the
// topmost tree; each index listed once).
struct TreeLayout {
    std::vector<TreeSettings> trees;
    std::vector<uint64_t> order;

    friend bool operator==(const TreeLayout&, const TreeLayout&) = default;
};

struct TierShape {
    std::array<Point, 12> points;
};

// The apex height, half-width and depth a TierShape is made from, kept so
// that callers need not recover them from rounded points.
struct TierFrame {
    float center_x { 0.0f };
    float apex_y { 0.0f };
    float half_width { 0.0f };
    float depth { 0.0f };
};

// The tree's box (from its top to the ground line), its tier rectangles (top
// first: 5 for fir, 4 for nordic and storybook) and its trunk.
TreeGeom lay_out_tree(const TreeSettings& settings, const Rect& area, int32_t ground_y);

// Requires tier_index < geometry.tiers.size().
TierFrame compute_tier_frame(const TreeGeom& geometry, TreeStyle style, Topper topper, size_t tier_index);
TierShape compute_tier_shape(const TreeGeom& geometry, TreeStyle style, Topper topper, size_t tier_index);

// Clockwise on screen: apex, right side, base, left side.
std::vector<Point> build_tier_outline(const TreeGeom& geometry, TreeStyle style, Topper topper, size_t tier_index);

// A point lies inside a convex outline when the cross products of all edges
// with it share one sign. Edges exactly through the point count neither way,
// but a point must lie strictly beside at least one edge: a collapsed outline
// (all cross products zero) contains nothing.
bool point_in_outline(std::span<const Point> outline, float x, float y);

// The bounding box of an outline, left and top rounded down, right and
// bottom rounded up.
Rect outline_bounds(std::span<const Point> outline);

// Requires a non-empty order whose last entry indexes layout.trees.
void set_top_tree_settings(TreeLayout& layout, const TreeSettings& settings);

}
