// The tree's trunk and tiers in the fir, nordic and storybook styles, the
// grow animation, and the order in which everything is emitted.

#include "decor/tree_drawing.h"

#include "base/numbers.h"
#include "decor/tree_decorations.h"
#include "decor/tree_paint.h"
#include "decor/tree_slots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tovrin {

namespace {

// Trees are built as plain primitives in the draw list, back to front, with no state kept between
// calls. draw_tree first works out how far each tier has grown and where it stands, then emits
// every part at full size and lets transform_since_mark shrink and move just what was appended
// after the marks. Tier 0 is the top one, and tiers are drawn from the last index down to 0 so
// that a higher tier overlaps the one below. Decorations follow once all tiers stand, and a fade,
// when motion is reduced, comes last because it covers everything the call appended.
constexpr uint64_t TOOTH_SALT = 0x52e2c3ac16d26f29ULL;

// Indexed by the numeric value of Needles, so the order here must follow the enum.
constexpr std::array<Color, 4> NEEDLE_COLORS { {
    rgb(30, 158, 99),
    rgb(79, 143, 168),
    rgb(207, 230, 220),
    rgb(246, 185, 59),
} };

constexpr Color TRUNK_COLOR = rgb(107, 74, 46);
constexpr Color TRUNK_SHADE = rgb(75, 52, 32);

constexpr std::array<Color, 8> NORDIC_PINE_PALETTE { {
    rgb(78, 154, 120),
    rgb(60, 132, 102),
    rgb(46, 111, 85),
    rgb(36, 93, 71),
    rgb(28, 76, 59),
    rgb(23, 63, 49),
    rgb(18, 52, 42),
    rgb(15, 44, 35),
} };
// Brightness factors from the left facet to the right one, used for every needle colour but Pine,
// which has its own palette above. Both tables need the same length.
constexpr std::array<float, 8> NORDIC_SHADES { 1.0f, 0.85f, 0.72f, 0.6f, 0.5f, 0.42f, 0.36f, 0.3f };

Color needle_color(Needles needles)
{
    size_t index = static_cast<size_t>(needles);
    // A value outside the table, such as a bad style byte, falls back to the first colour instead
    // of reading past the end.
    return NEEDLE_COLORS[index < NEEDLE_COLORS.size() ? index : 0];
}

// Runs from 0 at t = 0 to 1 at t = 1 but overshoots on the way: t = 0.5 gives 1 − 0.338 + 0.425 ≈
// 1.09, which makes a part spring past its size and settle. Callers clamp t to 0..1 first.
float ease_out_back(float t)
{
    float u = t - 1.0f;
    return 1.0f + 2.70158f * u * u * u + 1.70158f * u * u;
}

float sway_of(const Tree& tree, size_t tier)
{
    // Sway is stored for a fixed number of tiers; those beyond it stand still.
    return tier < TREE_SWAY_TIERS ? tree.tier_sway[tier] : 0.0f;
}

// The y of the hem line (from `from` to `to`) at x.
float line_y_at(Point from, Point to, float x)
{
    float dx = to.x - from.x;
    // A vertical line has no single y at x, and the division below would be by zero.
    if (dx == 0.0f)
        return from.y;
    return from.y + (to.y - from.y) * (x - from.x) / dx;
}

void draw_fir_tier(DrawList& list, const TierShape& shape, size_t tier, Color base, float sway)
{
    // The points come in threes, apex, left and right, for four layers laid over each other from
    // dark to light.
    const auto& p = shape.points;
    float depth = p[1].y - p[0].y;
    // Tier 0 gets 4 teeth, tier 1 gets 5, and from tier 4 on the count stays at 8.
    int teeth = static_cast<int>(std::min<size_t>(tier + 1, 5)) + 3;
    // Each tier owns four seeds, one per layer: tier 1 uses 4 to 7. A new layer would need a wider
    // step to keep neighbouring tiers apart.
    uint64_t seed = 4 * static_cast<uint64_t>(tier);
    // The shadow has the same seed and teeth as the layer above it, so its outline matches and
    // shows only as a rim 8% of the depth lower.
    draw_tier_layer(list, p[0], p[1], p[2], teeth, true, seed, rgb(4, 22, 13, 0.3f), sway, 0.08f * depth);
    draw_tier_layer(list, p[0], p[1], p[2], teeth, true, seed, shade(base, 0.52f), sway, 0.0f);
    draw_tier_layer(list, p[3], p[4], p[5], teeth, true, seed + 1, shade(base, 0.74f), sway, 0.0f);
    draw_tier_layer(list, p[6], p[7], p[8], 3, false, seed + 2, shade(base, 0.95f), sway, 0.0f);
    draw_tier_layer(list, p[9], p[10], p[11], 2, false, seed + 3, shade(base, 1.18f), sway, 0.0f);
}

void draw_nordic_tier(DrawList& list, const TierShape& shape, size_t tier, Needles needles, float height, float sway)
{
    std::array<Color, 8> palette = NORDIC_PINE_PALETTE;
    if (needles != Needles::Pine) {
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = shade(needle_color(needles), NORDIC_SHADES[i]);
    }
    const auto& p = shape.points;
    // Tier 0 has 6 segments, tier 6 and beyond 18. The count is even, so both end points of the
    // hem have an even index and stay on the base line while the odd ones are raised.
    size_t segments = std::min<size_t>(2 * tier, 12) + 6;
    std::vector<Point> hem(segments + 1);
    for (size_t j = 0; j <= segments; ++j) {
        float x = p[1].x + (p[2].x - p[1].x) * static_cast<float>(j) / static_cast<float>(segments);
        float y = p[1].y - (j % 2 == 1 ? 0.02f * height : 0.0f);
        hem[j] = Point { x, y };
    }
    Point apex = shifted(p[0], sway, 0.0f);
    float drop = 0.025f * height;
    // All shadows go down before the first facet; in a shared loop a segment's shadow could darken
    // the neighbour already painted.
    for (size_t j = 0; j < segments; ++j)
        paint_polygon(list, { shifted(p[0], sway, drop), shifted(hem[j], sway, drop), shifted(hem[j + 1], sway, drop) }, rgb(3, 16, 10, 0.4f));
    for (size_t j = 0; j < segments; ++j) {
        // Spreads the palette from left to right: with 6 segments, j = 0 gives 0 and j = 5 gives
        // 5.83, so 6. As j stays below the segment count, q is at most 7, the last entry.
        size_t q = static_cast<size_t>(round_to<int32_t>(7.0f * static_cast<float>(j) / static_cast<float>(segments)));
        Point a = shifted(hem[j], sway, 0.0f);
        Point b = shifted(hem[j + 1], sway, 0.0f);
        paint_polygon(list, { apex, a, b }, palette[q]);
        float middle = (hem[j].x + hem[j + 1].x) / 2.0f;
        Point inner { p[0].x + 0.175f * (middle - p[0].x) + sway, p[0].y + 0.55f * (hem[0].y - p[0].y) };
        // The lower part of each facet is one shade darker; the cap at 6 keeps the index inside
        // the palette when q is already 7.
        paint_polygon(list, { inner, a, b }, palette[std::min<size_t>(q, 6) + 1]);
    }
}

void draw_storybook_tier(DrawList& list, const TierShape& shape, size_t tier, Color base, float sway)
{
    const auto& p = shape.points;
    float width = p[2].x - p[1].x;
    // The shoulders are the midpoints of the sides pushed outwards by 5% of the width, which makes
    // the sides bulge instead of running straight.
    Point right_shoulder { (p[0].x + p[2].x) / 2.0f + 0.05f * width, (p[0].y + p[2].y) / 2.0f };
    Point left_shoulder { (p[0].x + p[1].x) / 2.0f - 0.05f * width, (p[0].y + p[1].y) / 2.0f };
    paint_polygon(list,
        { shifted(p[0], sway, 0.0f), shifted(right_shoulder, sway, 0.0f), shifted(p[2], sway, 0.0f), shifted(p[1], sway, 0.0f),
            shifted(left_shoulder, sway, 0.0f) },
        base);

    // Between 4 and 7, so the rows of one and two fewer below cannot wrap around zero.
    size_t scallops = std::min<size_t>(tier + 4, 7);
    float step = width / static_cast<float>(scallops);
    // More than half a step, so neighbouring ellipses overlap without gaps: a step of 10 gives
    // ellipses 11.6 wide.
    float radius = 0.58f * step;
    float left = p[1].x + sway;
    float base_y = p[1].y;
    auto row = [&](size_t count, float offset, float dy, float rx, Color color) {
        for (size_t j = 0; j < count; ++j)
            paint_ellipse(list, left + (static_cast<float>(j) + offset) * step, base_y + dy, rx, 0.85f * rx, color);
    };
    row(scallops, 0.5f, 0.0f, radius, shade(base, 0.68f));
    // Each further row has one ellipse fewer and starts half a step later, so it sits over the
    // joints of the row before. The rows rise and get lighter, and must be painted in this order
    // to overlap like that.
    row(scallops - 1, 1.0f, -0.5f * radius, 0.82f * radius, shade(base, 0.86f));
    row(scallops - 2, 1.5f, -0.95f * radius, 0.62f * radius, shade(base, 1.06f));
    paint_ellipse(list, left + 1.5f * step - 0.15f * radius, base_y - 1.1f * radius, 0.36f * radius, 0.26f * radius, shade(base, 1.26f));
}

void draw_storybook_trunk(DrawList& list, const Rect& trunk)
{
    float l = static_cast<float>(trunk.l);
    float t = static_cast<float>(trunk.t);
    float r = static_cast<float>(trunk.r);
    float b = static_cast<float>(trunk.b);
    float width = r - l;
    float cx = (l + r) / 2.0f;
    // The top 22% is a rim of full width; below it the trunk narrows from 84% to 64% of the width.
    // Each part is split at the centre into a light and a dark half.
    float knee = t + 0.22f * (b - t);
    paint_polygon(list, { { cx - 0.42f * width, knee }, { cx, knee }, { cx, b }, { cx - 0.32f * width, b } }, rgb(200, 100, 59));
    paint_polygon(list, { { cx, knee }, { cx + 0.42f * width, knee }, { cx + 0.32f * width, b }, { cx, b } }, rgb(160, 80, 47));
    paint_polygon(list, { { l, t }, { cx, t }, { cx, knee }, { l, knee } }, rgb(219, 122, 76));
    paint_polygon(list, { { cx, t }, { r, t }, { r, knee }, { cx, knee } }, rgb(186, 104, 65));
}

// Multiplies alpha instead of setting it, so translucent parts such as the tier shadows stay in
// proportion to the rest.
void fade_since(DrawList& list, size_t prim_mark, float factor)
{
    for (size_t i = prim_mark; i < list.prims.size(); ++i) {
        Prim& prim = list.prims[i];
        switch (prim.kind) {
        case PrimKind::Sprite:
            prim.sprite.color.alpha *= factor;
            break;
        case PrimKind::Polygon:
            prim.polygon.color.alpha *= factor;
            break;
        case PrimKind::Capsule:
            prim.capsule.color.alpha *= factor;
            break;
        case PrimKind::Ellipse:
            prim.ellipse.color.alpha *= factor;
            break;
        case PrimKind::Box:
            prim.box.color.alpha *= factor;
            break;
        default:
            break;
        }
    }
}

}

