/*
 * Checks tree drawing by recording primitives into a DrawList and then counting or measuring them,
 * so no pixels are involved. The whole-tree tests build settings, pass them through draw() and
 * inspect the result; the later ones feed hand-picked values straight to the tier layer, the mark
 * transform, the light brightness and the garland anchors. Polygons keep their vertices in the
 * shared points array and refer to them by start and count, which is why tests look at both prims
 * and points. Y grows downwards, so a smaller y is higher up the tree.
 */
#include "decor/tree_drawing.h"

#include "decor/tree_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

// Switches the decorations off so that the primitives left come from the tiers and the trunk
// alone. Fields not set here, such as needles and pattern, keep their defaults.
TreeSettings bare(TreeStyle style)
{
    TreeSettings settings;
    settings.place = TreePlaceKind::At;
    settings.x = 0.5f;
    settings.h = 0.5f;
    settings.shown = 1;
    settings.style = style;
    settings.ornaments = Ornaments::None;
    settings.lights = Lights::Off;
    settings.garland = Garland::None;
    settings.topper = Topper::None;
    return settings;
}

// Builds on bare(), so both trees have the same place and size and differ only in what hangs on
// them.
TreeSettings decorated(TreeStyle style)
{
    TreeSettings settings = bare(style);
    settings.ornaments = Ornaments::Baubles;
    settings.lights = Lights::Colorful;
    settings.garland = Garland::Tinsel;
    settings.topper = Topper::Star;
    return settings;
}

const Rect AREA { 0, 0, 800, 800 };

// Lays the tree out with the same AREA and the same 800 that tests pass to lay_out_tree, so
// geometry computed in a test matches the drawn points. The default time is fixed, which keeps
// animated parts at the same moment in each call.
DrawList draw(const TreeSettings& settings, float appear, bool reduce_motion = false, float time = 1.0f)
{
    Tree tree;
    tree.settings = settings;
    tree.appear = appear;
    tree.reduce_motion = reduce_motion ? 1 : 0;
    DrawList list = new_draw_list();
    draw_tree(list, lay_out_tree(settings, AREA, 800), settings, tree, time, 1.0f);
    return list;
}

size_t count_kind(const DrawList& list, PrimKind kind)
{
    return static_cast<size_t>(std::count_if(list.prims.begin(), list.prims.end(), [&](const Prim& prim) { return prim.kind == kind; }));
}

// The kind decides which member holds the colour, so it has to be checked before alpha is read. A
// kind not listed counts as 0.
float prim_alpha(const Prim& prim)
{
    switch (prim.kind) {
    case PrimKind::Sprite:
        return prim.sprite.color.alpha;
    case PrimKind::Polygon:
        return prim.polygon.color.alpha;
    case PrimKind::Capsule:
        return prim.capsule.color.alpha;
    case PrimKind::Ellipse:
        return prim.ellipse.color.alpha;
    case PrimKind::Box:
        return prim.box.color.alpha;
    default:
        return 0.0f;
    }
}

TEST(DrawTree, ABareTreeIsOnlyItsTiersAndTrunk)
{
    // Nordic: per tier a shadow and a colour fan with a fold per zigzag
    // segment, 6, 8, 10 and 12 segments from the top; the trunk is two boxes.
    DrawList nordic = draw(bare(TreeStyle::Nordic), 1.0f);
    EXPECT_EQ(count_kind(nordic, PrimKind::Polygon), 3u * (6 + 8 + 10 + 12));
    EXPECT_EQ(count_kind(nordic, PrimKind::Box), 2u);
    // The total is exact, 3 * 36 + 2 = 110, so a primitive of some other kind would fail here even
    // if the two counts above were right.
    EXPECT_EQ(nordic.prims.size(), 3u * (6 + 8 + 10 + 12) + 2u);

    // Storybook: a body per tier, three rows of scallops and a highlight
    // (4, 5, 6, 7 scallops in the first row), and a four-piece trunk.
    DrawList storybook = draw(bare(TreeStyle::Storybook), 1.0f);
    // Ten ellipses in the top tier are nine scallops and the highlight; each lower tier adds
    // three, one per row.
    EXPECT_EQ(count_kind(storybook, PrimKind::Ellipse), 10u + 13u + 16u + 19u);
    EXPECT_EQ(count_kind(storybook, PrimKind::Polygon), 4u + 4u);
    EXPECT_EQ(storybook.prims.size(), 58u + 8u);

    // A bare fir uses none of these three kinds, so on a fir an ellipse can only come from a
    // decoration. The bauble colour test below relies on that.
    DrawList fir = draw(bare(TreeStyle::Fir), 1.0f);
    EXPECT_EQ(count_kind(fir, PrimKind::Sprite) + count_kind(fir, PrimKind::Ellipse) + count_kind(fir, PrimKind::Capsule), 0u);
}

