// Garland, lights, ornaments and topper of a tree, and the light patterns.

#include "decor/tree_decorations.h"

#include "base/numbers.h"
#include "decor/tree_drawing.h"
#include "decor/tree_paint.h"
#include "decor/tree_slots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace tovrin {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

constexpr Color RED = rgb(226, 61, 75);
constexpr Color DARK_RED = rgb(170, 46, 56);
constexpr Color GOLD = rgb(246, 185, 59);
constexpr Color GARLAND_SHADOW = rgb(10, 20, 14);

// Some of these salts share a value under different names, so the keys keep the random series
// apart: ornaments use their slot index, bulbs start at 1000 and tinsel strands at 5000. Changing
// a salt changes the look of existing trees.
constexpr uint64_t TWINKLE_PERIOD_SALT = 0x85655c7a4fa9d69eULL;
constexpr uint64_t TWINKLE_PHASE_SALT = 0x48180ab7777ec1edULL;
constexpr uint64_t STRAND_SALTS[4] = { 0x48180ab7777ec1edULL, 0x0acab8f49f53ad3cULL, 0x85655c7a4fa9d69eULL, 0xc2b2ae3d27d4eb4fULL };
constexpr uint64_t ORNAMENT_TURN_SALT = 0x48180ab7777ec1edULL;

constexpr std::array<Color, 5> TINSEL_GOLDS { {
    rgb(246, 200, 95),
    rgb(232, 178, 58),
    rgb(255, 224, 138),
    rgb(217, 165, 50),
    rgb(255, 240, 192),
} };
constexpr std::array<Color, 4> COLORFUL_BULBS { {
    rgb(255, 90, 95),
    rgb(91, 227, 125),
    rgb(90, 168, 255),
    rgb(255, 212, 90),
} };

// Draws through one transform: everything emitted by `draw` is scaled by
// `grow` about `anchor`, then mapped by the tier's transform.
template<typename Draw>
void with_transform(DrawList& list, const TierTransform& tier, Point anchor, float grow, Draw&& draw)
{
    // The marks must be taken before drawing, as everything added after them is transformed. With
    // anchor x 100, grow 0.5 and an identity tier, ox is 50 and a point at 120 lands on 60 + 50 =
    // 110, half as far from the anchor. At grow 0 the drawing shrinks to the anchor.
    size_t prim_mark = list.prims.size();
    size_t point_mark = list.points.size();
    draw();
    float factor = tier.factor * grow;
    float ox = anchor.x * (1.0f - grow) * tier.factor + tier.ox;
    float oy = anchor.y * (1.0f - grow) * tier.factor + tier.oy;
    transform_since_mark(list, prim_mark, point_mark, ox, oy, factor);
}

float chord_of(const Swag& swag)
{
    return std::hypot(swag.x1 - swag.x0, swag.y1 - swag.y0);
}

// Swing state may hold fewer entries than there are slots or swags; those without one hang
// straight down.
float angle_at(const std::vector<float>& angles, size_t index)
{
    return index < angles.size() ? angles[index] : 0.0f;
}

float sway_at(const Tree& tree, uint64_t tier)
{
    return tier < TREE_SWAY_TIERS ? tree.tier_sway[tier] : 0.0f;
}

std::vector<Point> shifted_points(std::vector<Point> points, float dx, float dy)
{
    for (Point& point : points)
        point = shifted(point, dx, dy);
    return points;
}

// Turns (dx, dy), given with y along the hanging direction, by the swing angle.
Point turned(Point center, float dx, float dy, float angle)
{
    // A positive angle carries a point below the centre to the left: (0, 1) at 0.3 becomes about
    // (-0.30, 0.96). The ornament centres in draw_ornaments swing the same way.
    float c = std::cos(angle);
    float s = std::sin(angle);
    return Point { center.x + dx * c - dy * s, center.y + dx * s + dy * c };
}

