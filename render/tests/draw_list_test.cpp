/*
 * Checks how a DrawList stores what is pushed and how culling drops what blocked rectangles hide.
 * Polygons and column runs keep only a start and a count into the list's shared points and
 * columns, so the tests compare those ranges with what was pushed before. Culling is tried first
 * on single prims through test_prim_visible with hand-made arrays, then on whole lists through
 * cull_draw_list, which edits prims and column alphas in place. Many coordinates sit right at an
 * edge, because touching a rectangle counts as visible and only real overlap hides.
 */
#include "render/draw_list.h"

#include <gtest/gtest.h>

#include <array>
#include <type_traits>

namespace tovrin {
namespace {

static_assert(std::is_trivially_copyable_v<Prim>, "renderers copy prims as plain records");

TEST(DrawList, NewListReservesAndClearKeepsStorage)
{
    // The capacities are lower bounds, as a vector may reserve more than it is asked for.
    DrawList list = new_draw_list();
    EXPECT_GE(list.prims.capacity(), 8192u);
    EXPECT_GE(list.points.capacity(), 1024u);
    EXPECT_GE(list.columns.capacity(), 32768u);

    std::array<Point, 3> triangle { Point { 0, 0 }, Point { 4, 0 }, Point { 0, 4 } };
    list.push_polygon(triangle, WHITE);
    // Taken before clear(), so an equal pointer afterwards shows that the buffer was kept and not
    // swapped for a new one.
    const Prim* storage = list.prims.data();
    list.clear();
    EXPECT_TRUE(list.prims.empty());
    EXPECT_TRUE(list.points.empty());
    EXPECT_EQ(list.prims.data(), storage);
}

// Points and columns are counted apart: the second polygon starts at 3, after the first one's
// three points, while the column run starts at 0 although seven points are already stored.
TEST(DrawList, PushPolygonAndColumnRunReferToTheirRanges)
{
    DrawList list = new_draw_list();
    std::array<Point, 3> first { Point { 0, 0 }, Point { 1, 0 }, Point { 0, 1 } };
    std::array<Point, 4> second { Point { 5, 5 }, Point { 6, 5 }, Point { 6, 6 }, Point { 5, 6 } };
    list.push_polygon(first, WHITE);
    list.push_erase_polygon(second);
    std::array<Column, 2> run { Column { 1, 3, 1 }, Column { 2, 3, 0.5f } };
    list.push_column_run(PaletteRamp::Edge, 10.5f, run);

    ASSERT_EQ(list.prims.size(), 3u);
    EXPECT_EQ(list.prims[0].kind, PrimKind::Polygon);
    EXPECT_EQ(list.prims[0].polygon.start, 0u);
    EXPECT_EQ(list.prims[0].polygon.count, 3u);
    EXPECT_EQ(list.prims[1].kind, PrimKind::ErasePolygon);
    EXPECT_EQ(list.prims[1].polygon.start, 3u);
    EXPECT_EQ(list.prims[1].polygon.count, 4u);
    EXPECT_EQ(list.prims[2].kind, PrimKind::ColumnRun);
    EXPECT_EQ(list.prims[2].variant, static_cast<uint8_t>(PaletteRamp::Edge));
    EXPECT_EQ(list.prims[2].column_run.start, 0u);
    EXPECT_EQ(list.prims[2].column_run.count, 2u);
    EXPECT_FLOAT_EQ(list.prims[2].column_run.x0, 10.5f);
}

// One row of the culling table; name is printed when the row fails, and visible is false where the
// prim may be dropped.
struct VisibilityCase {
    const char* name;
    Prim prim;
    bool visible;
};

// Pairs of rows straddle the limit for a kind. Band: 99.5 + 1 = 100.5 crosses x = 100, though its
// real right edge at 99.7 would not; 98.5 + 1 = 99.5 stays clear. Capsule: the margin is 4 / 2 + 1
// = 3, so an end at 97 touches 100 and one at 97.5 overlaps. Ellipse: 211 - 10 - 1 = 200 touches
// the bottom edge, 210.5 - 10 - 1 = 199.5 crosses it. Boxes get no margin.
TEST(DrawListCulling, BoxesOfEachKindAgainstOneRectangle)
{
    // Blocked: x 100..200, y 100..200.
    const std::array<Rect, 1> blocked { Rect { 100, 100, 200, 200 } };
    // A sprite of radius 2 has a margin of 5: centre at 95 touches x = 100.
    const VisibilityCase cases[] = {
        { "sprite touching the left edge", make_sprite(SpriteShape::Disc, 95, 150, 2, 0, WHITE), true },
        { "sprite overlapping by a hair", make_sprite(SpriteShape::Disc, 95.01f, 150, 2, 0, WHITE), false },
        { "transparent sprite inside", make_sprite(SpriteShape::Glow, 150, 150, 2, 0, with_alpha(WHITE, 0)), false },
        { "band of width 0.2 tested one pixel wide", make_band(PaletteRamp::Body, 99.5f, 0.2f, 120, 130, 1), false },
        { "band just left of the rectangle", make_band(PaletteRamp::Body, 98.5f, 0.2f, 120, 130, 1), true },
        { "capsule grown by half its width plus one", make_capsule(90, 150, 97, 150, 4, WHITE), true },
        { "capsule reaching in", make_capsule(90, 150, 97.5f, 150, 4, WHITE), false },
        { "ellipse below", make_ellipse(150, 211, 5, 10, WHITE), true },
        { "ellipse reaching in", make_ellipse(150, 210.5f, 5, 10, WHITE), false },
        { "box touching the bottom", make_box(120, 200, 130, 210, WHITE), true },
        { "box overlapping", make_box(120, 199.5f, 130, 210, WHITE), false },
    };
    // May stay empty, like the points argument, because no prim in the table refers to a range.
    std::vector<Column> columns;
    for (const auto& c : cases)
        EXPECT_EQ(test_prim_visible(blocked, columns, {}, c.prim), c.visible) << c.name;
}

// The three triangles lie end to end in one array, so they start at 0, 3 and 6.
TEST(DrawListCulling, PolygonsAndErasePolygons)
{
    const std::array<Rect, 1> blocked { Rect { 0, 0, 10, 10 } };
    std::vector<Column> columns;
    std::array<Point, 3> inside { Point { 2, 2 }, Point { 8, 2 }, Point { 2, 8 } };
    std::array<Point, 3> near { Point { 11, 2 }, Point { 15, 2 }, Point { 11, 8 } }; // grown box reaches x = 10
    std::array<Point, 3> away { Point { 11.01f, 2 }, Point { 15, 2 }, Point { 11.01f, 8 } };
    std::vector<Point> points;
    points.insert(points.end(), inside.begin(), inside.end());
    points.insert(points.end(), near.begin(), near.end());
    points.insert(points.end(), away.begin(), away.end());

    EXPECT_FALSE(test_prim_visible(blocked, columns, points, make_polygon(0, 3, WHITE)));
    EXPECT_TRUE(test_prim_visible(blocked, columns, points, make_polygon(3, 3, WHITE)));
    EXPECT_TRUE(test_prim_visible(blocked, columns, points, make_polygon(6, 3, WHITE)));
    EXPECT_TRUE(test_prim_visible(blocked, columns, points, make_polygon(0, 0, WHITE))) << "no points: kept";
    // The same range as the first polygon, which is hidden; only the kind differs.
    EXPECT_TRUE(test_prim_visible(blocked, columns, points, make_erase_polygon(0, 3))) << "erasing is always kept";
}

TEST(DrawListCulling, ColumnRunLosesOnlyItsCoveredColumns)
{
    DrawList list = new_draw_list();
    // Columns at x = 8, 9, 10, 11: the last two lie under the rectangle.
    std::array<Column, 4> run { Column { 0, 5, 1 }, Column { 0, 5, 1 }, Column { 0, 5, 1 }, Column { 0, 5, 1 } };
    // The start is rounded down: 8.7 puts the first column at x = 8. Rounding to the nearest would
    // shift the run to 9..12 and hide three columns instead of two.
    list.push_column_run(PaletteRamp::Body, 8.7f, run);
    const std::array<Rect, 1> blocked { Rect { 10, 0, 20, 20 } };
    cull_draw_list(list, blocked);
    ASSERT_EQ(list.prims.size(), 1u);
    EXPECT_EQ(list.columns[0].alpha, 1.0f);
    EXPECT_EQ(list.columns[1].alpha, 1.0f);
    // A hidden column is marked by alpha 0 and stays in the run, since a column's x follows from
    // its index; removing it would move those after it.
    EXPECT_EQ(list.columns[2].alpha, 0.0f);
    EXPECT_EQ(list.columns[3].alpha, 0.0f);
}

// With x0 = 0, columns 0 and 1 lie under the rectangle, column 2 has an alpha too low to show and
// column 3 ends where it starts. The second run has no columns at all. Only the box, far from the
// rectangle, remains.
TEST(DrawListCulling, ColumnRunWithNothingLeftIsDropped)
{
    DrawList list = new_draw_list();
    const std::array<Rect, 1> blocked { Rect { 0, 0, 2, 20 } };
    // Covered, transparent, empty: nothing of it would show.
    std::array<Column, 4> run { Column { 0, 5, 1 }, Column { 0, 5, 1 }, Column { 0, 5, 0.004f }, Column { 5, 5, 1 } };
    list.push_column_run(PaletteRamp::Body, 0, run);
    list.push_column_run(PaletteRamp::Body, 0, std::span<const Column> {});
    list.push(make_box(50, 50, 60, 60, WHITE));
    cull_draw_list(list, blocked);
    ASSERT_EQ(list.prims.size(), 1u);
    EXPECT_EQ(list.prims[0].kind, PrimKind::Box);
    EXPECT_EQ(list.columns.size(), 4u) << "columns keep their length";
}

TEST(DrawListCulling, EmptyBlockedListKeepsEverythingUntouched)
{
    DrawList list = new_draw_list();
    std::array<Column, 1> run { Column { 0, 5, 1 } };
    list.push_column_run(PaletteRamp::Body, 0, run);
    list.push(make_sprite(SpriteShape::Disc, 0, 0, 3, 0, WHITE));
    cull_draw_list(list, {});
    EXPECT_EQ(list.prims.size(), 2u);
    EXPECT_EQ(list.columns[0].alpha, 1.0f);
}

// The red values 1, 2, 3 tag the boxes that must survive. Filling each gap with the last prim
// would leave them as 1, 3, 2, and so change what is painted over what.
TEST(DrawListCulling, KeepsOrderOfSurvivors)
{
    DrawList list = new_draw_list();
    list.push(make_box(0, 0, 1, 1, Color { 1, 1, 0, 0 }));
    list.push(make_box(50, 50, 60, 60, WHITE));
    list.push(make_box(2, 2, 3, 3, Color { 1, 2, 0, 0 }));
    list.push(make_box(55, 55, 56, 56, WHITE));
    list.push(make_box(4, 4, 5, 5, Color { 1, 3, 0, 0 }));
    const std::array<Rect, 1> blocked { Rect { 40, 40, 70, 70 } };
    cull_draw_list(list, blocked);
    ASSERT_EQ(list.prims.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list.prims[static_cast<size_t>(i)].box.color.r, i + 1);
}

}
}