// Goes through all nine pairs of style and garland, since the limits must hold for whatever mix of
// parts is drawn.
TEST(DrawTree, PolygonsStayWithinThePointLimitAndInTheList)
{
    for (TreeStyle style : { TreeStyle::Fir, TreeStyle::Nordic, TreeStyle::Storybook }) {
        for (Garland garland : { Garland::Ribbon, Garland::Tinsel, Garland::Pearls }) {
            TreeSettings settings = decorated(style);
            settings.garland = garland;
            settings.ornaments = Ornaments::Candy;
            settings.topper = style == TreeStyle::Nordic ? Topper::Star : Topper::Angel;
            DrawList list = draw(settings, 1.0f);
            for (const Prim& prim : list.prims) {
                if (prim.kind != PrimKind::Polygon)
                    continue;
                // Fewer than 3 points enclose no area, and a start plus count beyond the end of
                // points would refer to vertices that do not exist.
                EXPECT_LE(prim.polygon.count, 16u);
                EXPECT_GE(prim.polygon.count, 3u);
                EXPECT_LE(prim.polygon.start + prim.polygon.count, list.points.size());
            }
        }
    }
}

TEST(DrawTree, GrowsFromTheGroundUp)
{
    TreeSettings settings = bare(TreeStyle::Fir);
    TreeGeom geometry = lay_out_tree(settings, AREA, 800);
    // Hardly started: only the trunk and the bottom tier exist, low down.
    DrawList start = draw(settings, 0.01f);
    // Without points, highest would stay at 800 and the next check would pass without testing
    // anything.
    ASSERT_FALSE(start.points.empty());
    float highest = 800.0f;
    for (const Point& point : start.points)
        highest = std::min(highest, point.y);
    // Tiers are numbered from the top, so index 3 of five is the one just above the bottom tier,
    // and all points must lie below its lower edge.
    EXPECT_GT(highest, static_cast<float>(geometry.tiers[3].b));
    EXPECT_LT(start.prims.size(), draw(settings, 1.0f).prims.size() / 3);

    // The top tier of five starts 0.24 s after the bottom one (appear runs
    // from 0 to 1 in 0.7 s): just before, its primitives are not there.
    size_t before = draw(settings, 0.239f / 0.7f).prims.size();
    size_t after = draw(settings, 0.241f / 0.7f).prims.size();
    EXPECT_LT(before, after);

    // Half grown, the top is still lower than when fully grown.
    DrawList half = draw(settings, 0.5f);
    // An appear of 0.5 is 0.35 s, past the 0.24 s at which the top tier starts, so all tiers exist
    // and the primitive counts agree while the heights still differ.
    DrawList full = draw(settings, 1.0f);
    float half_top = 800.0f;
    float full_top = 800.0f;
    for (const Point& point : half.points)
        half_top = std::min(half_top, point.y);
    for (const Point& point : full.points)
        full_top = std::min(full_top, point.y);
    // The margin of one pixel keeps a rounding difference from passing as growth.
    EXPECT_GT(half_top, full_top + 1.0f);
    EXPECT_EQ(half.prims.size(), full.prims.size());
}

TEST(DrawTree, UnderReduceMotionATreeFadesInsteadOfGrowing)
{
    TreeSettings settings = decorated(TreeStyle::Storybook);
    // Steady lights hold full brightness, so appear alone accounts for the change in alpha.
    settings.pattern = LightPattern::Steady;
    DrawList full = draw(settings, 1.0f, true);
    DrawList half = draw(settings, 0.5f, true);
    // These two are assertions that stop the test, because the loop below indexes both lists with
    // the same i.
    ASSERT_EQ(half.prims.size(), full.prims.size());
    ASSERT_EQ(half.points, full.points); // nothing is scaled
    for (size_t i = 0; i < full.prims.size(); ++i)
        EXPECT_FLOAT_EQ(prim_alpha(half.prims[i]), 0.5f * prim_alpha(full.prims[i]));
}

TEST(DrawTree, AGoldTreeWearsSilverInsteadOfGoldBaubles)
{
    TreeSettings settings = bare(TreeStyle::Fir);
    settings.ornaments = Ornaments::Baubles;
    settings.needles = Needles::Gold;
    DrawList list = draw(settings, 1.0f);
    bool silver = false;
    bool gold = false;
    for (const Prim& prim : list.prims) {
        if (prim.kind != PrimKind::Ellipse)
            continue;
        const Color& c = prim.ellipse.color;
        // Matches r, g and b exactly and leaves alpha out, so the result does not depend on how
        // opaque a bauble is.
        silver |= c.r == 232 && c.g == 238 && c.b == 245;
        gold |= c.r == 246 && c.g == 185 && c.b == 59;
    }
    EXPECT_TRUE(silver);
    EXPECT_FALSE(gold);
}