// Bundles what the drawing steps share during one call of draw_tree_decorations. It holds
// references and a view, so it must not outlive that call. Sizes tied to line thickness are
// multiples of s, and sizes that follow the tree are fractions of height, the height of the box.
struct DecorationContext {
    DrawList& list;
    const TreeGeom& geometry;
    const TreeSettings& settings;
    const Tree& tree;
    const TreeSlots& slots;
    std::span<const TierTransform> tiers;
    float grow;
    float time;
    float s;
    float height;

    const TierTransform& tier_transform(uint64_t tier) const
    {
        // Tiers past the end use the last transform. An empty span would make the subtraction wrap
        // around, which is why draw_tree_decorations returns early in that case.
        return tiers[std::min<size_t>(tier, tiers.size() - 1)];
    }
    Point swag_anchor(const Swag& swag) const
    {
        return Point { (swag.x0 + swag.x1) / 2.0f + sway_at(tree, swag.tier), (swag.y0 + swag.y1) / 2.0f };
    }
    float brightness(uint64_t key, size_t position, size_t count, uint64_t tier) const
    {
        return light_brightness(settings.pattern, tree.reduce_motion != 0, key, time, position, count, tier);
    }
};

void draw_ribbon(DecorationContext& c, const Swag& swag, size_t k)
{
    float s = c.s;
    float chord = chord_of(swag);
    // This is half the ribbon's thickness, since draw_band spreads it to both sides. At s = 1 a
    // chord of 20 gives 3.2, and from about 31 upwards the limit of 5 applies. The bow size in
    // draw_garland repeats this formula and has to change with it.
    float width = std::min(5.0f * s, 1.07f * 0.15f * chord);
    std::vector<Point> points = shifted_points(build_swag_points(swag, 8, angle_at(c.tree.swag_swing, k)), sway_at(c.tree, swag.tier), 0.0f);
    // Each band covers part of the one before, so the order makes the shading. At s = 1 and width
    // 5 the gold spans -5 to 5, the dark red -3.9 to 3.9 and the bright red -3.9 to 1.1, which
    // leaves gold rims and a darker lower half.
    draw_band(c.list, points, with_alpha(GARLAND_SHADOW, 0.3f), width, 1.5f * s);
    draw_band(c.list, points, GOLD, width, 0.0f);
    draw_band(c.list, points, rgb(163, 44, 54), std::max(width - 1.1f * s, 0.5f * width), 0.0f);
    draw_band(c.list, points, RED, 0.5f * width, 1.1f * s - 0.5f * width);
    std::vector<Point> highlight = offset_polyline(points, -0.55f * width);
    for (size_t i = 0; i + 2 < highlight.size(); i += 2)
        paint_capsule(c.list, highlight[i], highlight[i + 2], 1.3f * s, rgb(255, 179, 190));
}

void draw_tinsel(DecorationContext& c, const Swag& swag, size_t k, float total_length, size_t& strand_count)
{
    float s = c.s;
    float chord = chord_of(swag);
    float angle = angle_at(c.tree.swag_swing, k);
    float sway = sway_at(c.tree, swag.tier);
    std::vector<Point> core = shifted_points(build_swag_points(swag, 8, angle), sway, 0.0f);
    draw_band(c.list, core, rgb(201, 150, 46), s, 0.0f);

    // Shares about 180 strands among the swags by length, with at least one each. A swag's own
    // length is part of total_length, so it gets 180 at most and its keys stay within the 256
    // reserved for it below.
    size_t strands = std::max<size_t>(1, saturating_cast<size_t>(chord * 1.07f / s * std::min(180.0f / total_length, 1.0f)));
    std::vector<Point> points = shifted_points(build_swag_points(swag, strands, angle), sway, 0.0f);
    for (size_t j = 0; j < strands; ++j) {
        uint64_t key = 5000 + 256 * static_cast<uint64_t>(k) + j;
        float u1 = seed_hash(key, STRAND_SALTS[0]);
        float u2 = seed_hash(key, STRAND_SALTS[1]);
        float u3 = seed_hash(key, STRAND_SALTS[2]);
        float u4 = seed_hash(key, STRAND_SALTS[3]);
        Point p = points[j];
        Point center { p.x, p.y + (u1 - 0.5f) * 3.0f * s };
        // Half a turn covers all directions, because a strand reaches equally far to both sides of
        // its centre.
        float direction = u4 * PI;
        float half = (2.0f + 2.5f * u3) * s;
        Point reach { std::cos(direction) * half, std::sin(direction) * half };
        Color color = TINSEL_GOLDS[static_cast<size_t>(std::floor(5.0f * u2)) % TINSEL_GOLDS.size()];
        paint_capsule(c.list, shifted(center, -reach.x, -reach.y), shifted(center, reach.x, reach.y), 1.1f * s, color);
        // The count runs on across swags, so strands 12, 37, 62 and so on sparkle, however the
        // strands are divided among them.
        if (strand_count % 25 == 12) {
            float b = c.brightness(key, j, strands, swag.tier);
            paint_sprite(c.list, SpriteShape::Sparkle, p.x, p.y, 4.5f * s, 0.0f, with_alpha(WHITE, 0.9f * b));
        }
        ++strand_count;
    }
}

