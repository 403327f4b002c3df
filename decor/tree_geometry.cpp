// Turns one tree's settings into pixels: box, tiers and trunk, the control
// points of each tier and the outline polygons built from them.

#include "decor/tree_geometry.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrin {

namespace {

// Desktop coordinates fit easily in 32 bits, but a corrupt area must not
// overflow: sums are taken in 64 bits and saturated back.
int32_t clamp_to_i32(int64_t value)
{
    // The bounds are written out as int64_t so that the comparison itself runs in 64 bits; the
    // cast back then can't lose anything. 3,000,000,000 becomes 2,147,483,647.
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max()));
}

int32_t rounded(float value)
{
    return round_to<int32_t>(value);
}

float cross(Point a, Point b, float x, float y)
{
    // With y growing downwards, the result is positive when (x, y) lies to the right of the
    // direction from a to b, which is the inner side of a clockwise outline. It is zero on the
    // line through a and b, and for every point when a equals b.
    return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

}

// The size comes from the area and the foot from ground_y, so a tree lifted onto the Dock keeps
// its size. With an area 1600 by 1000, h 0.5 and ground_y 1000, the box is 500 high and 360 wide,
// its top is at 500 and the margin is 48.
TreeGeom lay_out_tree(const TreeSettings& settings, const Rect& area, int32_t ground_y)
{
    int64_t area_width = int64_t { area.r } - area.l;
    int64_t area_height = int64_t { area.b } - area.t;
    int32_t height = rounded(static_cast<float>(area_height) * settings.h);
    int32_t width = rounded(0.72f * static_cast<float>(height));
    int32_t margin = rounded(0.03f * static_cast<float>(area_width));

    int64_t left = 0;
    switch (settings.place) {
    case TreePlaceKind::Left:
        left = int64_t { area.l } + margin;
        break;
    case TreePlaceKind::At:
        // Here x is the place of the tree's middle as a fraction of the area's width: 0.5 in an
        // area from 0 to 1600 puts a tree 360 wide at 620.
        left = rounded(static_cast<float>(area.l) + static_cast<float>(area_width) * settings.x - 0.5f * static_cast<float>(width));
        break;
    default:
        left = int64_t { area.r } - width - margin;
        break;
    }
    // The left edge is applied last and wins, so a tree wider than the area starts at the area's
    // left and sticks out on the right. std::clamp would not do here, as its lower bound could
    // then exceed the upper one.
    left = std::max<int64_t>(area.l, std::min<int64_t>(int64_t { area.r } - width, left));

    TreeGeom geometry;
    int32_t box_left = clamp_to_i32(left);
    int32_t top = clamp_to_i32(int64_t { ground_y } - height);
    geometry.box = Rect { box_left, top, clamp_to_i32(left + width), ground_y };

    bool storybook = settings.style == TreeStyle::Storybook;
    int32_t trunk_height = rounded(static_cast<float>(height) * (storybook ? 0.15f : 0.10f));
    int32_t trunk_top = clamp_to_i32(int64_t { ground_y } - trunk_height);

    int tier_count = settings.style == TreeStyle::Fir ? 5 : 4;
    // The tiers share the height between the box's top and the trunk's top. For a fir from 500 to
    // 1000 the trunk starts at 950, the spacing is 90 and the bases fall at 590, 680, 770, 860 and
    // 950.
    float spacing = static_cast<float>(int64_t { trunk_top } - top) / static_cast<float>(tier_count);
    int32_t tier_height = rounded(0.05f * static_cast<float>(height));
    geometry.tiers.reserve(tier_count);
    for (int i = 0; i < tier_count; ++i) {
        // Each base is measured from the top and not from the base before it, so rounding errors
        // don't add up and the last base meets the trunk's top.
        int32_t base = rounded(static_cast<float>(top) + static_cast<float>(i + 1) * spacing);
        geometry.tiers.push_back(Rect { box_left, clamp_to_i32(int64_t { base } - tier_height), geometry.box.r, base });
    }

    int32_t trunk_width = rounded(static_cast<float>(width) * (storybook ? 0.26f : 0.12f));
    if (trunk_width < 3)
        trunk_width = 2;
    int32_t trunk_left = rounded(static_cast<float>(left) + 0.5f * static_cast<float>(width) - 0.5f * static_cast<float>(trunk_width));
    geometry.trunk = Rect { trunk_left, trunk_top, clamp_to_i32(int64_t { trunk_left } + trunk_width), ground_y };
    return geometry;
}