// Projects p onto the line through a and b and clamps the result to the segment. For p = (5, 4), a
// = (0, 0) and b = (2, 0), t is 10 / 4 = 2.5, clamped to 1, and the distance to b is 5. A segment
// of zero length gives the distance to a instead of dividing by zero.
float distance_to_segment(Point p, Point a, Point b)
{
    float dx = b.x - a.x;
    float dy = b.y - a.y;
    float length_squared = dx * dx + dy * dy;
    float t = length_squared > 0.0f ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length_squared, 0.0f, 1.0f) : 0.0f;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

TEST(DrawTierLayer, FirScallopsAndTeethStayWithinTheTierOutline)
{
    TreeSettings settings = bare(TreeStyle::Fir);
    TreeGeom geometry = lay_out_tree(settings, AREA, 800);
    for (size_t tier = 0; tier < geometry.tiers.size(); ++tier) {
        TierShape shape = compute_tier_shape(geometry, TreeStyle::Fir, Topper::None, tier);
        std::vector<Point> outline = build_tier_outline(geometry, TreeStyle::Fir, Topper::None, tier);
        float depth = shape.points[1].y - shape.points[0].y;
        // The number of teeth rises from 4 on the top tier to 8 on the fifth and would stay there:
        // tier 1 gives min(2, 5) + 3 = 5.
        int teeth = static_cast<int>(std::min<size_t>(tier + 1, 5)) + 3;
        DrawList list = new_draw_list();
        draw_tier_layer(list, shape.points[0], shape.points[1], shape.points[2], teeth, true, 4 * tier, WHITE, 0.0f, 0.0f);
        // The main triangle, six scallops and the teeth.
        EXPECT_EQ(list.prims.size(), 1u + 6u + static_cast<size_t>(teeth) + 1u);
        for (const Point& point : list.points) {
            // Points inside the outline pass at once. Those outside may stick out by 3 percent of
            // the tier depth plus half a pixel, so a depth of 100 allows 3.5. The modulo below
            // closes the outline by joining its last point to the first.
            if (point_in_outline(outline, point.x, point.y))
                continue;
            float nearest = 1e9f;
            for (size_t i = 0; i < outline.size(); ++i)
                nearest = std::min(nearest, distance_to_segment(point, outline[i], outline[(i + 1) % outline.size()]));
            EXPECT_LE(nearest, 0.03f * depth + 0.5f) << "tier " << tier << " point " << point.x << "," << point.y;
        }
    }
}

// A position becomes position * scale + shift, while sizes are only scaled. With shift (5, -1) and
// scale 2, the point (10, 10) goes to (25, 19), and the sprite at (4, 6) with radius 2 goes to
// (13, 11) with radius 4. Whatever was pushed before the marks keeps its values.
TEST(TransformSinceMark, MapsWhatCameAfterTheMarksOrCutsItAway)
{
    DrawList list = new_draw_list();
    list.push(make_box(0, 0, 1, 1, WHITE));
    const Point before[] = { { 1, 1 }, { 2, 1 }, { 1, 2 } };
    list.push_polygon(before, WHITE);
    // Both marks are needed because the lists grow at different rates: the polygon pushed next
    // adds one primitive but three points.
    size_t prim_mark = list.prims.size();
    size_t point_mark = list.points.size();
    const Point after[] = { { 10, 10 }, { 20, 10 }, { 10, 20 } };
    list.push_polygon(after, WHITE);
    list.push(make_sprite(SpriteShape::Disc, 4, 6, 2, 0, WHITE));
    list.push(make_capsule(0, 0, 2, 2, 1, WHITE));
    list.push(make_ellipse(1, 1, 3, 4, WHITE));
    list.push(make_box(1, 2, 3, 4, WHITE));

    DrawList mapped = list;
    transform_since_mark(mapped, prim_mark, point_mark, 5.0f, -1.0f, 2.0f);
    EXPECT_EQ(mapped.points[0], (Point { 1, 1 }));
    EXPECT_EQ(mapped.points[3], (Point { 25, 19 }));
    EXPECT_EQ(mapped.prims[0].box.r, 1.0f);
    // The polygon sits at prim_mark itself, so the sprite is one further on.
    const Prim& sprite = mapped.prims[prim_mark + 1];
    EXPECT_EQ(sprite.sprite.x, 13.0f);
    EXPECT_EQ(sprite.sprite.y, 11.0f);
    EXPECT_EQ(sprite.sprite.radius, 4.0f);
    const Prim& capsule = mapped.prims[prim_mark + 2];
    EXPECT_EQ(capsule.capsule.x1, 9.0f);
    EXPECT_EQ(capsule.capsule.width, 2.0f);
    const Prim& ellipse = mapped.prims[prim_mark + 3];
    EXPECT_EQ(ellipse.ellipse.ry, 8.0f);
    const Prim& box = mapped.prims[prim_mark + 4];
    EXPECT_EQ(box.box.l, 7.0f);
    EXPECT_EQ(box.box.b, 7.0f);

    DrawList cut = list;
    // At a scale this close to zero both lists are cut back to their marks together, so no polygon
    // is left referring to removed points.
    transform_since_mark(cut, prim_mark, point_mark, 0.0f, 0.0f, 0.001f);
    EXPECT_EQ(cut.prims.size(), prim_mark);
    EXPECT_EQ(cut.points.size(), point_mark);
}

