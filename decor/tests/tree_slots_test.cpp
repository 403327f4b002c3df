/*
 * Checks where ornaments and swags go on a laid-out tree and how a swag becomes a line of points.
 * The settings pass through lay_out_tree and then, with the resulting geometry and a scale,
 * through place_tree_slots, so both calls need the same settings. Slots and swags are resting
 * positions without sway or swing; build_swag_points adds the swing, and offset_polyline shifts
 * such a line sideways for drawing.
 */
#include "decor/tree_slots.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

TreeSettings decorated(TreeStyle style, float h, Garland garland = Garland::None, Topper topper = Topper::Star)
{
    TreeSettings settings;
    settings.place = TreePlaceKind::Right;
    settings.h = h;
    settings.shown = 1;
    settings.style = style;
    settings.garland = garland;
    settings.topper = topper;
    return settings;
}

TEST(TreeSlots, SlotsLieInsideTheirTierAndKeepTheirDistance)
{
    const float scale = 1.0f;
    for (TreeStyle style : { TreeStyle::Fir, TreeStyle::Nordic, TreeStyle::Storybook }) {
        TreeSettings settings = decorated(style, 0.36f, Garland::Ribbon, Topper::Star);
        TreeGeom geometry = lay_out_tree(settings, { 0, 0, 1920, 1080 }, 1080);
        TreeSlots slots = place_tree_slots(geometry, settings, scale);
        // The same radius that draw_ornaments uses, so centres two radii apart keep neighbours on
        // a tier from overlapping. A tree 389 px high at scale 1 gives about 8.6 px.
        float radius = std::max(2.5f * scale, 0.022f * static_cast<float>(geometry.box.b - geometry.box.t));
        std::vector<size_t> per_tier(geometry.tiers.size(), 0);
        for (size_t i = 0; i < slots.slots.size(); ++i) {
            const TreeSlot& slot = slots.slots[i];
            ASSERT_LT(slot.tier, geometry.tiers.size());
            if (i > 0) {
                EXPECT_GE(slot.tier, slots.slots[i - 1].tier); // top tier first
            }
            ++per_tier[slot.tier];
            // The topper must match the one in settings, because it moves the apex of the top tier
            // and with it the outline.
            std::vector<Point> outline = build_tier_outline(geometry, style, Topper::Star, slot.tier);
            EXPECT_TRUE(point_in_outline(outline, slot.x, slot.y));
            for (size_t j = 0; j < i; ++j) {
                if (slots.slots[j].tier == slot.tier) {
                    EXPECT_GE(std::hypot(slot.x - slots.slots[j].x, slot.y - slots.slots[j].y), 2.0f * radius);
                }
            }
        }
        size_t total = 0;
        for (size_t tier = 0; tier < per_tier.size(); ++tier) {
            EXPECT_LE(per_tier[tier], tier + 2);
            total += per_tier[tier];
        }
        EXPECT_GE(total, geometry.tiers.size()); // a roomy tree gets ornaments on every tier
    }
}

TEST(TreeSlots, DependOnlyOnTheirInputsAndMoveWithTheHeight)
{
    TreeSettings settings = decorated(TreeStyle::Fir, 0.3f);
    TreeGeom geometry = lay_out_tree(settings, { 0, 0, 1920, 1080 }, 1080);
    TreeSlots first = place_tree_slots(geometry, settings, 1.0f);
    EXPECT_EQ(place_tree_slots(geometry, settings, 1.0f), first);

    // The geometry has to be laid out again before placing, since the slots are computed from it
    // and not from the height alone.
    settings.h = 0.4f;
    TreeGeom taller = lay_out_tree(settings, { 0, 0, 1920, 1080 }, 1080);
    TreeSlots moved = place_tree_slots(taller, settings, 1.0f);
    ASSERT_FALSE(moved.slots.empty());
    for (const TreeSlot& slot : moved.slots) {
        for (const TreeSlot& old : first.slots)
            EXPECT_FALSE(slot.x == old.x && slot.y == old.y);
    }
}