// A tier rectangle is only a thin band at the tier's base and as wide as the box; the real apex
// and width of the tier are worked out here. Slots and shapes both start from this frame, so a
// change here moves outlines and decorations together.
TierFrame compute_tier_frame(const TreeGeom& geometry, TreeStyle style, Topper topper, size_t tier_index)
{
    const Rect& box = geometry.box;
    const Rect& current = geometry.tiers[tier_index];
    size_t tier_count = geometry.tiers.size();
    TierFrame frame;
    frame.center_x = static_cast<float>(int64_t { box.l } + box.r) / 2.0f;

    if (tier_index > 0) {
        const Rect& previous = geometry.tiers[tier_index - 1];
        // Lower tiers start inside the tier above, so that no gap shows between them. With bases
        // at 590 and 680 the apex is 590 - 0.55 × 90 = 540.5.
        frame.apex_y = static_cast<float>(previous.b) - 0.55f * static_cast<float>(int64_t { current.b } - previous.b);
    } else if (topper == Topper::None) {
        frame.apex_y = static_cast<float>(box.t);
    } else {
        // Room above the top tier for the topper.
        frame.apex_y = static_cast<float>(box.t) + 0.055f * 0.9f * static_cast<float>(int64_t { box.b } - box.t);
    }

    float relative_width0 = style == TreeStyle::Fir ? 0.30f : 0.36f;
    // Widths grow evenly from the first tier to the last, which fills the box. Five fir tiers in a
    // box 360 wide get half-widths of 54, 85.5, 117, 148.5 and 180. A single tier takes the narrow
    // width, which also avoids dividing by zero.
    float spread = tier_count > 1 ? static_cast<float>(tier_index) / static_cast<float>(tier_count - 1) : 0.0f;
    float box_width = static_cast<float>(int64_t { box.r } - box.l);
    frame.half_width = (relative_width0 + (1.0f - relative_width0) * spread) * box_width * 0.5f;
    // The depth reaches 0.35 of the band's height below the tier's base. With an apex at 500 and a
    // band from 565 to 590 it is 98.75, not 90.
    frame.depth = static_cast<float>(current.b) + 0.35f * static_cast<float>(int64_t { current.b } - current.t) - frame.apex_y;
    return frame;
}

TierShape compute_tier_shape(const TreeGeom& geometry, TreeStyle style, Topper topper, size_t tier_index)
{
    TierFrame frame = compute_tier_frame(geometry, style, topper, tier_index);
    float cx = frame.center_x;
    float ay = frame.apex_y;
    float g = frame.half_width;
    float l = frame.depth;
    // Four triangles, each given as apex, left corner, right corner. The inner ones draw in much
    // faster on the right than on the left, so the layers gather towards the left side: for a
    // half-width of 100 the second layer spans -91 to 85 around the centre and the fourth only -51
    // to 5.
    return TierShape { {
        Point { cx, ay },
        Point { cx - g, ay + l },
        Point { cx + g, ay + l },
        Point { cx - 0.03f * g, ay + 0.05f * l },
        Point { cx - 0.91f * g, ay + 0.90f * l },
        Point { cx + 0.85f * g, ay + 0.90f * l },
        Point { cx - 0.18f * g, ay + 0.12f * l },
        Point { cx - 0.76f * g, ay + 0.72f * l },
        Point { cx + 0.23f * g, ay + 0.72f * l },
        Point { cx - 0.23f * g, ay + 0.16f * l },
        Point { cx - 0.51f * g, ay + 0.58f * l },
        Point { cx + 0.05f * g, ay + 0.58f * l },
    } };
}