void draw_pearls(DecorationContext& c, const Swag& swag, size_t k)
{
    float s = c.s;
    float chord = chord_of(swag);
    int32_t count = round_to<int32_t>(chord * 1.07f / (5.0f * s));
    // The end points get no pearl, as the anchors put gold beads there. Two segments therefore
    // still leave one pearl in the middle, and the limit also keeps zero from reaching the cast
    // below. A chord of 50 at s = 1 gives 11 segments and 10 pearls.
    if (count < 3)
        count = 2;
    std::vector<Point> points = shifted_points(build_swag_points(swag, static_cast<size_t>(count), angle_at(c.tree.swag_swing, k)), sway_at(c.tree, swag.tier), 0.0f);
    float radius = 2.2f * s;
    // Shadows, pearls and highlights go in separate passes, so that one pearl's shadow cannot fall
    // on its neighbour.
    for (size_t i = 1; i + 1 < points.size(); ++i)
        paint_ellipse(c.list, points[i].x + 0.5f * s, points[i].y + 0.8f * s, radius, radius, with_alpha(GARLAND_SHADOW, 0.35f));
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        Color color = (i - 1) % 4 == 3 ? RED : rgb(244, 241, 234);
        paint_ellipse(c.list, points[i].x, points[i].y, radius, radius, color);
    }
    for (size_t i = 1; i + 1 < points.size(); ++i)
        paint_sprite(c.list, SpriteShape::Disc, points[i].x - 0.7f * s, points[i].y - 0.7f * s, 0.7f * s, 0.0f, with_alpha(WHITE, 0.9f));
}

void draw_garland(DecorationContext& c)
{
    const std::vector<Swag>& swags = c.slots.swags;
    float s = c.s;
    float total_length = 0.0f;
    for (const Swag& swag : swags) {
        if (swag.tier > 0)
            total_length += chord_of(swag) * 1.07f / s;
    }
    // Keeps the division in draw_tinsel away from zero when there are no swags below the top tier
    // or they have no length.
    total_length = std::max(total_length, 1.0f);

    GarlandAnchors anchors(swags, c.tree.tier_sway);
    GarlandAnchor anchor;
    // The anchors are read one ahead, in step with the loop below. Both skip tier 0 and go through
    // the swags in the same order; if they differed, an anchor would wait for a swag that has
    // already passed.
    bool has_anchor = anchors.next_garland_anchor(anchor);
    size_t strand_count = 0;
    for (size_t k = 0; k < swags.size(); ++k) {
        const Swag& swag = swags[k];
        if (swag.tier == 0)
            continue;
        with_transform(c.list, c.tier_transform(swag.tier), c.swag_anchor(swag), c.grow, [&]() {
            switch (c.settings.garland) {
            case Garland::Ribbon:
                draw_ribbon(c, swag, k);
                break;
            case Garland::Tinsel:
                draw_tinsel(c, swag, k, total_length, strand_count);
                break;
            case Garland::Pearls:
                draw_pearls(c, swag, k);
                break;
            default:
                break;
            }
            // The swag's anchors: bows on a ribbon, gold beads on pearls.
            while (has_anchor && anchor.swag == k) {
                Point at = anchor.point;
                if (c.settings.garland == Garland::Ribbon) {
                    float size = 1.6f * std::min(5.0f * s, 1.07f * 0.15f * chord_of(swag));
                    draw_bow(c.list, at.x, at.y + 0.5f * size, size);
                } else if (c.settings.garland == Garland::Pearls) {
                    paint_ellipse(c.list, at.x, at.y, 2.8f * s, 2.8f * s, GOLD);
                    paint_sprite(c.list, SpriteShape::Disc, at.x - 0.9f * s, at.y - 0.9f * s, 0.9f * s, 0.0f, with_alpha(WHITE, 0.8f));
                }
                // Advances for tinsel too, which draws nothing at its anchors; otherwise the while
                // loop would not end.
                has_anchor = anchors.next_garland_anchor(anchor);
            }
        });
    }
}

