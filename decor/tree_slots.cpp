// Ornament slots and garland swags of one tree.

#include "decor/tree_slots.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrin {

namespace {

// Separate salts give the sideways and the depth draw of one slot different hash inputs, and the
// step does the same for each further candidate. Changing any of these numbers moves the ornaments
// on every tree.
constexpr uint64_t SLOT_X_SALT = 0x85655c7a4fa9d69eULL;
constexpr uint64_t SLOT_DEPTH_SALT = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t SLOT_CANDIDATE_STEP = 0x9aface638e513116ULL;
constexpr int SLOT_CANDIDATES = 12;

float nearest_distance(std::span<const TreeSlot> kept, float x, float y)
{
    // With nothing kept yet the distance stays infinite, so the first ornament of a tier passes
    // every spacing test.
    float best = std::numeric_limits<float>::infinity();
    for (const TreeSlot& slot : kept)
        best = std::min(best, std::hypot(slot.x - x, slot.y - y));
    return best;
}

}

TreeSlots place_tree_slots(const TreeGeom& geometry, const TreeSettings& settings, float scale)
{
    TreeSlots result;
    float tree_height = static_cast<float>(int64_t { geometry.box.b } - geometry.box.t);
    // The ornament radius used for spacing: 11 px for a tree 500 px high, but at least 2.5 points,
    // which takes over below about 114 px at scale 1.
    float radius = std::max(2.5f * scale, 0.022f * tree_height);
    // Room below the tree's top that the ribbon case keeps free of ornaments: for 500 px it is
    // 33.75, or 54.375 with a topper.
    float clearance = (settings.topper == Topper::None ? 0.0f : 0.055f * tree_height * 0.75f) + 0.045f * tree_height * 1.5f;
    bool storybook_ribbon = settings.style == TreeStyle::Storybook && settings.garland == Garland::Ribbon;

    for (size_t tier = 0; tier < geometry.tiers.size(); ++tier) {
        TierFrame frame = compute_tier_frame(geometry, settings.style, settings.topper, tier);
        const Rect& rect = geometry.tiers[tier];
        float apex_y = frame.apex_y;
        float bottom_y = static_cast<float>(rect.b);
        float span = bottom_y - apex_y;
        float cx = frame.center_x;
        float half_width = frame.half_width;

        // Swags come first: they need no division by the tier's depth, so a
        // tier of no depth still gets them.
        size_t swag_count = std::min<size_t>(tier + 1, 3);
        // The tiers get one, two, then three swags, hung at 64% of the tier's height. The 0.64 in
        // the x positions is the tier's width at that height and 0.9 keeps the ends inside it.
        // Neighbours share an end: two swags at half-width 100 run from -57.6 to 0 and from 0 to
        // 57.6.
        float swag_y = apex_y + 0.64f * span;
        for (size_t j = 0; j < swag_count; ++j) {
            float m = static_cast<float>(swag_count);
            float x0 = cx + (static_cast<float>(j) / m * 2.0f - 1.0f) * 0.9f * 0.64f * half_width;
            float x1 = cx + (static_cast<float>(j + 1) / m * 2.0f - 1.0f) * 0.9f * 0.64f * half_width;
            result.swags.push_back(Swag { tier, x0, swag_y, x1, swag_y, 0.22f * std::abs(x1 - x0) });
        }

        // A tier of no depth (a tree of height 0) has no room for ornaments,
        // and its depth band would divide by zero.
        if (!(span > 0.0f))
            continue;

        // Ornaments stay above the band at the tier's base. With an apex at 500, a band from 565
        // and a base at 590, the limit is 65 / 90 - 0.03, about 0.69, so depths run from 0.38 to
        // 0.69.
        float limit = (static_cast<float>(rect.t) - apex_y) / span - 0.03f;
        float lower = std::min(limit, 0.78f);
        float upper = std::min(limit, 0.38f);
        // On the top tier the range starts lower to clear the ribbon. A 500 px tree without a
        // topper and a span of 106 starts at (33.75 + 11) / 106, about 0.42. Capping it at lower
        // keeps the range from turning inside out.
        if (tier == 0 && storybook_ribbon)
            upper = std::min(lower, std::max((clearance + radius) / span, 0.38f));

        std::vector<Point> outline = build_tier_outline(geometry, settings.style, settings.topper, tier);
        // Spacing is checked only against ornaments of the same tier, which start at this index.
        size_t first_kept = result.slots.size();
        size_t slot_count = tier + 2;
        for (size_t k = 0; k < slot_count; ++k) {
            // Each slot has its own column, as a fraction of the half-width: two slots sit at -0.4
            // and 0.4.
            float rel = ((static_cast<float>(k) + 0.5f) / static_cast<float>(slot_count) * 2.0f - 1.0f) * 0.8f;
            // The factor 16 keeps the keys of different tiers apart as long as a tier has at most
            // 16 slots. Slot 1 of tier 2 has key 33.
            uint64_t key = k + 16 * tier;
            // Taken anew for every slot, since push_back may move the vector's storage and grows
            // the range.
            std::span<const TreeSlot> kept(result.slots.data() + first_kept, result.slots.size() - first_kept);

            bool found = false;
            float best_distance = -1.0f;
            Point best {};
            // Keeps the candidate farthest from the ornaments already placed and stops early once
            // one is comfortably clear, at 24.2 px for a radius of 11.
            for (int i = 0; i < SLOT_CANDIDATES; ++i) {
                uint64_t step = static_cast<uint64_t>(i) * SLOT_CANDIDATE_STEP;
                float u1 = seed_hash(key, SLOT_X_SALT + step);
                float u2 = seed_hash(key, SLOT_DEPTH_SALT + step);
                float f = upper + u2 * (lower - upper);
                float x = cx + ((u1 - 0.5f) * 0.2f + rel) * f * half_width;
                float y = apex_y + span * f;
                if (!point_in_outline(outline, x, y))
                    continue;
                float distance = nearest_distance(kept, x, y);
                if (!found || distance > best_distance) {
                    found = true;
                    best_distance = distance;
                    best = Point { x, y };
                }
                if (best_distance >= 2.2f * radius)
                    break;
            }
            // When every candidate fell outside the outline, the middle of the depth range on the
            // centre line is tried instead.
            if (!found) {
                best = Point { cx, apex_y + span * (lower + upper) / 2.0f };
                best_distance = nearest_distance(kept, best.x, best.y);
            }
            // Two ornaments closer than two radii would overlap, so the slot is dropped. A crowded
            // tier can therefore end up with fewer than tier + 2 ornaments.
            if (best_distance >= 2.0f * radius)
                result.slots.push_back(TreeSlot { tier, best.x, best.y });
        }
    }
    return result;
}

