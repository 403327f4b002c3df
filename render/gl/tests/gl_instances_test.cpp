// The GPU renderer's conversion of draw lists into instances and edge planes,
// its buffer growth rule and the comparison behind the skip rule, all without
// a GPU.

#include "render/gl/gl_instances.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tovrin {
namespace {

// A half-transparent colour with three different channels, for tests that look at shapes and
// positions; none of them checks the colour numbers it produces.
constexpr Color SNOW { 0.5f, 200, 100, 50 };

// Starts from new lists on each call, so a result cannot contain leftovers of an earlier build.
// Reuse of the same lists has its own test further down.
InstanceLists built_from(const DrawList& list)
{
    InstanceLists lists = new_instance_lists();
    build_instances(lists, list);
    return lists;
}

// EXPECT_FLOAT_EQ allows a difference of 4 units in the last place, enough for products such as
// 0.2 x alpha to be rounded differently. A NaN on either side fails.
void expect_float4(const Float4& actual, Float4 expected)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
    EXPECT_FLOAT_EQ(actual.w, expected.w);
}

// The same sum the fragment shader forms for each plane. With a unit normal it is a distance in
// desktop pixels, positive on the inner side of the edge.
float plane_distance(const EdgePlane& plane, float x, float y)
{
    return plane.nx * x + plane.ny * y + plane.c;
}

// Points on a circle, in the given turning direction.
std::vector<Point> circle_points(int count, float cx, float cy, float radius, bool clockwise)
{
    std::vector<Point> points;
    for (int i = 0; i < count; ++i) {
        // Point 0 lies at (cx + radius, cy), and the angle is worked out in double so that
        // rounding does not build up. The direction is the one seen with y growing upward; on the
        // desktop, where y grows downward, it looks reversed.
        double angle = 2.0 * std::numbers::pi * i / count * (clockwise ? -1.0 : 1.0);
        points.push_back(Point { cx + radius * static_cast<float>(std::cos(angle)),
            cy + radius * static_cast<float>(std::sin(angle)) });
    }
    return points;
}

TEST(GlInstances, PolygonOfTwentyPointsUsesItsFirstSixteenForEdgesAndBox)
{
    DrawList list = new_draw_list();
    // 20 points on a circle, turned so that the leftmost one (x = 60) is among the last four.
    std::vector<Point> points = circle_points(20, 100.0f, 50.0f, 40.0f, false);
    // The leftmost point moves from index 10 to index 18. Index 0 now holds the former point 12,
    // at 216 degrees, so x = 100 - 32.4 = 67.6 is the smallest among the first sixteen.
    std::rotate(points.begin(), points.begin() + 12, points.end());
    list.push_polygon(points, SNOW);
    InstanceLists lists = built_from(list);

    ASSERT_EQ(lists.instances.size(), 1u);
    const Inst& inst = lists.instances[0];
    EXPECT_EQ(inst.m.x, static_cast<uint32_t>(InstShape::Polygon));
    // `m.y` is the first plane and `m.z` the number of planes, the range the fragment shader loops
    // over; `m.w` is 0 for a polygon that is painted and not erased.
    EXPECT_EQ(inst.m.y, 0u);
    EXPECT_EQ(inst.m.z, 16u);
    EXPECT_EQ(inst.m.w, 0u);
    ASSERT_EQ(lists.edge_planes.size(), 16u);

    Float4 box { points[0].x, points[0].y, points[0].x, points[0].y };
    for (int i = 0; i < 16; ++i) {
        box.x = std::min(box.x, points[i].x);
        box.y = std::min(box.y, points[i].y);
        box.z = std::max(box.z, points[i].x);
        box.w = std::max(box.w, points[i].y);
    }
    expect_float4(inst.a, box);
    // The full circle would reach x = 60; the first 16 points stop short of it.
    EXPECT_GT(inst.a.x, 60.5f);

    // The closing edge runs from point 15 back to point 0: both lie on it.
    const EdgePlane& closing = lists.edge_planes[15];
    // Had the last edge run on to point 16, point 0 would lie well off this plane. The tolerance
    // covers rounding when the normal is scaled to length 1.
    EXPECT_NEAR(plane_distance(closing, points[15].x, points[15].y), 0.0f, 1e-3f);
    EXPECT_NEAR(plane_distance(closing, points[0].x, points[0].y), 0.0f, 1e-3f);
}