TEST(TreeSlots, ACrowdedTierGetsFewerSlots)
{
    TreeSettings settings = decorated(TreeStyle::Nordic, 0.12f);
    TreeGeom geometry = lay_out_tree(settings, { 0, 0, 1920, 1080 }, 1080);
    // At scale 8 an ornament's radius (20 px) is large beside the tiers.
    TreeSlots slots = place_tree_slots(geometry, settings, 8.0f);
    // Counts the upper limit of tier + 2 slots on each tier: 2 + 3 + 4 + 5 = 14 for a Nordic tree.
    // Centres must be 40 px apart here, on a tree only about 130 px high.
    size_t full = 0;
    for (size_t tier = 0; tier < geometry.tiers.size(); ++tier)
        full += tier + 2;
    EXPECT_LT(slots.slots.size(), full);
}

TEST(TreeSlots, SwagsHangOnEveryTierWithTheirSag)
{
    TreeSettings settings = decorated(TreeStyle::Fir, 0.3f);
    TreeGeom geometry = lay_out_tree(settings, { 0, 0, 1920, 1080 }, 1080);
    TreeSlots slots = place_tree_slots(geometry, settings, 1.0f);
    // A tier has one swag more than its index, up to three, so the five Fir tiers give twelve.
    // Swags 1 and 2 are therefore the pair on the second tier, which the last check relies on.
    ASSERT_EQ(slots.swags.size(), 1u + 2u + 3u + 3u + 3u);
    for (const Swag& swag : slots.swags) {
        EXPECT_LT(swag.x0, swag.x1);
        EXPECT_EQ(swag.y0, swag.y1);
        EXPECT_FLOAT_EQ(swag.sag, 0.22f * (swag.x1 - swag.x0));
    }
    EXPECT_EQ(slots.swags[1].x1, slots.swags[2].x0); // a tier's swags join end to end
}

TEST(TreeSlots, AZeroSizeTreeGetsNoSlotsAndNoNaN)
{
    TreeSettings settings = decorated(TreeStyle::Storybook, 0.0f, Garland::Ribbon, Topper::Star);
    TreeGeom geometry = lay_out_tree(settings, { 0, 0, 1000, 1000 }, 1000);
    TreeSlots slots = place_tree_slots(geometry, settings, 1.0f);
    EXPECT_TRUE(slots.slots.empty());
    for (const Swag& swag : slots.swags) {
        // A width of zero must not end up as a divisor; NaN would spread into each point built
        // from the swag.
        EXPECT_FALSE(std::isnan(swag.x0) || std::isnan(swag.y0) || std::isnan(swag.sag));
    }
}

TEST(SwagPoints, RunFromEndToEndWithTheSagInTheMiddle)
{
    Swag swag { 0, 10.0f, 20.0f, 50.0f, 20.0f, 8.0f };
    // Four segments need five points, so index 2 is the middle: x is 30 and y is 20 plus the sag
    // of 8. The ends stay put at any swing angle.
    std::vector<Point> points = build_swag_points(swag, 4, 0.0f);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points.front(), (Point { 10.0f, 20.0f }));
    EXPECT_EQ(points.back(), (Point { 50.0f, 20.0f }));
    EXPECT_FLOAT_EQ(points[2].x, 30.0f);
    EXPECT_FLOAT_EQ(points[2].y, 28.0f);

    // Swinging turns the sag sideways.
    std::vector<Point> swung = build_swag_points(swag, 4, 0.3f);
    EXPECT_LT(swung[2].x, 30.0f);
    EXPECT_EQ(swung.back(), (Point { 50.0f, 20.0f }));
}

TEST(OffsetPolyline, MovesPointsAcrossTheirDirection)
{
    const std::vector<Point> line { { 0, 0 }, { 10, 0 }, { 20, 0 } };
    // With y growing downwards, a positive offset moves a line that runs left to right down.
    // draw_band counts on this for its shadows.
    std::vector<Point> below = offset_polyline(line, 2.0f);
    for (size_t i = 0; i < line.size(); ++i) {
        EXPECT_FLOAT_EQ(below[i].x, line[i].x);
        EXPECT_FLOAT_EQ(below[i].y, 2.0f);
    }
    const std::vector<Point> single { { 5, 5 } };
    std::vector<Point> still = offset_polyline(single, 3.0f);
    EXPECT_EQ(still[0], (Point { 5, 5 })); // no direction, no move
}

}
}