std::vector<Point> build_swag_points(const Swag& swag, size_t count, float angle)
{
    std::vector<Point> points;
    if (count == 0) {
        points.push_back(Point { swag.x1, swag.y1 });
        return points;
    }
    points.reserve(count + 1);
    // The direction of the sag: straight down at angle 0, turned with the swing while the ends
    // stay fixed.
    float nx = -std::sin(angle);
    float ny = std::cos(angle);
    for (size_t k = 0; k <= count; ++k) {
        // The end is copied rather than computed, so that neighbouring swags meet without a
        // rounding gap.
        if (k == count) {
            points.push_back(Point { swag.x1, swag.y1 });
            break;
        }
        float f = static_cast<float>(k) / static_cast<float>(count);
        // A parabola that is zero at both ends and equals the sag in the middle; a quarter of the
        // way along it is 0.75 of the sag.
        float bulge = 4.0f * swag.sag * f * (1.0f - f);
        points.push_back(Point { swag.x0 + f * (swag.x1 - swag.x0) + bulge * nx, swag.y0 + f * (swag.y1 - swag.y0) + bulge * ny });
    }
    return points;
}

std::vector<Point> offset_polyline(std::span<const Point> points, float distance)
{
    std::vector<Point> result;
    result.reserve(points.size());
    size_t count = points.size();
    for (size_t i = 0; i < count; ++i) {
        // The direction at a point runs from its previous to its next neighbour, which smooths the
        // corners; the first and last point use their single neighbour.
        Point previous = points[i == 0 ? 0 : i - 1];
        Point next = points[i + 1 < count ? i + 1 : i];
        float tx = next.x - previous.x;
        float ty = next.y - previous.y;
        // The lower bound avoids dividing by zero. A lone point has no direction and comes back
        // unmoved.
        float length = std::max(std::hypot(tx, ty), 1e-6f);
        result.push_back(Point { points[i].x + distance * (-ty) / length, points[i].y + distance * tx / length });
    }
    return result;
}

}
