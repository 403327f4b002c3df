/*
 * Checks the tree geometry stage by stage: lay_out_tree turns settings, an area and a ground line
 * into a box, a stack of tiers listed from the top down, and a trunk, all in whole pixels.
 * compute_tier_shape and build_tier_outline turn one of those tiers into float points, which
 * point_in_outline and outline_bounds then work on. The tests share no state, and one that
 * compares two stages hands both the same style and topper. The last test covers the list of trees
 * and their drawing order instead.
 */
#include "decor/tree_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

constexpr TreeStyle ALL_STYLES[] = { TreeStyle::Fir, TreeStyle::Nordic, TreeStyle::Storybook };

// Fields not set here keep their TreeSettings defaults. Left and Right are tested with x at 0,
// while At reads x as a place from 0 to 1 across the area.
TreeSettings tree_with(TreePlaceKind place, float x, float h, TreeStyle style, Topper topper = Topper::Star)
{
    TreeSettings settings;
    settings.place = place;
    settings.x = x;
    settings.h = h;
    settings.shown = 1;
    settings.style = style;
    settings.topper = topper;
    return settings;
}

struct LayoutCase {
    const char* name;
    TreeSettings settings;
    Rect area;
    int32_t ground;
    Rect box;
    Rect first_tier;
    Rect last_tier;
    size_t tier_count;
    Rect trunk;
};