std::vector<Point> build_tier_outline(const TreeGeom& geometry, TreeStyle style, Topper topper, size_t tier_index)
{
    TierShape shape = compute_tier_shape(geometry, style, topper, tier_index);
    Point p0 = shape.points[0];
    Point p1 = shape.points[1];
    Point p2 = shape.points[2];

    if (style == TreeStyle::Fir) {
        // On a straight edge both fractions would be equal; the larger x fraction puts the point
        // outside it. For d = (100, 200) the first side point is (40.2, 77.2), where the straight
        // edge would be at 38.6. Keep the polygon convex when changing these, as point_in_outline
        // depends on it.
        Point d { p2.x - p0.x, p2.y - p0.y };
        Point e { p1.x - p0.x, p1.y - p0.y };
        // The side points bulge slightly outwards: scalloped but still convex.
        return {
            p0,
            Point { p0.x + 0.402f * d.x, p0.y + 0.386f * d.y },
            Point { p0.x + 0.862f * d.x, p0.y + 0.846f * d.y },
            p2,
            p1,
            Point { p0.x + 0.862f * e.x, p0.y + 0.846f * e.y },
            Point { p0.x + 0.402f * e.x, p0.y + 0.386f * e.y },
        };
    }
    if (style == TreeStyle::Storybook) {
        // The hem hangs below the base line and the corners stick out, one
        // step per hem scallop.
        float steps = static_cast<float>(std::min<size_t>(tier_index + 4, 7));
        // The top tier has 4 steps, the next ones 5, 6 and 7. A base 120 wide with 4 steps gives a
        // step of 30, so the corners stick out by 2.4 and the hem hangs about 14.8 lower.
        float step = (p2.x - p1.x) / steps;
        return {
            p0,
            Point { p2.x + 0.08f * step, p2.y },
            Point { p2.x - 0.5f * step, p2.y + 0.493f * step },
            Point { p1.x + 0.5f * step, p1.y + 0.493f * step },
            Point { p1.x - 0.08f * step, p1.y },
        };
    }
    // The right corner comes before the left one, which keeps the clockwise order of the other
    // styles.
    return { p0, p2, p1 };
}

bool point_in_outline(std::span<const Point> outline, float x, float y)
{
    bool any_positive = false;
    bool any_negative = false;
    size_t count = outline.size();
    for (size_t i = 0; i < count; ++i) {
        // The modulo joins the last point back to the first, so callers pass the outline without
        // repeating its start.
        float value = cross(outline[i], outline[(i + 1) % count], x, y);
        if (value > 0.0f)
            any_positive = true;
        else if (value < 0.0f)
            any_negative = true;
    }
    // Both flags set means the point is outside some edge. Neither set, as for an empty outline,
    // also gives false.
    return any_positive != any_negative;
}

Rect outline_bounds(std::span<const Point> outline)
{
    if (outline.empty())
        return {};
    float l = outline[0].x;
    float t = outline[0].y;
    float r = l;
    float b = t;
    for (const Point& point : outline) {
        l = std::min(l, point.x);
        t = std::min(t, point.y);
        r = std::max(r, point.x);
        b = std::max(b, point.y);
    }
    // Rounding outwards keeps the whole outline inside the box: an edge from 10.2 to 20.1 becomes
    // 10 to 21.
    return Rect { saturating_cast<int32_t>(std::floor(l)), saturating_cast<int32_t>(std::floor(t)),
        saturating_cast<int32_t>(std::ceil(r)), saturating_cast<int32_t>(std::ceil(b)) };
}

void set_top_tree_settings(TreeLayout& layout, const TreeSettings& settings)
{
    // A layout that breaks the precondition is left unchanged rather than indexed out of range.
    if (layout.order.empty() || layout.order.back() >= layout.trees.size())
        return;
    // A copy, because std::erase below takes its value by reference and would otherwise be handed
    // an element of the vector it is changing.
    uint64_t top = layout.order.back();
    layout.trees[top] = settings;
    // The shown flag belongs to the whole row: apply_tree_layout reads it from the first tree
    // alone, so the trees must agree.
    for (TreeSettings& tree : layout.trees)
        tree.shown = settings.shown;
    std::erase(layout.order, top);
    layout.order.push_back(top);
}

}