// After the pattern come reduced motion, the key, the time in seconds, the bulb index, the bulb
// count and the tier.
TEST(LightBrightness, PatternsAndReducedMotion)
{
    EXPECT_EQ(light_brightness(LightPattern::Steady, false, 1000, 3.3f, 0, 4, 1), 1.0f);
    // Breathing peaks a quarter period in: 1 s normally, 2 s with reduced motion.
    EXPECT_NEAR(light_brightness(LightPattern::Breathe, false, 1000, 1.0f, 0, 4, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(light_brightness(LightPattern::Breathe, true, 1000, 2.0f, 0, 4, 0), 1.0f, 1e-5f);
    // Three seconds is three quarters of the 4 s period, the dimmest moment.
    EXPECT_NEAR(light_brightness(LightPattern::Breathe, false, 1000, 3.0f, 0, 4, 0), 0.55f, 1e-5f);
    // With reduced motion, twinkle and chase stand still at full brightness.
    EXPECT_EQ(light_brightness(LightPattern::Twinkle, true, 1000, 0.7f, 0, 4, 0), 1.0f);
    EXPECT_EQ(light_brightness(LightPattern::Chase, true, 1000, 0.7f, 0, 4, 0), 1.0f);

    // Chase: the bright spot reaches bulb q of N at t = 1.5 ((q + 0.5) / N + 0.2 tier).
    EXPECT_NEAR(light_brightness(LightPattern::Chase, false, 0, 0.375f, 0, 2, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(light_brightness(LightPattern::Chase, false, 0, 0.0f, 0, 2, 0), 0.35f, 1e-5f); // frac(-0.25) = 0.75
    // The bulb sits at 0.25 + 0.2 = 0.45 and the spot has reached 0.55, so it is 0.10 past. There
    // the glow is 0.7 of the way from the floor of 0.35 up to 1.0, which makes 0.805.
    EXPECT_NEAR(light_brightness(LightPattern::Chase, false, 0, 1.5f * 0.55f, 0, 2, 1), 0.7f * 0.65f + 0.35f, 1e-4f);

    for (uint64_t key = 1000; key < 1040; ++key) {
        float b = light_brightness(LightPattern::Twinkle, false, key, 5.0f, 0, 4, 0);
        EXPECT_GE(b, 0.55f);
        EXPECT_LE(b, 1.0f);
    }
}

// Neighbouring swags share an end, so each swag gives its left end and only the last of a tier
// adds its right one. Otherwise the anchor at x = 11 would come twice.
TEST(GarlandAnchors, LeftEndsAndTheLastRightEndOfEachTier)
{
    std::vector<Swag> swags = {
        { 0, 0, 0, 1, 0, 0 },
        { 1, 10, 5, 11, 5, 0 },
        { 1, 11, 5, 12, 5, 0 },
        { 2, 20, 9, 21, 9, 0 },
    };
    std::array<float, TREE_SWAY_TIERS> sway {};
    // Sway shifts x by tier: 10 becomes 10.5 on tier 1, while tier 2 keeps 20 because the braces
    // set the rest to zero.
    sway[1] = 0.5f;
    GarlandAnchors anchors(swags, sway);
    std::vector<std::pair<size_t, Point>> seen;
    GarlandAnchor anchor;
    // The same anchor is filled on each round, so its values are copied out before the next call;
    // false means that none is left.
    while (anchors.next_garland_anchor(anchor))
        seen.emplace_back(anchor.swag, anchor.point);
    ASSERT_EQ(seen.size(), 5u); // the top tier carries no garland
    EXPECT_EQ(seen[0], std::make_pair(size_t { 1 }, Point { 10.5f, 5 }));
    EXPECT_EQ(seen[1], std::make_pair(size_t { 2 }, Point { 11.5f, 5 }));
    // A right end carries the index of the swag it belongs to, so swag 2 appears twice.
    EXPECT_EQ(seen[2], std::make_pair(size_t { 2 }, Point { 12.5f, 5 }));
    EXPECT_EQ(seen[3], std::make_pair(size_t { 3 }, Point { 20, 9 }));
    EXPECT_EQ(seen[4], std::make_pair(size_t { 3 }, Point { 21, 9 }));
}

}
}