void draw_lights(DecorationContext& c)
{
    float s = c.s;
    const std::vector<Swag>& swags = c.slots.swags;
    float bulb_glow = std::clamp(0.04f * c.height, 4.0f * s, 11.0f * s);
    auto bulbs_on = [&](const Swag& swag) {
        // One bulb for each 24 scaled pixels, from two to four: a chord of 70 at s = 1 gives 3.
        // Staying below 8 keeps the bulb keys of different swags apart.
        return static_cast<size_t>(std::clamp(round_to<int32_t>(chord_of(swag) / (24.0f * s)), 2, 4));
    };
    // Chase runs across a whole tier: count the tier's bulbs first.
    std::vector<size_t> tier_bulbs(c.geometry.tiers.size() + 1, 0);
    for (const Swag& swag : swags)
        tier_bulbs[std::min<size_t>(swag.tier, tier_bulbs.size() - 1)] += bulbs_on(swag);
    std::vector<size_t> tier_seen(tier_bulbs.size(), 0);

    float garland_drop = 0.0f;
    switch (c.settings.garland) {
    case Garland::Ribbon:
        garland_drop = 11.0f * s;
        break;
    case Garland::Tinsel:
        garland_drop = 12.0f * s;
        break;
    case Garland::Pearls:
        garland_drop = 8.8f * s;
        break;
    default:
        break;
    }

    for (size_t k = 0; k < swags.size(); ++k) {
        const Swag& swag = swags[k];
        size_t bulbs = bulbs_on(swag);
        size_t tier_slot = std::min<size_t>(swag.tier, tier_bulbs.size() - 1);
        // The top tier carries no garland, so its lights hang on the swag line itself. Elsewhere
        // they are lowered to clear the garland.
        float drop = swag.tier > 0 ? garland_drop : 0.0f;
        with_transform(c.list, c.tier_transform(swag.tier), c.swag_anchor(swag), c.grow, [&]() {
            std::vector<Point> points = shifted_points(build_swag_points(swag, 2 * bulbs, angle_at(c.tree.swag_swing, k)), sway_at(c.tree, swag.tier), drop);
            // The wire is drawn just where no garland takes its place. The exact comparison works
            // because drop is then a plain 0.
            if (drop == 0.0f && s > MIN_VISIBLE_SIZE) {
                for (size_t i = 0; i + 1 < points.size(); ++i)
                    paint_capsule(c.list, points[i], points[i + 1], s, rgb(24, 32, 28));
            }
            for (size_t q = 0; q < bulbs; ++q) {
                // Odd points of 2 * bulbs segments are the middles of equal parts: two bulbs sit
                // at one quarter and three quarters of the swag.
                Point p = points[2 * q + 1];
                uint64_t key = 1000 + 8 * static_cast<uint64_t>(k) + q;
                Color color;
                switch (c.settings.lights) {
                case Lights::Colorful:
                    // The mask is a modulo for exactly four colours and has to change with the
                    // palette.
                    color = COLORFUL_BULBS[(k + q) & 3];
                    break;
                case Lights::Icy:
                    color = rgb(191, 233, 255);
                    break;
                default:
                    color = rgb(255, 196, 107);
                    break;
                }
                // Counts each bulb once, in drawing order, so that a chase passes from one swag to
                // the next across the tier. All three sprites share the result.
                float b = c.brightness(key, tier_seen[tier_slot]++, tier_bulbs[tier_slot], swag.tier);
                paint_sprite(c.list, SpriteShape::SoftDot, p.x, p.y, bulb_glow, 0.0f, with_alpha(color, 0.8f * b));
                paint_sprite(c.list, SpriteShape::Disc, p.x, p.y, 2.0f * s, 0.0f, with_alpha(color, b));
                paint_sprite(c.list, SpriteShape::Disc, p.x, p.y, 0.8f * s, 0.0f, with_alpha(WHITE, 0.8f * b));
            }
        });
    }
}