// The fragment shader takes the smallest plane distance as the distance to the outline, so the
// inside must be positive for all planes. A polygon wound the other way would otherwise come out
// empty.
TEST(GlInstances, EdgePlanesFaceInwardsInEitherWinding)
{
    for (bool clockwise : { false, true }) {
        SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
        DrawList list = new_draw_list();
        list.push_polygon(circle_points(6, 30.0f, 20.0f, 10.0f, clockwise), SNOW);
        InstanceLists lists = built_from(list);
        ASSERT_EQ(lists.edge_planes.size(), 6u);
        for (const EdgePlane& plane : lists.edge_planes) {
            // The shader divides the distance by the size of a pixel to get coverage, so a normal
            // of another length would make the edge too soft or too hard.
            EXPECT_NEAR(std::hypot(plane.nx, plane.ny), 1.0f, 1e-5f);
            // The centre of a regular hexagon of radius 10 is its apothem from every edge.
            EXPECT_NEAR(plane_distance(plane, 30.0f, 20.0f), 10.0f * std::sqrt(3.0f) / 2.0f, 1e-3f);
            EXPECT_EQ(plane.zero, 0.0f);
        }
        // A point outside is behind at least one edge.
        float nearest = 1e9f;
        for (const EdgePlane& plane : lists.edge_planes)
            nearest = std::min(nearest, plane_distance(plane, 45.0f, 20.0f));
        // The point lies 5 pixels beyond the corner at (40, 20). The two edges that meet there
        // have normals 30 degrees off the x axis, so its distance is 8.66 - 15 x 0.866 = -4.33.
        EXPECT_NEAR(nearest, -5.0f * std::sqrt(3.0f) / 2.0f, 1e-3f);
    }
}