void draw_tier_layer(DrawList& list, Point apex, Point left, Point right, int teeth, bool scallops, uint64_t seed,
    Color color, float dx, float dy)
{
    // Fewer than one tooth would also make the divisions by the tooth count below fail.
    if (color.alpha <= MIN_VISIBLE_ALPHA || teeth < 1)
        return;
    Point a = shifted(apex, dx, dy);
    Point l = shifted(left, dx, dy);
    Point r = shifted(right, dx, dy);
    Point edge_left = vector_between(a, l);
    Point edge_right = vector_between(a, r);
    float base_width = r.x - l.x;
    float depth = l.y - a.y;
    // The body stops at 89% of the way down the sides; the remaining 11% is left to the teeth.
    Point hem_left = along(a, edge_left, 0.89f);
    Point hem_right = along(a, edge_right, 0.89f);

    paint_polygon(list, { a, hem_right, hem_left }, color);

    if (scallops) {
        // Start and end of three bumps along each side. The bulge goes further outwards than
        // downwards in proportion to the edge, so it leaves the side: on an edge of (100, 100) the
        // first starts at (28, 28) and peaks at (40.2, 38.6). The left edge has a negative x,
        // which mirrors the bumps.
        const float fractions[3][2] = { { 0.28f, 0.37f }, { 0.52f, 0.61f }, { 0.74f, 0.83f } };
        for (Point edge : { edge_right, edge_left }) {
            for (const auto& f : fractions) {
                Point start = along(a, edge, f[0]);
                Point bulge = shifted(start, 0.122f * edge.x, 0.106f * edge.y);
                paint_polygon(list, { start, bulge, along(a, edge, f[1]) }, color);
            }
        }
    }

    float count = static_cast<float>(teeth);
    auto hem_at = [&](float fraction) {
        float x = l.x + fraction * base_width;
        return Point { x, line_y_at(hem_left, hem_right, x) };
    };
    // The hem begins and ends with half a tooth whose tip is the layer's corner. With 4 teeth the
    // full ones are centred at 1/4, 2/4 and 3/4 of the width.
    paint_polygon(list, { hem_left, l, hem_at(0.5f / count) }, color);
    for (int k = 1; k < teeth; ++k) {
        // Sixteen keys per seed keep the teeth of different layers apart as long as a layer has at
        // most 16. The key holds no time, so the uneven hem does not flicker between frames.
        float u = seed_hash(16 * seed + static_cast<uint64_t>(k), TOOTH_SALT);
        float x = l.x + static_cast<float>(k) / count * base_width;
        Point tip { x, line_y_at(l, r, x) - u * 0.03f * depth };
        paint_polygon(list, { hem_at((static_cast<float>(k) - 0.5f) / count), tip, hem_at((static_cast<float>(k) + 0.5f) / count) }, color);
    }
    paint_polygon(list, { hem_at((count - 0.5f) / count), r, hem_right }, color);
}

