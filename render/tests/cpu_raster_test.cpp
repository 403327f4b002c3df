/*
 * Draws small lists of primitives into a plain pixel buffer and checks the pixels and the raster's
 * own records. Canvas ties a buffer to one raster, because the raster remembers the rectangles of
 * its last frame and clears them on the next draw; tests that draw twice depend on that. Pixels
 * are read in buffer coordinates, while primitives and recorded rectangles use screen coordinates
 * that include the origin. Exact colours are pinned where the arithmetic is fixed, and shapes with
 * soft edges are compared by area, by symmetry or with an equivalent shape.
 */
#include "render/cpu_raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace tovrin {
namespace {

// A buffer with its own raster, as a screen surface has.
struct Canvas {
    int32_t width;
    int32_t height;
    int32_t origin_x { 0 };
    int32_t origin_y { 0 };
    // Sized from width and height, which must stay declared above it, as members are initialised
    // in order of declaration. It starts transparent, so what is drawn can be measured directly.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    // Kept from draw to draw: its last_rects tell the next frame what to clear.
    CpuRaster raster = new_cpu_raster();

    void draw(const DrawList& list)
    {
        rasterize_draw_list(raster, list, pixels.data(), pixels.size(), width, height, origin_x, origin_y);
    }
    // x and y count from the buffer's corner, not from the origin, and must lie inside the buffer.
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    // Adds up alpha as a fraction of a pixel. For opaque shapes that do not overlap on an empty
    // canvas this is the covered area in pixels.
    double alpha_sum() const
    {
        double sum = 0;
        for (uint32_t pixel : pixels)
            sum += (pixel >> 24) / 255.0;
        return sum;
    }
};

DrawList list_of(std::initializer_list<Prim> prims)
{
    DrawList list = new_draw_list();
    for (const Prim& prim : prims)
        list.push(prim);
    return list;
}

TEST(CpuRasterRamps, PackedEntriesArePinned)
{
    CpuRaster raster = new_cpu_raster();
    // Entries are premultiplied, so no colour channel exceeds its alpha: 0x420B101C holds 0x0B,
    // 0x10 and 0x1C under an alpha of 0x42.
    EXPECT_EQ(raster.ramps[0][0], 0xFFEFF4FBu);
    EXPECT_EQ(raster.ramps[0][63], 0xFFCED8ECu);
    EXPECT_EQ(raster.ramps[1][0], 0xFCFCFCFCu);
    EXPECT_EQ(raster.ramps[1][63], 0x01010101u);
    for (uint32_t entry : raster.ramps[2])
        EXPECT_EQ(entry, 0xFF8C9BB6u);
    EXPECT_EQ(raster.ramps[3][0], 0xFB293D6Cu);
    EXPECT_EQ(raster.ramps[3][31], 0x420B101Cu);
    EXPECT_EQ(raster.ramps[3][63], 0u);
    // A new raster has nothing recorded, so its first frame has nothing to clear.
    EXPECT_EQ(raster.dirty, 0u);
    EXPECT_TRUE(raster.last_rects.empty());
}

TEST(CpuRasterPacking, AlphaIsRoundedAndChannelsPremultiplied)
{
    struct Case {
        Color color;
        uint32_t packed;
    };
    // Alpha times 255 plus 0.5 is truncated: 0.0019 gives 0.98 and so 0, 0.002 gives 1.01 and so
    // 1. Alpha outside 0 to 1 is clamped, so 7.0 keeps the colour 10, 20, 30 unscaled, and NaN
    // counts as transparent.
    const Case cases[] = {
        { Color { 1.0f, 255, 128, 0 }, 0xFFFF8000 },
        { Color { 0.5f, 255, 255, 255 }, 0x80808080 }, // a8 = trunc(128.0)
        { Color { 0.5f, 100, 0, 1 }, 0x80320001 }, // (100 x 128 + 127) / 255 = 50, (1 x 128 + 127) / 255 = 1
        { Color { 0.0019f, 255, 255, 255 }, 0x00000000 },
        { Color { 0.002f, 255, 255, 255 }, 0x01010101 },
        { Color { 7.0f, 10, 20, 30 }, 0xFF0A141E },
        { Color { -1.0f, 10, 20, 30 }, 0x00000000 },
        { Color { std::numeric_limits<float>::quiet_NaN(), 10, 20, 30 }, 0x00000000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pack_color(c.color), c.packed) << c.color.alpha;
}

TEST(CpuRaster, EmptyListOnFreshRasterLeavesBufferAlone)
{
    Canvas canvas { 8, 8 };
    // An arbitrary pattern rather than 0, so that a needless clear would be seen.
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0x12345678u);
    canvas.draw(new_draw_list());
    EXPECT_EQ(canvas.raster.dirty, 0u);
    for (uint32_t pixel : canvas.pixels)
        EXPECT_EQ(pixel, 0x12345678u);
}

TEST(CpuRaster, ABufferSmallerThanTheScreenIsNeverWritten)
{
    DrawList list = list_of({ make_box(0.0f, 0.0f, 8.0f, 8.0f, Color { 1.0f, 255, 255, 255 }) });
    CpuRaster raster = new_cpu_raster();
    // One pixel short of the 64 that 8 x 8 needs. The whole draw is refused, not just the missing
    // pixel, and dirty stays 0.
    std::vector<uint32_t> short_buffer(63, 0x12345678u);
    rasterize_draw_list(raster, list, short_buffer.data(), short_buffer.size(), 8, 8, 0, 0);
    EXPECT_EQ(raster.dirty, 0u);
    for (uint32_t pixel : short_buffer)
        EXPECT_EQ(pixel, 0x12345678u);
    rasterize_draw_list(raster, list, nullptr, 0, 8, 8, 0, 0);
    EXPECT_EQ(raster.dirty, 0u);
}

TEST(CpuRaster, EmptyListAfterAFrameClearsExactlyWhatWasDrawn)
{
    // With the origin at (100, 200) the box from (102, 203) to (110, 210) lands on buffer columns
    // 2 to 9 and rows 3 to 9.
    Canvas canvas { 64, 48, 100, 200 };
    canvas.draw(list_of({ make_box(102, 203, 110, 210, WHITE), make_box(140, 230, 150, 240, WHITE) }));
    ASSERT_EQ(canvas.raster.last_rects.size(), 2u);
    // Something the raster did not draw must survive the clearing.
    canvas.pixels[0] = 0xFF00FF00u;
    canvas.draw(new_draw_list());
    // An empty list still counts as a change here, because clearing the last frame altered the
    // buffer. The dirty box is in screen coordinates and spans both cleared boxes.
    EXPECT_EQ(canvas.raster.dirty, 1u);
    EXPECT_EQ(canvas.raster.dirty_box, (Rect { 102, 203, 150, 240 }));
    EXPECT_EQ(canvas.at(0, 0), 0xFF00FF00u);
    for (int32_t y = 0; y < canvas.height; ++y) {
        for (int32_t x = 0; x < canvas.width; ++x) {
            if (x != 0 || y != 0) {
                ASSERT_EQ(canvas.at(x, y), 0u) << x << "," << y;
            }
        }
    }
    // The frame before recorded no rectangles, so this one finds nothing to clear and leaves dirty
    // at 0.
    canvas.draw(new_draw_list());
    EXPECT_EQ(canvas.raster.dirty, 0u) << "nothing left to clear";
}

TEST(CpuRaster, NeighbouringRectanglesMerge)
{
    Canvas canvas { 100, 100 };
    // Boxes that share an edge join without adding a pixel. In the second frame a gap of 20
    // columns keeps them apart, though the dirty box still spans both.
    canvas.draw(list_of({ make_box(0, 0, 10, 10, WHITE), make_box(10, 0, 20, 10, WHITE) }));
    EXPECT_EQ(canvas.raster.last_rects, (std::vector<Rect> { Rect { 0, 0, 20, 10 } }));
    canvas.draw(list_of({ make_box(0, 0, 10, 10, WHITE), make_box(30, 0, 40, 10, WHITE) }));
    EXPECT_EQ(canvas.raster.last_rects, (std::vector<Rect> { Rect { 0, 0, 10, 10 }, Rect { 30, 0, 40, 10 } }));
    EXPECT_EQ(canvas.raster.dirty_box, (Rect { 0, 0, 40, 10 }));
}

TEST(CpuRaster, PrimitivesOutsideTheBufferChangeAndRecordNothing)
{
    Canvas canvas { 20, 20, 50, 50 };
    // The canvas covers 50 to 69 on both axes. The shapes end before 50 (the box at 49, the disc
    // at 35, the capsule near 41.5) or start past the far edge (the ellipse at 96).
    canvas.draw(list_of({
        make_box(0, 0, 49, 49, WHITE),
        make_sprite(SpriteShape::Disc, 30, 60, 5, 0, WHITE),
        make_ellipse(100, 60, 4, 4, WHITE),
        make_capsule(60, 0, 65, 40, 3, WHITE),
    }));
    EXPECT_EQ(canvas.raster.dirty, 0u);
    EXPECT_TRUE(canvas.raster.last_rects.empty());
    EXPECT_EQ(canvas.alpha_sum(), 0.0);
}

TEST(CpuRaster, BlendRule)
{
    Canvas canvas { 4, 1 };
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0xFFFFFFFFu);
    // A colour of its own, so that a transparent box that wrote anything would be noticed.
    canvas.pixels[3] = 0xFF204060u;
    canvas.draw(list_of({
        make_box(0, 0, 1, 1, Color { 1.0f, 10, 20, 30 }), // opaque, full coverage: overwrite
        make_box(1, 0, 2, 1, Color { 0.5f, 0, 0, 0 }), // half black over white
        make_box(2.25f, 0, 3, 1, WHITE), // three quarters of the pixel
        make_box(3, 0, 4, 1, Color { 0.0f, 255, 0, 0 }), // transparent: untouched
    }));
    EXPECT_EQ(canvas.at(0, 0), 0xFF0A141Eu);
    EXPECT_EQ(canvas.at(1, 0) >> 24, 255u) << "alpha 0.5 over opaque white stays opaque";
    // Alpha 0.5 packs to 128 and leaves 127 of the white. Colour channels get 0 + 127 = 0x7F, and
    // alpha gets 128 + 127 = 255.
    EXPECT_EQ(canvas.at(1, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(canvas.at(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.at(3, 0), 0xFF204060u);

    Canvas empty { 1, 1 };
    // On an empty pixel the scaled source is the whole result: 255 x 192 / 256 = 191, which is
    // 0xBF in each channel.
    empty.draw(list_of({ make_box(0.25f, 0, 1, 1, WHITE) }));
    EXPECT_EQ(empty.at(0, 0), 0xBFBFBFBFu) << "coverage 0.75 (k = 192) scales both lanes";
}

TEST(CpuRaster, AreasOfRoundShapesMatchGeometry)
{
    constexpr double PI = std::numbers::pi;
    struct Case {
        const char* name;
        Prim prim;
        double area;
        // A fraction of the area, not a number of pixels. The small disc is allowed 5 percent, as
        // its rim is a larger share of it.
        double tolerance;
    };
    // Centres and edges sit off the pixel grid, so partial coverage counts. The shapes must fit in
    // the 80 x 80 canvas, or clipping would reduce the sum. The capsule is a 60 x 8 bar plus two
    // half discs of radius 4, which adds 16 pi.
    const Case cases[] = {
        { "disc", make_sprite(SpriteShape::Disc, 40.3f, 40.6f, 20, 0, WHITE), PI * 400, 0.01 },
        { "small disc", make_sprite(SpriteShape::Disc, 40.5f, 40.5f, 3, 0, WHITE), PI * 9, 0.05 },
        { "ellipse", make_ellipse(40.2f, 40.7f, 30, 12, WHITE), PI * 360, 0.01 },
        { "capsule", make_capsule(10, 40, 70, 40, 8, WHITE), 60 * 8 + PI * 16, 0.01 },
        { "box", make_box(10.25f, 20.5f, 30.75f, 50.25f, WHITE), 20.5 * 29.75, 0.002 },
    };
    for (const auto& c : cases) {
        Canvas canvas { 80, 80 };
        canvas.draw(list_of({ c.prim }));
        EXPECT_NEAR(canvas.alpha_sum(), c.area, c.area * c.tolerance) << c.name;
    }
}

TEST(CpuRaster, CapsuleWithEqualEndsIsADisc)
{
    Canvas capsule { 30, 30 };
    // A capsule takes a full width and a disc a radius, so 12 here matches 6 below. The pictures
    // must agree bit for bit.
    capsule.draw(list_of({ make_capsule(15.3f, 14.8f, 15.3f, 14.8f, 12, Color { 1.0f, 200, 100, 50 }) }));
    Canvas disc { 30, 30 };
    disc.draw(list_of({ make_sprite(SpriteShape::Disc, 15.3f, 14.8f, 6, 0, Color { 1.0f, 200, 100, 50 }) }));
    EXPECT_EQ(capsule.pixels, disc.pixels);
}

TEST(CpuRaster, ThinCapsuleIsDrawnAtAlphaTimesWidth)
{
    Canvas thin { 30, 30 };
    // Below one pixel the width turns into alpha: width 0.5 at full alpha must equal width 1 at
    // alpha 0.5.
    thin.draw(list_of({ make_capsule(3, 4, 25, 20, 0.5f, WHITE) }));
    Canvas half { 30, 30 };
    half.draw(list_of({ make_capsule(3, 4, 25, 20, 1.0f, with_alpha(WHITE, 0.5f)) }));
    EXPECT_EQ(thin.pixels, half.pixels);
    // Without this, two empty canvases would pass the comparison.
    EXPECT_GT(thin.alpha_sum(), 0.0);
}

TEST(CpuRasterPolygon, WindingDoesNotMatter)
{
    std::array<Point, 5> outline { Point { 5.3f, 2.1f }, Point { 30.7f, 6.2f }, Point { 34.1f, 25.9f }, Point { 15.5f, 33.3f }, Point { 3.2f, 20.4f } };
    std::array<Point, 5> reversed;
    // The same corners in the opposite order, so the signed area changes sign while the picture
    // must not.
    std::reverse_copy(outline.begin(), outline.end(), reversed.begin());
    Canvas forward { 40, 40 };
    DrawList a = new_draw_list();
    a.push_polygon(outline, Color { 0.8f, 30, 60, 90 });
    forward.draw(a);
    Canvas backward { 40, 40 };
    DrawList b = new_draw_list();
    b.push_polygon(reversed, Color { 0.8f, 30, 60, 90 });
    backward.draw(b);
    EXPECT_EQ(forward.pixels, backward.pixels);
    // Shoelace area of the outline.
    double area = 0;
    // The index wraps to join the last corner to the first. The sum is twice the signed area,
    // hence the halving below; dividing the alpha sum by 0.8 takes out the colour's own alpha.
    for (size_t i = 0; i < outline.size(); ++i) {
        const Point& p = outline[i];
        const Point& q = outline[(i + 1) % outline.size()];
        area += double { p.x } * q.y - double { q.x } * p.y;
    }
    EXPECT_NEAR(forward.alpha_sum() / 0.8, std::fabs(area) / 2, std::fabs(area) * 0.01);
}

TEST(CpuRasterPolygon, NearlyZeroAreaDrawsAndRecordsNothing)
{
    Canvas canvas { 20, 20 };
    DrawList list = new_draw_list();
    // The points span a box inside the canvas but enclose no area, so no rectangle may be recorded
    // for them. The empty outline below must be skipped as well.
    std::array<Point, 3> collinear { Point { 1, 1 }, Point { 5, 5 }, Point { 10, 10 } };
    list.push_polygon(collinear, WHITE);
    list.push_polygon(std::span<const Point> {}, WHITE);
    canvas.draw(list);
    EXPECT_EQ(canvas.raster.dirty, 0u);
    EXPECT_EQ(canvas.alpha_sum(), 0.0);
}

TEST(CpuRasterPolygon, OnlyTheFirstSixteenPointsFormTheOutline)
{
    // A square traced by 16 points, then 4 more far to the right.
    std::vector<Point> points;
    // Each side stops one step short of its corner, which the next side supplies: 2, 4, 6, 8 and
    // then (10, 2). Four sides of four points close the square from 2 to 10.
    for (int i = 0; i < 4; ++i)
        points.push_back({ 2.0f + 2.0f * static_cast<float>(i), 2.0f });
    for (int i = 0; i < 4; ++i)
        points.push_back({ 10.0f, 2.0f + 2.0f * static_cast<float>(i) });
    for (int i = 0; i < 4; ++i)
        points.push_back({ 10.0f - 2.0f * static_cast<float>(i), 10.0f });
    for (int i = 0; i < 4; ++i)
        points.push_back({ 2.0f, 10.0f - 2.0f * static_cast<float>(i) });
    // Further down the left edge: they widen the box but not the outline.
    for (int i = 0; i < 4; ++i)
        points.push_back({ 2.0f, 30.0f + static_cast<float>(i) });
    ASSERT_EQ(points.size(), 20u);
    Canvas canvas { 50, 40 };
    DrawList list = new_draw_list();
    // All 20 points span 2 to 10 across and 2 to 33 down. With a pixel of margin on each side the
    // recorded box is { 1, 1, 11, 34 }.
    list.push_polygon(points, WHITE);
    canvas.draw(list);
    EXPECT_NEAR(canvas.alpha_sum(), 64.0, 0.5) << "the 8 x 8 square";
    EXPECT_EQ(canvas.at(2, 20), 0u);
    // The recorded box comes from all 20 points.
    EXPECT_EQ(canvas.raster.last_rects, (std::vector<Rect> { Rect { 1, 1, 11, 34 } }));
}

TEST(CpuRasterPolygon, ErasingClearsCoveredPixelsAndScalesEdges)
{
    Canvas canvas { 20, 10 };
    DrawList list = new_draw_list();
    // Primitives are applied in list order, so the box must come before the polygon that cuts into
    // it. Its opaque colour reads back as 0xFFC86428.
    list.push(make_box(0, 0, 20, 10, Color { 1.0f, 200, 100, 40 }));
    std::array<Point, 4> cut { Point { 5, 0 }, Point { 10.25f, 0 }, Point { 10.25f, 10 }, Point { 5, 10 } };
    list.push_erase_polygon(cut);
    canvas.draw(list);
    EXPECT_EQ(canvas.at(4, 5), 0xFFC86428u);
    EXPECT_EQ(canvas.at(5, 5), 0u);
    EXPECT_EQ(canvas.at(9, 5), 0u);
    // Pixel 10 is a quarter covered: every channel keeps 192/256.
    uint32_t expected = ((0xFFu * 192 >> 8) << 24) | ((200u * 192 >> 8) << 16) | ((100u * 192 >> 8) << 8) | (40u * 192 >> 8);
    // Worked out, the channels are 191, 150, 75 and 30, or 0xBF964B1E. Alpha is scaled with the
    // colours, which keeps the pixel premultiplied.
    EXPECT_EQ(canvas.at(10, 5), expected);
    EXPECT_EQ(canvas.at(11, 5), 0xFFC86428u);
}

TEST(CpuRasterBand, GradientFromTopToBottom)
{
    Canvas canvas { 4, 70 };
    // Rows 2 to 65 are 64 rows, one for each ramp entry, so row y shows entry y - 2: row 34 shows
    // entry 32. The end row 66 is exclusive.
    canvas.draw(list_of({ make_band(PaletteRamp::Body, 1, 0.2f, 2, 66, 1) }));
    CpuRaster reference = new_cpu_raster();
    EXPECT_EQ(canvas.at(1, 2), reference.ramps[0][0]);
    EXPECT_EQ(canvas.at(1, 65), reference.ramps[0][63]);
    EXPECT_EQ(canvas.at(1, 34), reference.ramps[0][32]);
    EXPECT_EQ(canvas.at(0, 30), 0u);
    EXPECT_EQ(canvas.at(2, 30), 0u) << "width 0.2 is drawn one pixel wide";
    EXPECT_EQ(canvas.at(1, 1), 0u);
    EXPECT_EQ(canvas.at(1, 66), 0u);
}

TEST(CpuRasterBand, UpsideDownBandDrawsNothingButIsClearedNextTime)
{
    Canvas canvas { 10, 10 };
    // The top, 5.6, lies below the bottom, 5.2. Rounded outwards they become rows 5 to 6, so a box
    // is recorded and dirty is set although no pixel is written.
    canvas.draw(list_of({ make_band(PaletteRamp::Edge, 2, 3, 5.6f, 5.2f, 1) }));
    EXPECT_EQ(canvas.alpha_sum(), 0.0);
    EXPECT_EQ(canvas.raster.dirty, 1u);
    EXPECT_EQ(canvas.raster.last_rects, (std::vector<Rect> { Rect { 2, 5, 5, 6 } }));
}

TEST(CpuRasterColumns, PartialRowsAndInvalidColumns)
{
    Canvas canvas { 10, 20 };
    DrawList list = new_draw_list();
    // Column i of the run lands on buffer column 3 + i, because the start 3.9 is rounded down. A
    // skipped column still takes its place, so the fourth one is at x = 6.
    std::array<Column, 4> run {
        Column { 2.5f, 8.0f, 1.0f },
        Column { 0.0f, 19.0f, 0.004f }, // too faint: not drawn, does not widen the box
        Column { 9.0f, 9.0f, 1.0f }, // empty
        Column { 4.0f, 6.0f, 0.5f },
    };
    list.push_column_run(PaletteRamp::Edge, 3.9f, run);
    canvas.draw(list);
    // Rows come from the two valid columns, 2.5 to 8 and 4 to 6, rounded outwards to 2 and 8. The
    // right edge 8 takes in the unrounded end, 3.9 + 4 = 7.9.
    EXPECT_EQ(canvas.raster.last_rects, (std::vector<Rect> { Rect { 3, 2, 8, 8 } }));
    // Coverage of one half scales each channel by 128 / 256 and rounds down: 255 becomes 127 and
    // 0x9B (155) becomes 77, or 0x4D.
    EXPECT_EQ(canvas.at(3, 2), 0x7F464D5Bu) << "half of row 2 covered";
    EXPECT_EQ(canvas.at(3, 3), 0xFF8C9BB6u);
    EXPECT_EQ(canvas.at(3, 7), 0xFF8C9BB6u);
    EXPECT_EQ(canvas.at(3, 8), 0u);
    EXPECT_EQ(canvas.at(4, 10), 0u);
    EXPECT_EQ(canvas.at(6, 4) >> 24, 127u);
    EXPECT_EQ(canvas.at(6, 6), 0u);

    Canvas none { 10, 20 };
    DrawList invisible = new_draw_list();
    // One column is too faint and the other ends above its start. With no valid column there is no
    // box either, so dirty stays 0.
    std::array<Column, 2> faint { Column { 1, 5, 0.004f }, Column { 5, 1, 1 } };
    invisible.push_column_run(PaletteRamp::Body, 1, faint);
    none.draw(invisible);
    EXPECT_EQ(none.raster.dirty, 0u);
}

TEST(CpuRasterSprites, TransparentTableSpriteRecordsItsBoxOnly)
{
    Canvas canvas { 30, 30 };
    // Radius 6 around 15 spans 9 to 21, and a pixel of margin makes 8 to 22. Both sprites give the
    // same box, which is recorded once, even at alpha 0.
    canvas.draw(list_of({ make_sprite(SpriteShape::Glow, 15, 15, 6, 0, with_alpha(WHITE, 0.0f)),
        make_sprite(SpriteShape::SoftDot, 15, 15, 6, 0, with_alpha(WHITE, 0.0f)) }));
    EXPECT_EQ(canvas.alpha_sum(), 0.0);
    EXPECT_EQ(canvas.raster.last_rects, (std::vector<Rect> { Rect { 8, 8, 22, 22 } }));
}

TEST(CpuRasterSprites, SoftSpritesFollowTheirTables)
{
    Canvas canvas { 40, 40 };
    // Coverage is looked up by squared distance over squared radius, taken at pixel centres. Pixel
    // (20, 29) gives (0.25 + 90.25) / 100 = 0.905, near the rim, while (20, 30) gives 1.105 and
    // lies outside.
    canvas.draw(list_of({ make_sprite(SpriteShape::SoftDot, 20, 20, 10, 0, WHITE) }));
    EXPECT_EQ(canvas.at(19, 19), 0xFFFFFFFFu) << "opaque core";
    EXPECT_LT(canvas.at(20, 29) >> 24, 8u) << "fades towards the rim";
    EXPECT_EQ(canvas.at(20, 30), 0u) << "nothing beyond the radius";
    EXPECT_GT(canvas.at(20, 26) >> 24, 0u);
    EXPECT_LT(canvas.at(20, 26) >> 24, 255u);
    // A faint glow is trimmed to where a8 x coverage still counts.
    Canvas faint { 40, 40 };
    faint.draw(list_of({ make_sprite(SpriteShape::Glow, 20, 20, 15, 0, with_alpha(WHITE, 0.05f)) }));
    EXPECT_GT(faint.at(20, 20) >> 24, 0u);
    // The pixel centre is 13.5 below the sprite's, still inside the radius of 15, but alpha 0.05
    // packs to 13 and the small coverage there leaves nothing to draw.
    EXPECT_EQ(faint.at(20, 33), 0u);
}

TEST(CpuRasterSprites, CrystalTurnsWithItsAngle)
{
    // Turning a six-armed crystal by 60 degrees gives (almost) the same picture.
    Canvas plain { 60, 60 };
    plain.draw(list_of({ make_sprite(SpriteShape::Crystal, 30, 30, 20, 0.3f, WHITE) }));
    Canvas turned { 60, 60 };
    turned.draw(list_of({ make_sprite(SpriteShape::Crystal, 30, 30, 20, 0.3f + std::numbers::pi_v<float> / 3.0f, WHITE) }));
    Canvas off { 60, 60 };
    // Half the angle between two arms puts the arms where the gaps were, which gives the largest
    // mismatch to compare against.
    off.draw(list_of({ make_sprite(SpriteShape::Crystal, 30, 30, 20, 0.3f + std::numbers::pi_v<float> / 6.0f, WHITE) }));
    double same = 0;
    double different = 0;
    for (size_t i = 0; i < plain.pixels.size(); ++i) {
        // The alphas are cast to int before subtracting, as an unsigned difference would wrap. The
        // limit is relative because resampling at another angle shifts edge pixels slightly.
        same += std::abs(static_cast<int>(plain.pixels[i] >> 24) - static_cast<int>(turned.pixels[i] >> 24));
        different += std::abs(static_cast<int>(plain.pixels[i] >> 24) - static_cast<int>(off.pixels[i] >> 24));
    }
    // Makes sure that the crystal was drawn at all before its differences are judged.
    EXPECT_GT(plain.alpha_sum(), 50.0);
    EXPECT_LT(same, different * 0.2);
}

TEST(CpuRaster, DegenerateAndExtremePrimsAreHarmless)
{
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Prim prim;
    };
    const Case nothing[] = {
        { "band with y0 == y1", make_band(PaletteRamp::Body, 2, 5, 7, 7, 1) },
        { "band with y0 == y1 on a pixel edge", make_band(PaletteRamp::Body, 2, 5, 7.5f, 7.5f, 1) },
        { "ellipse of radius 0", make_ellipse(10, 10, 0, 0, WHITE) },
        { "ellipse of zero height", make_ellipse(10, 10, 5, 0, WHITE) },
        { "glow of radius 0", make_sprite(SpriteShape::Glow, 10, 10, 0, 0, WHITE) },
        { "soft dot of radius 0", make_sprite(SpriteShape::SoftDot, 10, 10, 0, 0, WHITE) },
        { "crystal of radius 0", make_sprite(SpriteShape::Crystal, 10, 10, 0, 0, WHITE) },
        { "sparkle of radius 0", make_sprite(SpriteShape::Sparkle, 10.5f, 10.5f, 0, 0, WHITE) },
        { "NaN sprite", make_sprite(SpriteShape::Disc, NaN, NaN, NaN, NaN, WHITE) },
        { "NaN radius", make_sprite(SpriteShape::Sparkle, 10, 10, NaN, 0, WHITE) },
        { "NaN ellipse", make_ellipse(NaN, 10, 3, 3, WHITE) },
        { "NaN capsule", make_capsule(NaN, NaN, 5, 5, 2, WHITE) },
        { "NaN box", make_box(NaN, NaN, NaN, NaN, WHITE) },
        { "box far away", make_box(1e30f, 1e30f, 2e30f, 2e30f, WHITE) },
        { "sprite far away", make_sprite(SpriteShape::Glow, -1e30f, 1e30f, 3, 0, WHITE) },
        { "inverted box", make_box(15, 15, 5, 5, WHITE) },
    };
    for (const auto& c : nothing) {
        // The canvas spans x -3 to 16 and y 2 to 21, so shapes centred on (10, 10) would be
        // visible; they stay blank because they are degenerate, not because they are clipped.
        Canvas canvas { 20, 20, -3, 2 };
        canvas.draw(list_of({ c.prim }));
        EXPECT_EQ(canvas.alpha_sum(), 0.0) << c.name;
    }
    // A disc of radius 0 keeps to the pixels around its centre.
    Canvas dot { 20, 20 };
    dot.draw(list_of({ make_sprite(SpriteShape::Disc, 10, 10, 0, 0, WHITE) }));
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            // The centre (10, 10) is a corner shared by four pixels, columns and rows 9 and 10.
            // Those may take some coverage, so they are left out of the check.
            if (x < 9 || x > 10 || y < 9 || y > 10) {
                EXPECT_EQ(dot.at(x, y), 0u);
            }
        }
    }
    // Huge shapes covering the buffer fill exactly the buffer.
    const Prim huge[] = {
        make_box(-1e30f, -1e30f, 1e30f, 1e30f, WHITE),
        make_box(-INF, -INF, INF, INF, WHITE),
        make_ellipse(10, 10, 1e30f, 1e30f, WHITE),
        make_sprite(SpriteShape::Disc, 0, 0, 1e9f, 0, WHITE),
        make_capsule(-1e6f, 5, 1e6f, 5, 1e5f, WHITE),
        make_band(PaletteRamp::Edge, -1e30f, 2e30f, -1e30f, 1e30f, 1),
    };
    for (const auto& prim : huge) {
        Canvas canvas { 20, 20, -3, 2 };
        canvas.draw(list_of({ prim }));
        // Coordinates such as 1e30 do not fit an int32_t, and converting them unclamped is
        // undefined in C++. The recorded box must be the canvas itself in screen coordinates.
        EXPECT_EQ(canvas.raster.last_rects, (std::vector<Rect> { Rect { -3, 2, 17, 22 } }));
        // 20 x 20 pixels at full alpha. The band can be held to this as well, because its ramp is
        // opaque from end to end.
        EXPECT_NEAR(canvas.alpha_sum(), 400.0, 1e-9) << static_cast<int>(prim.kind);
    }
}

TEST(CpuRaster, OriginsAtTheEndsOfTheIntegerRange)
{
    // A right edge is exclusive and cannot pass INT32_MAX, so 5 of the 10 columns can be drawn: 5
    // x 10 rows = 50 pixels.
    Canvas canvas { 10, 10, INT32_MAX - 5, INT32_MIN + 5 };
    canvas.draw(list_of({ make_box(-1e30f, -1e30f, 1e30f, 1e30f, WHITE) }));
    EXPECT_NEAR(canvas.alpha_sum(), 50.0, 1e-9) << "the columns beyond the largest x stay empty";
    // Clearing works from the recorded rectangles, so it has to handle the same extreme origins
    // without overflow.
    canvas.draw(new_draw_list());
    EXPECT_EQ(canvas.alpha_sum(), 0.0);
}

}
}