// These shapes have no area, or no usable position, so there is no inside for the planes to face.
// Painting and erasing are both tried. The test looks at the end result alone and does not tell
// whether the draw list or the build dropped the shape.
TEST(GlInstances, DegeneratePolygonsGiveNothing)
{
    struct Case {
        const char* name;
        std::vector<Point> points;
    };
    const std::vector<Case> cases {
        { "three collinear points", { { 0.0f, 0.0f }, { 5.0f, 5.0f }, { 10.0f, 10.0f } } },
        { "two points", { { 0.0f, 0.0f }, { 5.0f, 5.0f } } },
        { "no points", {} },
        { "a NaN point", { { 0.0f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 5.0f }, { 10.0f, 0.0f } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawList list = new_draw_list();
        list.push_polygon(c.points, SNOW);
        list.push_erase_polygon(c.points);
        InstanceLists lists = built_from(list);
        EXPECT_TRUE(lists.instances.empty());
        // A dropped shape must leave no planes behind either, since they would take up room in the
        // edge buffer with no instance pointing at them.
        EXPECT_TRUE(lists.edge_planes.empty());
    }
}

TEST(GlInstances, ErasePolygonIsMarkedForTheErasingPipelineAndEdgesFollowOn)
{
    DrawList list = new_draw_list();
    std::vector<Point> square { { 0.0f, 0.0f }, { 10.0f, 0.0f }, { 10.0f, 10.0f }, { 0.0f, 10.0f } };
    list.push_polygon(square, SNOW);
    list.push_erase_polygon(square);
    InstanceLists lists = built_from(list);

    ASSERT_EQ(lists.instances.size(), 2u);
    EXPECT_EQ(lists.instances[0].m.w, 0u);
    EXPECT_EQ(lists.instances[1].m.x, static_cast<uint32_t>(InstShape::Polygon));
    EXPECT_EQ(lists.instances[1].m.y, 4u); // after the first polygon's planes
    EXPECT_EQ(lists.instances[1].m.z, 4u);
    EXPECT_EQ(lists.instances[1].m.w, 1u);
    // With white at full alpha the shader's output is the bare coverage in all four channels, so
    // an erase carries no colour of its own.
    expect_float4(lists.instances[1].c, { 1.0f, 1.0f, 1.0f, 1.0f });
    EXPECT_EQ(lists.edge_planes.size(), 8u);
}

TEST(GlInstances, ColumnRunGivesOneInstancePerDrawableColumn)
{
    DrawList list = new_draw_list();
    std::vector<Column> columns;
    for (int i = 0; i < 10; ++i) {
        // Alpha rises by 0.25 per column, so columns 6, 7 and 8 pass 1 and are clamped too, at
        // 1.5, 1.75 and 2.
        float alpha = (i == 2 || i == 5 || i == 9) ? 0.0f : 0.25f * static_cast<float>(i);
        columns.push_back(Column { 100.0f + static_cast<float>(i), 120.5f, alpha });
    }
    columns[0].alpha = 0.004f; // not above the visibility threshold
    columns[1].alpha = 3.0f; // clamped to opaque
    list.push_column_run(PaletteRamp::Shadow, 40.7f, columns);
    // An empty column (top at its bottom) and a reversed one draw nothing.
    std::vector<Column> empty { { 50.0f, 50.0f, 1.0f }, { 60.0f, 55.0f, 1.0f } };
    list.push_column_run(PaletteRamp::Body, 0.0f, empty);
    InstanceLists lists = built_from(list);

    // Columns 0, 2, 5 and 9 are too faint to draw, and the second run adds nothing.
    std::vector<int> drawn { 1, 3, 4, 6, 7, 8 };
    ASSERT_EQ(lists.instances.size(), drawn.size());
    for (size_t k = 0; k < drawn.size(); ++k) {
        int i = drawn[k];
        const Inst& inst = lists.instances[k];
        SCOPED_TRACE(i);
        EXPECT_EQ(inst.m.x, static_cast<uint32_t>(InstShape::Ramp));
        // The run's start of 40.7 is cut to the whole pixel 40. A skipped column still takes up
        // its pixel: column 3 is the second instance, yet it stands at x = 43. Top and bottom keep
        // their fractions, which the shader needs to soften those two ends.
        float x = 40.0f + static_cast<float>(i);
        expect_float4(inst.a, { x, 100.0f + static_cast<float>(i), x + 1.0f, 120.5f });
        // The Shadow ramp's stripe, sampled between its middle columns.
        expect_float4(inst.b, { 3 * 6 + 198, 1, 3 * 6 + 200, 65 });
        float alpha = std::min(columns[i].alpha, 1.0f);
        expect_float4(inst.c, { alpha, alpha, alpha, alpha });
    }
    EXPECT_TRUE(lists.edge_planes.empty());
}

// The drawn columns are alike in top, bottom and alpha, and equal neighbours are still not merged
// into one wider instance.
TEST(GlInstances, SevenOfTenColumnsDrawn)
{
    DrawList list = new_draw_list();
    std::vector<Column> columns(10, Column { 10.0f, 20.0f, 0.8f });
    columns[0].alpha = 0.0f;
    columns[4].alpha = 0.0f;
    columns[7].alpha = 0.0f;
    list.push_column_run(PaletteRamp::Body, 5.0f, columns);
    EXPECT_EQ(built_from(list).instances.size(), 7u);
}

// Widths below 1 are raised to 1, so 10.5 + 0.2 becomes 11.5, not 10.7; a width of 7.25 is kept
// and ends at 17.75. The left side stays at 10.5, without the cut to a whole pixel that a column
// run gets.
TEST(GlInstances, BandIsAtLeastOnePixelWide)
{
    struct Case {
        float width;
        float right;
    };
    for (Case c : { Case { 0.2f, 11.5f }, Case { 0.0f, 11.5f }, Case { 1.0f, 11.5f }, Case { 7.25f, 17.75f } }) {
        SCOPED_TRACE(c.width);
        DrawList list = new_draw_list();
        list.push(make_band(PaletteRamp::Highlight, 10.5f, c.width, 3.0f, 9.0f, 0.75f));
        InstanceLists lists = built_from(list);
        ASSERT_EQ(lists.instances.size(), 1u);
        expect_float4(lists.instances[0].a, { 10.5f, 3.0f, c.right, 9.0f });
        // The stripe's left column follows the sum used in the column test, here 1 x 6 + 198 =
        // 204. The shader samples midway, at 205, and keeps v between 1.5 and 64.5.
        expect_float4(lists.instances[0].b, { 204.0f, 1.0f, 206.0f, 65.0f });
        expect_float4(lists.instances[0].c, { 0.75f, 0.75f, 0.75f, 0.75f });
    }
}

TEST(GlInstances, SpritesPickTheirAtlasCellAndStretchToTheRim)
{
    struct Case {
        float radius;
        float cell;
        float column;
    };
    // Cells lie side by side with 2 texels between them: 1 + 6 + 2 = 9, then 9 + 12 + 2 = 23, 49
    // and 99. Radii 25 and 26 stand on either side of the step from the 48 to the 96 texel cell.
    const Case cases[] {
        { 2.0f, 6.0f, 1.0f },
        { 3.0f, 12.0f, 9.0f },
        { 5.5f, 12.0f, 9.0f },
        { 12.0f, 24.0f, 23.0f },
        { 25.0f, 48.0f, 49.0f },
        { 26.0f, 96.0f, 99.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        DrawList list = new_draw_list();
        list.push(make_sprite(SpriteShape::Sparkle, 7.0f, 8.0f, c.radius, 0.5f, SNOW));
        InstanceLists lists = built_from(list);
        ASSERT_EQ(lists.instances.size(), 1u);
        const Inst& inst = lists.instances[0];
        float half = c.cell / 2.0f;
        EXPECT_EQ(inst.m.x, static_cast<uint32_t>(InstShape::Sprite));
        // The shape's edge lies one texel inside its cell, so the quad is made larger by half /
        // (half - 1) to put that edge at the asked radius: radius 12 in the 24 texel cell gives 12
        // x 12 / 11, about 13.09. The last number is the rotation.
        expect_float4(inst.a, { 7.0f, 8.0f, c.radius * half / (half - 1.0f), 0.5f });
        // Shapes are stacked 98 texels apart, the largest cell plus its 2 texel gap, so this one
        // starts at row 3 x 98 + 1 = 295.
        expect_float4(inst.b, { c.column, 3 * 98 + 1, c.cell, 0.0f });
    }
    // The example of radius 3: the 12-pixel cell, half-extent 3 x 6 / 5.
    DrawList list = new_draw_list();
    list.push(make_sprite(SpriteShape::Disc, 0.0f, 0.0f, 3.0f, 0.0f, SNOW));
    EXPECT_FLOAT_EQ(built_from(list).instances[0].a.z, 3.6f);
}

// Clamping comes before the multiplication, so no channel can exceed alpha. With alpha 0.5 the
// channel 51 gives 51 / 255 x 0.5 = 0.1. A NaN alpha counts as 0 and does not spread into the
// colour.
TEST(GlInstances, ColoursArePremultipliedWithClampedAlpha)
{
    struct Case {
        float alpha;
        float expected;
    };
    for (Case c : { Case { 0.5f, 0.5f }, Case { 1.5f, 1.0f }, Case { -0.25f, 0.0f },
             Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } }) {
        SCOPED_TRACE(c.alpha);
        DrawList list = new_draw_list();
        list.push(make_box(1.0f, 2.0f, 3.0f, 4.0f, Color { c.alpha, 255, 51, 0 }));
        list.push(make_ellipse(5.0f, 6.0f, 7.0f, 8.0f, Color { c.alpha, 255, 51, 0 }));
        InstanceLists lists = built_from(list);
        // A box or ellipse whose alpha is 0 still gives an instance, unlike a faint column, which
        // is dropped.
        ASSERT_EQ(lists.instances.size(), 2u);
        EXPECT_EQ(lists.instances[0].m.x, static_cast<uint32_t>(InstShape::Box));
        expect_float4(lists.instances[0].a, { 1.0f, 2.0f, 3.0f, 4.0f });
        EXPECT_EQ(lists.instances[1].m.x, static_cast<uint32_t>(InstShape::Ellipse));
        expect_float4(lists.instances[1].a, { 5.0f, 6.0f, 7.0f, 8.0f });
        for (const Inst& inst : lists.instances)
            expect_float4(inst.c, { c.expected, 0.2f * c.expected, 0.0f, c.expected });
    }
}

// A line thinner than a pixel keeps a radius of 0.5 and gets fainter instead: width 0.6 at alpha
// 0.8 is drawn with alpha 0.48. Width 1 is the turning point, where both rules agree; from there
// on the radius is half the width and alpha is unchanged.
TEST(GlInstances, ThinCapsuleIsDrawnAtHalfPixelRadiusWithItsAlphaScaledByWidth)
{
    struct Case {
        float width;
        float radius;
        float alpha;
    };
    for (Case c : { Case { 0.6f, 0.5f, 0.8f * 0.6f }, Case { 1.0f, 0.5f, 0.8f }, Case { 4.0f, 2.0f, 0.8f } }) {
        SCOPED_TRACE(c.width);
        DrawList list = new_draw_list();
        list.push(make_capsule(1.0f, 2.0f, 30.0f, 40.0f, c.width, Color { 0.8f, 255, 255, 255 }));
        InstanceLists lists = built_from(list);
        ASSERT_EQ(lists.instances.size(), 1u);
        EXPECT_EQ(lists.instances[0].m.x, static_cast<uint32_t>(InstShape::Capsule));
        expect_float4(lists.instances[0].a, { 1.0f, 2.0f, 30.0f, 40.0f });
        expect_float4(lists.instances[0].b, { c.radius, 0.0f, 0.0f, 0.0f });
        expect_float4(lists.instances[0].c, { c.alpha, c.alpha, c.alpha, c.alpha });
    }
}

TEST(GlInstances, BuildingAgainEmptiesTheListsFirst)
{
    DrawList list = new_draw_list();
    list.push_polygon(circle_points(5, 10.0f, 10.0f, 5.0f, false), SNOW);
    InstanceLists lists = built_from(list);
    ASSERT_EQ(lists.instances.size(), 1u);
    list.clear();
    // Uses the already filled lists on purpose. If the build merely appended, the pentagon of the
    // previous picture would still be there.
    build_instances(lists, list);
    EXPECT_TRUE(lists.instances.empty());
    EXPECT_TRUE(lists.edge_planes.empty());
}

TEST(GlInstances, InstanceBufferGrowsByHalfAgainOfWhatIsNeeded)
{
    struct Case {
        size_t current;
        size_t count;
        size_t expected;
    };
    // An instance takes 64 bytes. A buffer that is large enough keeps its size; otherwise the new
    // size is one and a half times the need: 16,385 x 64 = 1,048,640, which gives 1,572,960. A
    // single instance would get 96 bytes and is raised to the minimum of 256.
    const Case cases[] {
        { 1'048'576, 20'000, 1'920'000 }, // 1,280,000 bytes needed
        { 1'048'576, 16'384, 1'048'576 }, // exactly full
        { 1'048'576, 16'385, 1'572'960 },
        { 0, 0, 0 },
        { 0, 1, 256 },
        { 1'920'000, 20'000, 1'920'000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(grown_instance_buffer_bytes(c.current, c.count), c.expected);
    }
}

TEST(GlInstances, EdgeBufferGrowsByHalfAgainPlusOnePlane)
{
    struct Case {
        size_t current;
        size_t count;
        size_t expected;
    };
    // A plane takes 16 bytes, so 4,096 planes fill 65,536 exactly and one more gives 65,552 x 1.5
    // + 16 = 98,344. Small results are raised to 256, as for one plane: 16 x 1.5 + 16 = 40.
    const Case cases[] {
        { 65'536, 4'096, 65'536 },
        { 65'536, 4'097, 4'097 * 16 * 3 / 2 + 16 },
        { 0, 0, 256 }, // even an empty frame needs one plane's room
        { 16, 0, 16 },
        { 0, 1, 256 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(grown_edge_buffer_bytes(c.current, c.count), c.expected);
    }
}

// Instance 0 is the sprite and instance 1 the triangle, which owns planes 0 to 2; the comparison
// test changes them by these indices. Each call builds separate lists, so one copy can be altered
// without touching another.
InstanceLists two_prim_lists()
{
    DrawList list = new_draw_list();
    list.push(make_sprite(SpriteShape::Glow, 1.0f, 2.0f, 3.0f, 0.0f, SNOW));
    list.push_polygon(std::vector<Point> { { 0.0f, 0.0f }, { 4.0f, 0.0f }, { 0.0f, 4.0f } }, SNOW);
    return built_from(list);
}

TEST(GlInstances, ListsCompareEqualOnlyWhenEveryNumberMatches)
{
    InstanceLists base = two_prim_lists();
    EXPECT_TRUE(instance_lists_equal(base, two_prim_lists()));
    EXPECT_TRUE(instance_lists_equal(new_instance_lists(), new_instance_lists()));

    InstanceLists moved = two_prim_lists();
    // The next float after 1 is the smallest possible move, which shows that the comparison has no
    // tolerance.
    moved.instances[0].a.x = std::nextafter(moved.instances[0].a.x, 10.0f);
    EXPECT_FALSE(instance_lists_equal(base, moved));

    InstanceLists erased = two_prim_lists();
    erased.instances[1].m.w = 1;
    EXPECT_FALSE(instance_lists_equal(base, erased));

    InstanceLists plane = two_prim_lists();
    // The instances still match here, so the planes have to be compared as well.
    plane.edge_planes[2].c += 1.0f;
    EXPECT_FALSE(instance_lists_equal(base, plane));

    InstanceLists longer = two_prim_lists();
    // Checked in both orders, because the shorter list is a prefix of the longer one and a loop
    // over the shorter alone would call them equal.
    longer.instances.push_back(longer.instances[0]);
    EXPECT_FALSE(instance_lists_equal(base, longer));
    EXPECT_FALSE(instance_lists_equal(longer, base));

    // A NaN never equals itself, so a NaN-marked list forces a redraw.
    InstanceLists marked = two_prim_lists();
    marked.instances[0].c.w = std::numeric_limits<float>::quiet_NaN();
    // Comparing the object with itself also rules out a shortcut that accepts equal addresses or
    // equal bytes.
    EXPECT_FALSE(instance_lists_equal(marked, marked));

    // Numbers compare as numbers: 0 and -0 are equal.
    InstanceLists zero = two_prim_lists();
    InstanceLists negative_zero = two_prim_lists();
    zero.instances[0].b.w = 0.0f;
    negative_zero.instances[0].b.w = -0.0f;
    // The two zeros differ in their sign bit, so a comparison of raw bytes would fail here and
    // redraw an unchanged picture.
    EXPECT_TRUE(instance_lists_equal(zero, negative_zero));
}

}
}