void draw_trunk(DrawList& list, const TreeGeom& geometry)
{
    const Rect& trunk = geometry.trunk;
    // The trunk reaches up to the top of the lowest tier, behind the tiers drawn later, so no gap
    // opens between them.
    float top = static_cast<float>(geometry.tiers.empty() ? trunk.t : geometry.tiers.back().t);
    float l = static_cast<float>(trunk.l);
    float r = static_cast<float>(trunk.r);
    float b = static_cast<float>(trunk.b);
    if (r > l && top < b)
        paint_box(list, l, top, r, b, TRUNK_COLOR);
    // The sum is widened to 64 bits because two large 32-bit coordinates could overflow.
    float center = static_cast<float>(int64_t { trunk.l } + trunk.r) / 2.0f;
    if (r > center)
        paint_box(list, center, top, r, b, TRUNK_SHADE);
}

void transform_since_mark(DrawList& list, size_t prim_mark, size_t point_mark, float ox, float oy, float factor)
{
    // A mark beyond the end would make the resize below append blank entries instead of removing
    // some.
    prim_mark = std::min(prim_mark, list.prims.size());
    point_mark = std::min(point_mark, list.points.size());
    if (factor <= 0.001f) {
        list.prims.resize(prim_mark);
        list.points.resize(point_mark);
        return;
    }
    if (factor == 1.0f && ox == 0.0f && oy == 0.0f)
        return;
    auto map_x = [&](float x) { return x * factor + ox; };
    auto map_y = [&](float y) { return y * factor + oy; };
    // Polygon corners live in the shared point list and are moved here, which is why the switch
    // below has no polygon case; handling them there too would scale them twice.
    for (size_t i = point_mark; i < list.points.size(); ++i)
        list.points[i] = Point { map_x(list.points[i].x), map_y(list.points[i].y) };
    for (size_t i = prim_mark; i < list.prims.size(); ++i) {
        Prim& prim = list.prims[i];
        switch (prim.kind) {
        case PrimKind::Sprite:
            prim.sprite.x = map_x(prim.sprite.x);
            prim.sprite.y = map_y(prim.sprite.y);
            // Sizes take the factor only; the offset applies to positions.
            prim.sprite.radius *= factor;
            break;
        case PrimKind::Capsule:
            prim.capsule.x0 = map_x(prim.capsule.x0);
            prim.capsule.y0 = map_y(prim.capsule.y0);
            prim.capsule.x1 = map_x(prim.capsule.x1);
            prim.capsule.y1 = map_y(prim.capsule.y1);
            prim.capsule.width *= factor;
            break;
        case PrimKind::Ellipse:
            prim.ellipse.cx = map_x(prim.ellipse.cx);
            prim.ellipse.cy = map_y(prim.ellipse.cy);
            prim.ellipse.rx *= factor;
            prim.ellipse.ry *= factor;
            break;
        case PrimKind::Box:
            prim.box.l = map_x(prim.box.l);
            prim.box.t = map_y(prim.box.t);
            prim.box.r = map_x(prim.box.r);
            prim.box.b = map_y(prim.box.b);
            break;
        default:
            break;
        }
    }
}

