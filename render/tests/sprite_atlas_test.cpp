/*
 * Reads the shared sprite atlas and the coverage tables and compares them with known columns,
 * colours and limits. build_sprite_atlas hands out one object, which the tests read without
 * changing, so they can run in any order. Shape cells hold premultiplied white and the ramp
 * stripes to their right hold colours, so two helpers tell the areas apart by position. The last
 * test writes an enlarged picture for a person to look at.
 */
#include "render/png_encoder.h"
#include "render/sprite_atlas.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tovrin {
namespace {

// Each shape repeats the same cell columns in a band of its own, and the right and bottom edges
// are exclusive: the 96-pixel cell at column 99 covers 99 to 194.
bool inside_shape_cell(int column, int row)
{
    for (int shape = 0; shape < SPRITE_SHAPE_COUNT; ++shape) {
        int top = atlas_shape_top_row(static_cast<SpriteShape>(shape));
        for (int cell = 0; cell < ATLAS_CELL_COUNT; ++cell) {
            int size = ATLAS_CELL_SIZES[static_cast<size_t>(cell)];
            int left = ATLAS_CELL_COLUMNS[static_cast<size_t>(cell)];
            if (column >= left && column < left + size && row >= top && row < top + size)
                return true;
        }
    }
    return false;
}

bool inside_ramp_stripe(int column, int row)
{
    // Rows 1 to 64 hold a ramp's 64 entries; row 0 is left clear above them.
    if (row < 1 || row > 64)
        return false;
    return std::any_of(ATLAS_RAMP_COLUMNS.begin(), ATLAS_RAMP_COLUMNS.end(),
        [&](int left) { return column >= left && column < left + ATLAS_RAMP_STRIPE_WIDTH; });
}

TEST(SpriteAtlas, LayoutLeavesEverythingOutsideCellsAndStripesTransparent)
{
    const SpriteAtlas& atlas = build_sprite_atlas();
    ASSERT_EQ(atlas.width, 222);
    ASSERT_EQ(atlas.height, 492);
    ASSERT_EQ(atlas.pixels.size(), 222u * 492u);
    EXPECT_EQ(atlas.at(0, 0), 0u);
    // The cells end at column 194 and the last band at row 490.
    EXPECT_EQ(ATLAS_CELL_COLUMNS.back() + ATLAS_CELL_SIZES.back() - 1, 194);
    EXPECT_EQ(atlas_shape_top_row(SpriteShape::Glow) + ATLAS_SHAPE_BAND_ROWS - 1, 490);
    int outside_nonzero = 0;
    for (int row = 0; row < atlas.height; ++row)
        for (int column = 0; column < atlas.width; ++column)
            if (!inside_shape_cell(column, row) && !inside_ramp_stripe(column, row) && atlas.at(column, row) != 0)
                ++outside_nonzero;
    EXPECT_EQ(outside_nonzero, 0);
    // These are the gaps around the four-column stripes at 197, 203, 209 and 215, written out as
    // literals so that they don't move along with the layout constants.
    for (int column : { 195, 196, 201, 202, 207, 208, 213, 214, 219, 220, 221 })
        for (int row = 0; row < atlas.height; ++row)
            ASSERT_EQ(atlas.at(column, row), 0u) << column << "," << row;
}

TEST(SpriteAtlas, PixelsArePremultipliedWhite)
{
    const SpriteAtlas& atlas = build_sprite_atlas();
    for (int row = 0; row < atlas.height; ++row) {
        for (int column = 0; column < 195; ++column) {
            uint32_t pixel = atlas.at(column, row);
            uint32_t alpha = pixel >> 24;
            // Multiplying by 0x01010101 copies alpha into all four bytes, 0x80 giving 0x80808080,
            // without carries because alpha fits in a byte. Columns from 195 on are left out since
            // the ramps carry colours.
            ASSERT_EQ(pixel, alpha * 0x01010101u) << column << "," << row;
        }
    }
}

TEST(SpriteAtlas, DiscCellIsOpaqueInTheMiddleAndEmptyInTheCorners)
{
    const SpriteAtlas& atlas = build_sprite_atlas();
    int top = atlas_shape_top_row(SpriteShape::Disc);
    int left = 99;
    // The middle of a 96-pixel cell falls between pixels 47 and 48, so four pixels share it.
    for (int dy : { 47, 48 })
        for (int dx : { 47, 48 })
            EXPECT_EQ(atlas.at(left + dx, top + dy), 0xFFFFFFFFu);
    for (int dy : { 0, 95 })
        for (int dx : { 0, 95 })
            EXPECT_EQ(atlas.at(left + dx, top + dy), 0u);
}

TEST(SpriteAtlas, ShapesHaveTheirSymmetries)
{
    const SpriteAtlas& atlas = build_sprite_atlas();
    // Every shape is mirror-symmetric about both axes of its cell, and the
    // sparkle and disc also about the diagonal.
    for (int shape = 0; shape < SPRITE_SHAPE_COUNT; ++shape) {
        int top = atlas_shape_top_row(static_cast<SpriteShape>(shape));
        int n = 96;
        int left = 99;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                int a = static_cast<int>(atlas.at(left + x, top + y) >> 24);
                // x = 0 is paired with 95, and one step of alpha is allowed between the two sides.
                int mirrored = static_cast<int>(atlas.at(left + n - 1 - x, top + y) >> 24);
                ASSERT_NEAR(a, mirrored, 1) << "shape " << shape << " at " << x << "," << y;
                int flipped = static_cast<int>(atlas.at(left + x, top + n - 1 - y) >> 24);
                ASSERT_NEAR(a, flipped, 1) << "shape " << shape << " at " << x << "," << y;
            }
        }
    }
    // The crystal's arms: along the x axis at 0.5 of the radius is on an arm;
    // 30 degrees off the arm at the same distance is between arms.
    int top = atlas_shape_top_row(SpriteShape::Crystal);
    // Takes a position from -1 to 1 about the cell's centre. (0.5, 0) is pixel (71, 48) of the
    // cell; the point between arms, (0.433, 0.25), has the same distance of 0.5 at 30 degrees and
    // lands on (68, 59).
    auto crystal = [&](float x, float y) {
        int column = 99 + static_cast<int>(48.0f + x * 47.0f);
        int row = top + static_cast<int>(48.0f + y * 47.0f);
        return atlas.at(column, row) >> 24;
    };
    EXPECT_EQ(crystal(0.5f, 0.0f), 255u);
    EXPECT_EQ(crystal(0.5f * 0.8660254f, 0.25f), 0u);
    EXPECT_EQ(crystal(0.0f, 0.0f), 255u) << "core";
}

