#pragma once
// Drawing one decorated tree into the frame's draw list: trunk, tiers in one
// of three styles, garland, lights, ornaments and topper, each tier shifted by
// its wind sway and springing up from the ground while the tree grows in.

#include "config/tree_settings.h"
#include "decor/tree_geometry.h"
#include "render/draw_list.h"
#include "sim/decor_records.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tovrin {

// Appends the tree's primitives. `time` is the world time (s), `scale` the
// pixels per point.
void draw_tree(DrawList& list, const TreeGeom& geometry, const TreeSettings& settings, const Tree& tree, float time, float scale);

// One shaded layer of a fir tier: a triangle with scalloped sides and a
// toothed hem, offset by (dx, dy).
void draw_tier_layer(DrawList& list, Point apex, Point left, Point right, int teeth, bool scallops, uint64_t seed,
    Color color, float dx, float dy);

// The plain two-tone trunk of fir and nordic trees.
void draw_trunk(DrawList& list, const TreeGeom& geometry);

// Maps every primitive and point appended since the marks by p → p × factor +
// (ox, oy); a factor of at most 0.001 removes them instead.
void transform_since_mark(DrawList& list, size_t prim_mark, size_t point_mark, float ox, float oy, float factor);

// A strip of half-width `half_width` along a polyline, its centre moved
// sideways by `offset`.
void draw_band(DrawList& list, std::span<const Point> points, Color color, float half_width, float offset);

// A red bow centred at (x, y).
void draw_bow(DrawList& list, float x, float y, float size);

// How bright a light (or a tinsel glint) shines at world time `time`. `key`
// seeds its twinkle; `position` and `count` place it in its chase.
float light_brightness(LightPattern pattern, bool reduce_motion, uint64_t key, float time, size_t position,
    size_t count, uint64_t tier);

// The garland's anchor points walking its swags (those below the top tier):
// every swag's left end, and its right end too where the next swag lies on
// another tier or it is the last. Each point is shifted by its tier's sway.
struct GarlandAnchor {
    size_t swag { 0 }; // index into the tree's swags
    Point point {};
};
class GarlandAnchors {
public:
    GarlandAnchors(std::span<const Swag> swags, std::span<const float> tier_sway);
    bool next_garland_anchor(GarlandAnchor& anchor);

private:
    std::span<const Swag> swags_;
    std::span<const float> tier_sway_;
    size_t swag_ { 0 };
    bool right_pending_ { false };
};

}