void draw_ornament(DecorationContext& c, size_t i, Point center, float radius, float angle)
{
    DrawList& list = c.list;
    switch (c.settings.ornaments) {
    case Ornaments::Baubles:
        if (c.settings.style == TreeStyle::Nordic) {
            Point top = turned(center, 0.0f, -radius, angle);
            Point bottom = turned(center, 0.0f, radius, angle);
            Point right = turned(center, 0.7f * radius, 0.0f, angle);
            Point left = turned(center, -0.7f * radius, 0.0f, angle);
            paint_polygon(list, { top, right, bottom }, rgb(215, 180, 106));
            paint_polygon(list, { top, bottom, left }, rgb(241, 214, 149));
        } else {
            Color accent = c.settings.needles == Needles::Gold ? rgb(232, 238, 245) : GOLD;
            const Color colors[3] = { RED, accent, rgb(201, 214, 230) };
            // Colours follow the slot index, so a change in slot order would recolour the baubles.
            Color color = colors[i % 3];
            paint_ellipse(list, center.x, center.y, radius, radius, color);
            paint_sprite(list, SpriteShape::Disc, center.x + 0.25f * radius, center.y + 0.25f * radius, 0.72f * radius, 0.0f,
                with_alpha(shade(color, 0.55f), 0.55f));
            paint_sprite(list, SpriteShape::Disc, center.x - 0.38f * radius, center.y - 0.38f * radius, 0.3f * radius, 0.0f,
                with_alpha(WHITE, 0.8f));
            // The cap turns with the swing while the ball's shading stays put, as the light does
            // not swing. It spans 0.85 to 1.25 radii from the centre and so overlaps both the
            // ball's edge and the hook at 1.2.
            paint_polygon(list,
                { turned(center, -0.3f * radius, -1.25f * radius, angle), turned(center, 0.3f * radius, -1.25f * radius, angle),
                    turned(center, 0.3f * radius, -0.85f * radius, angle), turned(center, -0.3f * radius, -0.85f * radius, angle) },
                rgb(217, 178, 90));
        }
        break;
    case Ornaments::Candy: {
        paint_ellipse(list, center.x, center.y, radius, radius, WHITE);
        // Hashing the slot index gives each ornament its own turn that stays the same from frame
        // to frame.
        float phase = 2.0f * PI * seed_hash(i, ORNAMENT_TURN_SALT);
        for (int wedge = 0; wedge < 3; ++wedge) {
            float middle = phase + 2.0f * PI * static_cast<float>(wedge) / 3.0f;
            std::array<Point, 6> points;
            points[0] = center;
            for (size_t j = 0; j < 5; ++j) {
                // Five points spread over 0.6 radians make one wedge with the centre. Reaching
                // only 0.92 of the radius leaves a white rim.
                float a = middle - 0.3f + 0.6f * static_cast<float>(j) / 4.0f;
                points[j + 1] = Point { center.x + 0.92f * radius * std::cos(a), center.y + 0.92f * radius * std::sin(a) };
            }
            paint_polygon(list, points, RED);
        }
        break;
    }
    case Ornaments::Snowflakes:
        paint_sprite(list, SpriteShape::Crystal, center.x, center.y, 1.5f * radius, 2.0f * PI * seed_hash(i, ORNAMENT_TURN_SALT),
            with_alpha(WHITE, 0.95f));
        break;
    default:
        break;
    }
}