TEST(SpriteAtlas, RampColumnsRoundTheirChannels)
{
    const SpriteAtlas& atlas = build_sprite_atlas();
    // Body row 1: alpha 255, (240, 245, 252); the CPU ramps truncate to 239.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(atlas.at(197 + i, 1), 0xFFF0F5FCu);
    EXPECT_EQ(atlas.at(215, 64), 0u) << "last Shadow row is transparent";
    EXPECT_EQ(atlas.at(209, 30), 0xFF8C9BB6u) << "Edge is one colour";
    // Highlight is premultiplied white: all four channels equal, fading down.
    uint32_t previous = 256;
    for (int k = 0; k < 64; ++k) {
        uint32_t pixel = atlas.at(203, 1 + k);
        uint32_t alpha = pixel >> 24;
        EXPECT_EQ(pixel, alpha * 0x01010101u);
        EXPECT_LE(alpha, previous);
        previous = alpha;
    }
    EXPECT_EQ(atlas.at(203, 1) >> 24, 252u); // 255 x 0.996875 x 0.9921875 + 0.5, truncated
}

TEST(SpriteCoverageLuts, EndsAndShape)
{
    const SpriteCoverageLuts& luts = build_sprite_coverage_luts();
    EXPECT_EQ(luts.soft_dot[0], 256u);
    EXPECT_EQ(luts.soft_dot[255], 0u);
    EXPECT_EQ(luts.soft_dot[256], 0u);
    EXPECT_EQ(luts.glow[0], 253u);
    EXPECT_EQ(luts.glow[256], 0u);
    // Opaque out to 0.3 of the radius: q = 0.09 is entry 22.
    EXPECT_EQ(luts.soft_dot[22], 256u);
    // The index follows the squared distance, 0.3 x 0.3 = 0.09. Entry 23 lies at the edge and is
    // left unchecked; by entry 24 the fade must have begun.
    EXPECT_LT(luts.soft_dot[24], 256u);
    for (size_t i = 1; i < COVERAGE_TABLE_SIZE; ++i) {
        EXPECT_LE(luts.soft_dot[i], luts.soft_dot[i - 1]) << i;
        EXPECT_LE(luts.glow[i], luts.glow[i - 1]) << i;
    }
}