TEST(TreeLayout, BoxTiersAndTrunkFollowTheSettings)
{
    const Rect square { 0, 0, 1000, 1000 };
    // First row worked through: 0.25 of 1000 makes the box 250 px high, from 750 to 1000, and 180
    // px wide, and a margin of 30 ends it at 970. The trunk takes the lowest 25 px, and five tier
    // bases divide the 225 px above it into steps of 45, from 795 to 975. The height 0 row still
    // ends at 970, so the margin does not shrink with the tree.
    const LayoutCase cases[] = {
        { "fir at the right margin", tree_with(TreePlaceKind::Right, 0, 0.25f, TreeStyle::Fir), square, 1000,
            { 790, 750, 970, 1000 }, { 790, 782, 970, 795 }, { 790, 962, 970, 975 }, 5, { 869, 975, 891, 1000 } },
        { "fir at the left margin", tree_with(TreePlaceKind::Left, 0, 0.25f, TreeStyle::Fir), square, 1000,
            { 30, 750, 210, 1000 }, { 30, 782, 210, 795 }, { 30, 962, 210, 975 }, 5, { 109, 975, 131, 1000 } },
        { "centred", tree_with(TreePlaceKind::At, 0.5f, 0.25f, TreeStyle::Nordic), square, 1000,
            { 410, 750, 590, 1000 }, { 410, 793, 590, 806 }, { 410, 962, 590, 975 }, 4, { 489, 975, 511, 1000 } },
        { "At(0) starts at the area's left edge", tree_with(TreePlaceKind::At, 0.0f, 0.25f, TreeStyle::Nordic), square, 1000,
            { 0, 750, 180, 1000 }, { 0, 793, 180, 806 }, { 0, 962, 180, 975 }, 4, { 79, 975, 101, 1000 } },
        { "At(1) ends at the area's right edge", tree_with(TreePlaceKind::At, 1.0f, 0.25f, TreeStyle::Nordic), square, 1000,
            { 820, 750, 1000, 1000 }, { 820, 793, 1000, 806 }, { 820, 962, 1000, 975 }, 4, { 899, 975, 921, 1000 } },
        { "storybook has a taller, wider trunk", tree_with(TreePlaceKind::Right, 0, 0.25f, TreeStyle::Storybook), square, 1000,
            { 790, 750, 970, 1000 }, { 790, 790, 970, 803 }, { 790, 949, 970, 962 }, 4, { 857, 962, 904, 1000 } },
        { "an area narrower than the tree starts it at the area's left", tree_with(TreePlaceKind::Right, 0, 0.25f, TreeStyle::Fir), { 100, 0, 150, 1000 }, 1000,
            { 100, 750, 280, 1000 }, { 100, 782, 280, 795 }, { 100, 962, 280, 975 }, 5, { 179, 975, 201, 1000 } },
        { "a tiny area", tree_with(TreePlaceKind::Right, 0, 0.5f, TreeStyle::Fir), { 0, 0, 4, 4 }, 4,
            { 3, 2, 4, 4 }, { 3, 2, 4, 2 }, { 3, 4, 4, 4 }, 5, { 3, 4, 5, 4 } },
        { "height 0 collapses to a point with a 2-px trunk", tree_with(TreePlaceKind::Right, 0, 0.0f, TreeStyle::Fir), square, 1000,
            { 970, 1000, 970, 1000 }, { 970, 1000, 970, 1000 }, { 970, 1000, 970, 1000 }, 5, { 969, 1000, 971, 1000 } },
        { "an empty area", tree_with(TreePlaceKind::At, 0.5f, 0.26f, TreeStyle::Nordic), { 0, 0, 0, 0 }, 0,
            { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, 4, { -1, 0, 1, 0 } },
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TreeGeom geometry = lay_out_tree(c.settings, c.area, c.ground);
        EXPECT_EQ(geometry.box, c.box) << debug_rect(geometry.box);
        ASSERT_EQ(geometry.tiers.size(), c.tier_count);
        EXPECT_EQ(geometry.tiers.front(), c.first_tier) << debug_rect(geometry.tiers.front());
        EXPECT_EQ(geometry.tiers.back(), c.last_tier) << debug_rect(geometry.tiers.back());
        EXPECT_EQ(geometry.trunk, c.trunk) << debug_rect(geometry.trunk);
    }
}

TEST(TreeLayout, TheLastTierRestsOnTheTrunkTop)
{
    for (float h : { 0.12f, 0.18f, 0.26f, 0.36f, 0.6f }) {
        for (TreeStyle style : ALL_STYLES) {
            TreeGeom geometry = lay_out_tree(tree_with(TreePlaceKind::Right, 0, h, style), { 0, 25, 2880, 1800 }, 1800);
            // Tier bases and trunk tops are whole pixels while these heights seldom divide evenly,
            // so one pixel of difference either way is accepted.
            EXPECT_LE(std::abs(geometry.tiers.back().b - geometry.trunk.t), 1) << h << " " << static_cast<int>(style);
        }
    }
}

TEST(TierShape, ApexLeavesRoomForTheTopperAndReachesIntoTheTierAbove)
{
    TreeGeom geometry = lay_out_tree(tree_with(TreePlaceKind::Right, 0, 0.25f, TreeStyle::Fir), { 0, 0, 1000, 1000 }, 1000);

    // A star lowers the apex to the star's own centre: 0.055 of the height 250 is 13.75, and 0.9
    // of that added to 750 gives 762.375. The half width 27 is 0.3 of the box's 90, and the side
    // corners dip 4.55, or 0.35 of the 13 px tier rect, below the base at 795.
    TierShape with_star = compute_tier_shape(geometry, TreeStyle::Fir, Topper::Star, 0);
    EXPECT_NEAR(with_star.points[0].x, 880.0f, 1e-4f);
    EXPECT_NEAR(with_star.points[0].y, 762.375f, 1e-3f);
    EXPECT_NEAR(with_star.points[2].x - with_star.points[0].x, 27.0f, 1e-3f);
    EXPECT_NEAR(with_star.points[1].y - with_star.points[0].y, 795.0f + 4.55f - 762.375f, 1e-3f);

    TierShape bare = compute_tier_shape(geometry, TreeStyle::Fir, Topper::None, 0);
    EXPECT_EQ(bare.points[0].y, 750.0f);

    // The tier above has its base at 840 and this one at 885, so the apex reaches 0.55 of those 45
    // px past 840 and the tiers overlap. Half widths grow evenly from 0.3 to 1 of 90, which makes
    // the third of five 0.65, or 58.5.
    TierShape middle = compute_tier_shape(geometry, TreeStyle::Fir, Topper::Star, 2);
    EXPECT_NEAR(middle.points[0].y, 840.0f - 0.55f * 45.0f, 1e-3f);
    EXPECT_NEAR(middle.points[2].x - 880.0f, 58.5f, 1e-3f);
    // The inner layers sit left of the centre line.
    EXPECT_LT(middle.points[3].x, 880.0f);
    EXPECT_LT(middle.points[9].x, middle.points[3].x);

    TreeGeom nordic = lay_out_tree(tree_with(TreePlaceKind::Right, 0, 0.25f, TreeStyle::Nordic), { 0, 0, 1000, 1000 }, 1000);
    TierShape bottom = compute_tier_shape(nordic, TreeStyle::Nordic, Topper::None, 3);
    EXPECT_NEAR(bottom.points[2].x - bottom.points[1].x, 180.0f, 1e-3f); // the bottom tier spans the box
}

TEST(TierOutline, PointCountsStayWithinThePolygonLimit)
{
    // Indexed by the numeric value of the style, so the order must follow the TreeStyle enum.
    const size_t expected[] = { 7, 3, 5 };
    for (TreeStyle style : ALL_STYLES) {
        TreeGeom geometry = lay_out_tree(tree_with(TreePlaceKind::Right, 0, 0.3f, style), { 0, 0, 1920, 1080 }, 1080);
        for (size_t tier = 0; tier < geometry.tiers.size(); ++tier) {
            std::vector<Point> outline = build_tier_outline(geometry, style, Topper::Star, tier);
            EXPECT_EQ(outline.size(), expected[static_cast<size_t>(style)]);
            EXPECT_LE(outline.size(), 16u);
        }
    }
}

TEST(TierOutline, IsConvexAndClockwiseOnScreen)
{
    for (TreeStyle style : ALL_STYLES) {
        TreeGeom geometry = lay_out_tree(tree_with(TreePlaceKind::Left, 0, 0.4f, style), { 0, 0, 1920, 1080 }, 1080);
        for (size_t tier = 0; tier < geometry.tiers.size(); ++tier) {
            std::vector<Point> outline = build_tier_outline(geometry, style, Topper::Snowflake, tier);
            size_t n = outline.size();
            for (size_t i = 0; i < n; ++i) {
                Point a = outline[i];
                Point b = outline[(i + 1) % n];
                Point c = outline[(i + 2) % n];
                // Cross product of two successive edges. For (0,0), (10,10), (-10,10) it is 10 * 0
                // - 10 * -20 = 200. The strict test below also rejects a repeated point or three
                // in a line, which give 0.
                float turn = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
                // y grows downwards, so a clockwise turn on screen is positive.
                EXPECT_GT(turn, 0.0f) << "style " << static_cast<int>(style) << " tier " << tier << " corner " << i;
            }
        }
    }
}

TEST(TierOutline, StorybookHemHangsBelowTheBaseByOneScallopStep)
{
    TreeGeom geometry = lay_out_tree(tree_with(TreePlaceKind::Right, 0, 0.25f, TreeStyle::Storybook), { 0, 0, 1000, 1000 }, 1000);
    for (size_t tier = 0; tier < geometry.tiers.size(); ++tier) {
        TierShape shape = compute_tier_shape(geometry, TreeStyle::Storybook, Topper::Star, tier);
        std::vector<Point> outline = build_tier_outline(geometry, TreeStyle::Storybook, Topper::Star, tier);
        // Tiers 0 to 3 carry 4, 5, 6 and 7 scallops across the base. A base 70 px wide on tier 3
        // has steps of 10, so its hem hangs 4.93 px lower and reaches 0.8 px further out.
        float step = (shape.points[2].x - shape.points[1].x) / static_cast<float>(std::min<size_t>(tier + 4, 7));
        EXPECT_NEAR(outline[2].y - shape.points[2].y, 0.493f * step, 1e-3f);
        EXPECT_NEAR(outline[1].x - shape.points[2].x, 0.08f * step, 1e-3f);
    }
}

TEST(PointInOutline, InsideOutsideAndEdges)
{
    const std::vector<Point> triangle { { 0, 0 }, { 10, 10 }, { -10, 10 } };
    EXPECT_TRUE(point_in_outline(triangle, 0, 5));
    EXPECT_FALSE(point_in_outline(triangle, 0, 11));
    // This point lies inside the triangle's bounding box but beyond its slanted side, which at y =
    // 2 is at x = 2.
    EXPECT_FALSE(point_in_outline(triangle, 8, 2));
    // On an edge: that edge counts neither way, the others decide.
    EXPECT_TRUE(point_in_outline(triangle, 0, 10));
}

TEST(PointInOutline, ACollapsedOutlineContainsNothing)
{
    TreeGeom geometry = lay_out_tree(tree_with(TreePlaceKind::Right, 0, 0.0f, TreeStyle::Fir), { 0, 0, 1000, 1000 }, 1000);
    for (TreeStyle style : ALL_STYLES) {
        std::vector<Point> outline = build_tier_outline(geometry, style, Topper::Star, 0);
        // Each corner has fallen onto this very point, so no edge can decide. The answer has to be
        // no, even though no edge puts the point outside either.
        EXPECT_FALSE(point_in_outline(outline, 970.0f, 1000.0f));
        EXPECT_FALSE(point_in_outline(outline, 10.0f, 10.0f));
    }
    EXPECT_FALSE(point_in_outline(std::vector<Point> {}, 0, 0));
}

TEST(OutlineBounds, RoundsOutwards)
{
    const std::vector<Point> outline { { 1.5f, 2.25f }, { 9.1f, 7.9f }, { -0.5f, 7.0f } };
    EXPECT_EQ(outline_bounds(outline), (Rect { -1, 2, 10, 8 }));
}

TEST(SetTopTreeSettings, WritesTheTopTreeAndListsItOnceAtTheEnd)
{
    TreeLayout layout;
    layout.trees = { tree_with(TreePlaceKind::Left, 0, 0.2f, TreeStyle::Fir), tree_with(TreePlaceKind::Right, 0, 0.3f, TreeStyle::Nordic), tree_with(TreePlaceKind::At, 0.5f, 0.4f, TreeStyle::Storybook) };
    // The last entry is the top tree, here 2, and its earlier duplicate has to go as well. The new
    // settings replace that tree alone, except for shown, which is copied to all the trees.
    layout.order = { 0, 2, 1, 2 };
    TreeSettings changed = tree_with(TreePlaceKind::At, 0.25f, 0.5f, TreeStyle::Fir);
    changed.shown = 0;
    set_top_tree_settings(layout, changed);
    EXPECT_EQ(layout.order, (std::vector<uint64_t> { 0, 1, 2 }));
    EXPECT_EQ(layout.trees[2], changed);
    for (const TreeSettings& tree : layout.trees)
        EXPECT_EQ(tree.shown, 0);
    EXPECT_EQ(layout.trees[0].h, 0.2f);
}

}
}