void draw_ornaments(DecorationContext& c)
{
    if (c.settings.ornaments == Ornaments::None)
        return;
    float radius = std::max(2.5f * c.s, 0.022f * c.height);
    for (size_t i = 0; i < c.slots.slots.size(); ++i) {
        const TreeSlot& slot = c.slots.slots[i];
        float angle = angle_at(c.tree.ornament_swing, i);
        Point hook { slot.x + sway_at(c.tree, slot.tier), slot.y - 1.2f * radius };
        // At rest the centre is exactly the slot. With radius 5 the hook is 6 px above it, and an
        // angle of 0.3 moves the centre about 1.8 px left and 0.3 px up. Growth is centred on the
        // hook, so an ornament swells from where it hangs.
        Point center { hook.x - 1.2f * radius * std::sin(angle), hook.y + 1.2f * radius * std::cos(angle) };
        with_transform(c.list, c.tier_transform(slot.tier), hook, c.grow, [&]() { draw_ornament(c, i, center, radius, angle); });
    }
}

void draw_star(DrawList& list, Point at, size_t rays, float core, float tip, Color color)
{
    std::vector<Point> corners(rays);
    for (size_t j = 0; j < rays; ++j) {
        // The star is split into a core and one triangle per ray, since its full outline is not
        // convex. Core corners lie half a step after the tips: with five rays the first tip points
        // straight up at -90 degrees and the corners beside it are at -126 and -54.
        float a = -PI / 2.0f + 2.0f * PI * (static_cast<float>(j) + 0.5f) / static_cast<float>(rays);
        corners[j] = Point { at.x + core * std::cos(a), at.y + core * std::sin(a) };
    }
    paint_polygon(list, corners, color);
    for (size_t j = 0; j < rays; ++j) {
        float a = -PI / 2.0f + 2.0f * PI * static_cast<float>(j) / static_cast<float>(rays);
        // Adding rays before subtracting 1 below keeps the unsigned index from wrapping at the
        // first ray, which joins the last corner to the first.
        Point point { at.x + tip * std::cos(a), at.y + tip * std::sin(a) };
        paint_polygon(list, { corners[(j + rays - 1) % rays], point, corners[j] }, color);
    }
}