TEST(SpriteAtlas, CellChoiceByRadius)
{
    struct Case {
        float radius;
        int size;
        int column;
    };
    // The cases fit a largest radius of (size / 2 - 1) / 0.9 for a cell: 2 / 0.9 = 2.22 for 6, 5 /
    // 0.9 = 5.56 for 12, 11 / 0.9 = 12.22 for 24 and 23 / 0.9 = 25.56 for 48. The first two limits
    // are tested exactly and still take the smaller cell; a huge radius ends at 96.
    const Case cases[] = {
        { 0.0f, 6, 1 }, { 2.0f / 0.9f, 6, 1 }, { 2.3f, 12, 9 }, { 5.0f / 0.9f, 12, 9 }, { 5.6f, 24, 23 },
        { 12.2f, 24, 23 }, { 12.3f, 48, 49 }, { 25.5f, 48, 49 }, { 25.6f, 96, 99 }, { 1e30f, 96, 99 },
    };
    for (const auto& c : cases) {
        AtlasCell cell = choose_atlas_cell(c.radius);
        EXPECT_EQ(cell.size, c.size) << c.radius;
        EXPECT_EQ(cell.column, c.column) << c.radius;
    }
}

TEST(SpriteAtlas, BuiltOnceForAllThreads)
{
    const SpriteAtlas* seen[4] {};
    std::vector<std::thread> threads;
    // Each thread writes a slot of its own and is joined before the slots are read, so no lock is
    // needed.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &build_sprite_atlas(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* atlas : seen)
        EXPECT_EQ(atlas, &build_sprite_atlas());
}

TEST(SpriteAtlas, WrittenAsPngForLooking)
{
    const SpriteAtlas& atlas = build_sprite_atlas();
    // Scaled up 3 times over a dark backdrop so that the white shapes show.
    const uint32_t scale = 3;
    const uint32_t width = static_cast<uint32_t>(atlas.width) * scale;
    const uint32_t height = static_cast<uint32_t>(atlas.height) * scale;
    std::vector<uint32_t> pixels(size_t { width } * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t source = atlas.at(static_cast<int>(x / scale), static_cast<int>(y / scale));
            uint32_t inverse = 255 - (source >> 24);
            // The atlas is premultiplied, so its colour is added as it is and just the backdrop is
            // weighted: alpha 128 keeps 48 x 127 / 255 = 23 of the grey, giving 151.
            uint32_t backdrop = 0x30 * inverse / 255;
            uint32_t b = std::min(255u, (source & 0xFF) + backdrop);
            uint32_t g = std::min(255u, ((source >> 8) & 0xFF) + backdrop);
            uint32_t r = std::min(255u, ((source >> 16) & 0xFF) + backdrop);
            pixels[size_t { y } * width + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    auto result = write_png_file(testing::test_output_dir() + "/sprite_atlas.png", pixels, width, height);
    EXPECT_TRUE(result.ok()) << result.error;
}

}
}