void draw_tree(DrawList& list, const TreeGeom& geometry, const TreeSettings& settings, const Tree& tree, float time, float scale)
{
    float appear = tree.appear;
    // Written as a negated comparison so that NaN also returns. The tier check matters further
    // down, where the last tier's growth is read.
    if (!(appear > 0.0f) || geometry.tiers.empty())
        return;
    size_t first_prim = list.prims.size();

    // The cached slots count only for exactly these settings and this box; otherwise they are
    // placed anew for this call and not stored, as the tree is const.
    bool cached = tree.slots && tree.slot_key.settings == settings && tree.slot_key.box == geometry.box;
    TreeSlots computed = cached ? TreeSlots {} : place_tree_slots(geometry, settings, scale);
    const TreeSlots& slots = cached ? *tree.slots : computed;

    size_t tier_count = geometry.tiers.size();
    bool growing = appear < 1.0f && !tree.reduce_motion;
    std::vector<float> tier_grow(tier_count, 1.0f);
    float grow = 1.0f;
    float topper_grow = 1.0f;
    if (growing) {
        for (size_t i = 0; i < tier_count; ++i) {
            // The bottom tier starts at once and each tier above 0.06 later. With 5 tiers the
            // bottom one is full at appear = 0.4 / 0.7 ≈ 0.57 and the top one at 0.64 / 0.7 ≈
            // 0.91.
            float start = 0.06f * static_cast<float>(tier_count - 1 - i);
            tier_grow[i] = ease_out_back(std::clamp((0.7f * appear - start) / 0.4f, 0.0f, 1.0f));
        }
        // Decorations spring up between 0.45 and 0.8 of the growth, the topper from 0.7 to the
        // end.
        grow = ease_out_back(std::clamp((appear - 0.45f) / 0.35f, 0.0f, 1.0f));
        topper_grow = ease_out_back(std::clamp((appear - 0.7f) / 0.3f, 0.0f, 1.0f));
    }

    std::vector<TierShape> shapes;
    shapes.reserve(tier_count);
    for (size_t i = 0; i < tier_count; ++i)
        shapes.push_back(compute_tier_shape(geometry, settings.style, settings.topper, i));

    // Each tier is scaled about the centre of its base line and set on the
    // stack of grown tiers below it, so the tree grows from the ground up.
    float ground = static_cast<float>(geometry.box.b);
    float center_x = static_cast<float>(int64_t { geometry.box.l } + geometry.box.r) / 2.0f;
    std::vector<TierTransform> transforms(tier_count);
    float stacked = ground;
    float below_base = ground;
    for (size_t i = tier_count; i-- > 0;) {
        float base = shapes[i].points[1].y;
        float g = tier_grow[i];
        // The gap to the base below shrinks with this tier's growth. With ground 500, base 460 and
        // g = 0.5, stacked is 480 and the y offset 480 − 230 = 250, so base 460 lands on 480. A
        // next base at 300 with the same g lands on 400.
        stacked += (base - below_base) * g;
        below_base = base;
        // The tier is drawn already swayed, so the pivot includes the sway; otherwise growth would
        // pull it sideways.
        float pivot_x = center_x + sway_of(tree, i);
        transforms[i] = TierTransform { g, pivot_x * (1.0f - g), stacked - base * g };
    }

    float bottom_grow = tier_grow.back();
    auto draw_plain_trunk = [&]() {
        size_t prim_mark = list.prims.size();
        size_t point_mark = list.points.size();
        if (settings.style == TreeStyle::Storybook)
            draw_storybook_trunk(list, geometry.trunk);
        else
            draw_trunk(list, geometry);
        transform_since_mark(list, prim_mark, point_mark, center_x * (1.0f - bottom_grow), ground * (1.0f - bottom_grow), bottom_grow);
    };

    // Fir and nordic trunks go behind the tiers, while the storybook trunk is drawn after them and
    // lies over the lowest one.
    if (settings.style != TreeStyle::Storybook)
        draw_plain_trunk();
    Color base = needle_color(settings.needles);
    float height = static_cast<float>(int64_t { geometry.box.b } - geometry.box.t);
    for (size_t i = tier_count; i-- > 0;) {
        size_t prim_mark = list.prims.size();
        size_t point_mark = list.points.size();
        float sway = sway_of(tree, i);
        switch (settings.style) {
        case TreeStyle::Nordic:
            draw_nordic_tier(list, shapes[i], i, settings.needles, height, sway);
            break;
        case TreeStyle::Storybook:
            draw_storybook_tier(list, shapes[i], i, base, sway);
            break;
        // Fir is also the fallback for a style value outside the enum.
        default:
            draw_fir_tier(list, shapes[i], i, base, sway);
            break;
        }
        transform_since_mark(list, prim_mark, point_mark, transforms[i].ox, transforms[i].oy, transforms[i].factor);
    }
    if (settings.style == TreeStyle::Storybook)
        draw_plain_trunk();

    draw_tree_decorations(list, geometry, settings, tree, slots, transforms, grow, topper_grow, time, scale);

    // Starts at the first primitive of this call, so trees drawn earlier into the same list keep
    // their alpha.
    if (tree.reduce_motion && appear < 1.0f)
        fade_since(list, first_prim, appear);
}

}