void draw_topper(DecorationContext& c, float topper_grow)
{
    DrawList& list = c.list;
    const Rect& box = c.geometry.box;
    // Both this size and the 0.9 below belong together with the apex in compute_tier_shape, which
    // is lowered by the same amount: a tree 250 px high gives 13.75 and 12.375.
    float st = 0.055f * c.height;
    float center_x = static_cast<float>(int64_t { box.l } + box.r) / 2.0f + sway_at(c.tree, 0);
    Point at { center_x, static_cast<float>(box.t) + 0.9f * st };
    with_transform(list, c.tier_transform(0), at, topper_grow, [&]() {
        switch (c.settings.topper) {
        case Topper::Star:
            if (c.settings.style == TreeStyle::Nordic) {
                draw_star(list, at, 8, 0.32f * st, st, rgb(244, 226, 176));
                paint_ellipse(list, at.x, at.y, 0.2f * st, 0.2f * st, WHITE);
                paint_sprite(list, SpriteShape::Sparkle, at.x, at.y, 1.6f * st, 0.0f, with_alpha(WHITE, 0.55f));
            } else {
                draw_star(list, at, 5, 0.42f * st, st, GOLD);
                paint_sprite(list, SpriteShape::Sparkle, at.x, at.y, 2.0f * st, 0.0f, with_alpha(WHITE, 0.55f));
            }
            break;
        case Topper::Snowflake:
            paint_sprite(list, SpriteShape::Crystal, at.x, at.y, 1.2f * st, 0.0f, WHITE);
            break;
        case Topper::Angel: {
            Color wing = rgb(221, 230, 240);
            paint_ellipse(list, at.x - 0.45f * st, at.y - 0.1f * st, 0.45f * st, 0.25f * st, wing);
            paint_ellipse(list, at.x + 0.45f * st, at.y - 0.1f * st, 0.45f * st, 0.25f * st, wing);
            paint_polygon(list, { shifted(at, 0.0f, -0.4f * st), shifted(at, -0.5f * st, 0.8f * st), shifted(at, 0.5f * st, 0.8f * st) }, WHITE);
            paint_ellipse(list, at.x, at.y - 0.55f * st, 0.26f * st, 0.26f * st, rgb(246, 215, 184));
            paint_ellipse(list, at.x, at.y - 0.9f * st, 0.3f * st, 0.09f * st, GOLD);
            break;
        }
        default:
            break;
        }
        // The bow is independent of the topper and appears even with None. At height 200 st is 11
        // and size is 9, so the bow is centred 18.15 + 3.15 = 21.3 px below the box top, or 3.15
        // px without a topper.
        if (c.settings.style == TreeStyle::Storybook && c.settings.garland == Garland::Ribbon) {
            float size = 0.045f * c.height;
            float above = c.settings.topper == Topper::None ? 0.0f : 0.9f * st + 0.75f * st;
            draw_bow(list, center_x, static_cast<float>(box.t) + above + 0.35f * size, size);
        }
    });
}

}

void draw_band(DrawList& list, std::span<const Point> points, Color color, float half_width, float offset)
{
    if (color.alpha <= MIN_VISIBLE_ALPHA || points.size() < 2)
        return;
    // The band lies from offset - half_width to offset + half_width across the line, and a
    // positive offset is below a line drawn from left to right. Neighbouring quads share their
    // corner points, so there is no gap between them at a bend.
    std::vector<Point> near_edge = offset_polyline(points, offset - half_width);
    std::vector<Point> far_edge = offset_polyline(points, offset + half_width);
    for (size_t i = 0; i + 1 < points.size(); ++i)
        paint_polygon(list, { near_edge[i], near_edge[i + 1], far_edge[i + 1], far_edge[i] }, color);
}

void draw_bow(DrawList& list, float x, float y, float size)
{
    for (float side : { -1.0f, 1.0f }) {
        paint_polygon(list, { { x, y }, { x + side * 1.4f * size, y - 0.6f * size }, { x + side * 1.4f * size, y + 0.55f * size } }, RED);
        paint_polygon(list,
            { { x + side * 0.15f * size, y + 0.2f * size }, { x + side * 0.35f * size, y + 0.25f * size },
                { x + side * 0.75f * size, y + size }, { x + side * 0.45f * size, y + 1.1f * size } },
            DARK_RED);
    }
    // Painted after the loops and tails to cover the point where both sides meet.
    float knot = 0.25f * size;
    paint_polygon(list, { { x - knot, y - knot }, { x + knot, y - knot }, { x + knot, y + knot }, { x - knot, y + knot } }, DARK_RED);
}

float light_brightness(LightPattern pattern, bool reduce_motion, uint64_t key, float time, size_t position,
    size_t count, uint64_t tier)
{
    if (pattern == LightPattern::Breathe) {
        // Breathing slows down under reduced motion but does not stop, which is why it is handled
        // before the steady case. It swings between 0.55 and 1.
        float period = reduce_motion ? 8.0f : 4.0f;
        return 0.55f + 0.45f * (0.5f + 0.5f * std::sin(2.0f * PI * time / period));
    }
    if (reduce_motion || pattern == LightPattern::Steady)
        return 1.0f;
    if (pattern == LightPattern::Twinkle) {
        float period_fraction = seed_hash(key, TWINKLE_PERIOD_SALT);
        float phase = seed_hash(key, TWINKLE_PHASE_SALT);
        // Each key gets its own period between 1.2 and 2.4 s and its own starting point, so the
        // lights drift out of step.
        return 0.55f + 0.45f * (0.5f + 0.5f * std::sin(2.0f * PI * (phase + time / (1.2f + 1.2f * period_fraction))));
    }
    if (pattern == LightPattern::Chase) {
        float n = static_cast<float>(std::max<size_t>(count, 1));
        // One lap takes 1.5 s, and each lower tier runs 0.3 s behind. With four bulbs on tier 0,
        // bulb 0 peaks at 0.1875 s, where 0.125 - 0.125 gives phase 0 and brightness 1. It fades
        // to 0.35 over a third of a lap. The floor below also brings negative x into the range
        // from 0 to 1.
        float x = time / 1.5f - (static_cast<float>(position) + 0.5f) / n - 0.2f * static_cast<float>(tier);
        float phase = x - std::floor(x);
        return std::max(0.0f, 1.0f - 3.0f * phase) * 0.65f + 0.35f;
    }
    return 1.0f;
}

// Both arguments are kept as views, so the swags and the sway must stay alive and unmoved while
// anchors are being read.
GarlandAnchors::GarlandAnchors(std::span<const Swag> swags, std::span<const float> tier_sway)
    : swags_(swags)
    , tier_sway_(tier_sway)
{
}

// Yields the left end of each swag below the top tier, plus the right end of the last one on its
// tier, since neighbours share an end. Three swags thus give four anchors, the last two with the
// same swag index, and swags of a tier must be adjacent in the list. At the end it returns false
// and leaves the anchor unchanged.
bool GarlandAnchors::next_garland_anchor(GarlandAnchor& anchor)
{
    auto sway = [&](uint64_t tier) { return tier < tier_sway_.size() ? tier_sway_[tier] : 0.0f; };
    auto next_garland_swag = [&](size_t from) {
        while (from < swags_.size() && swags_[from].tier == 0)
            ++from;
        return from;
    };
    if (right_pending_) {
        right_pending_ = false;
        const Swag& swag = swags_[swag_];
        anchor = GarlandAnchor { swag_, Point { swag.x1 + sway(swag.tier), swag.y1 } };
        ++swag_;
        return true;
    }
    swag_ = next_garland_swag(swag_);
    if (swag_ >= swags_.size())
        return false;
    const Swag& swag = swags_[swag_];
    anchor = GarlandAnchor { swag_, Point { swag.x0 + sway(swag.tier), swag.y0 } };
    size_t following = next_garland_swag(swag_ + 1);
    // With a right end still to come, the position stays on this swag, and the next call moves on
    // after using it.
    if (following >= swags_.size() || swags_[following].tier != swag.tier)
        right_pending_ = true;
    else
        ++swag_;
    return true;
}

// Later layers cover earlier ones: garland, lights, ornaments, topper. The slots must come from
// the same geometry and settings, and sway is added here, so they are passed in at rest. The
// topper has its own growth factor, separate from the rest.
void draw_tree_decorations(DrawList& list, const TreeGeom& geometry, const TreeSettings& settings, const Tree& tree,
    const TreeSlots& slots, std::span<const TierTransform> tiers, float grow, float topper_grow, float time, float scale)
{
    if (tiers.empty())
        return;
    // Widened to 64 bits first, so that the subtraction cannot overflow for extreme coordinates.
    float height = static_cast<float>(int64_t { geometry.box.b } - geometry.box.t);
    DecorationContext context { list, geometry, settings, tree, slots, tiers, grow, time, scale, height };
    if (settings.garland != Garland::None)
        draw_garland(context);
    if (settings.lights != Lights::Off)
        draw_lights(context);
    draw_ornaments(context);
    draw_topper(context, topper_grow);
}

}
