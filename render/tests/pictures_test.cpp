/*
 * Checks the painted backdrop and the snowflake glyph, mostly by reading single pixels. Pictures
 * are row-by-row vectors of 32-bit words with alpha in the top byte, then red, green and blue,
 * multiplied by alpha. The backdrop comes straight from draw_backdrop, whereas the glyph is first
 * pushed as capsules into a DrawList, which is checked as such and then rasterized. Some pictures
 * are also written as PNG files to the test output directory, and one is decoded again.
 */
#include "render/cpu_raster.h"
#include "render/pictures.h"
#include "render/png_encoder.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

// The row is widened to size_t before the multiplication, so the index can't wrap at 32 bits. The
// caller keeps x and y inside the picture.
uint32_t pixel_at(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t x, uint32_t y)
{
    return pixels[size_t { y } * width + x];
}

// Column 280 is the middle of the picture, where no snow falls, so the exact sky colour can be
// expected. The last row shows the ground instead of the end of the gradient.
TEST(Backdrop, LightSkyRowsFollowTheGradient)
{
    auto picture = draw_backdrop(560, 400, BackdropPalette::Light, BackdropHills::Painted);
    ASSERT_EQ(picture.size(), 560u * 400u);
    EXPECT_EQ(pixel_at(picture, 560, 280, 0), 0xFF5FAEF5u) << "(95, 174, 245)";
    // Row 200: e = 200 / 399.
    EXPECT_EQ(pixel_at(picture, 560, 280, 200), 0xFF8FC7FAu) << "(143, 199, 250)";
    EXPECT_EQ(pixel_at(picture, 560, 280, 399), 0xFFFFFFFFu) << "white ground";
    auto dark = draw_backdrop(560, 400, BackdropPalette::Dark, BackdropHills::Painted);
    EXPECT_EQ(pixel_at(dark, 560, 280, 0), 0xFF0B1B33u) << "(11, 27, 51)";
    EXPECT_EQ(pixel_at(dark, 560, 280, 399), 0xFF1E1E1Eu) << "dark ground";
}

TEST(Backdrop, SnowKeepsOutOfTheMiddleBand)
{
    for (uint32_t scale : { 1u, 2u }) {
        uint32_t width = 560 * scale;
        uint32_t height = 400 * scale;
        auto picture = draw_backdrop(width, height, BackdropPalette::Light, BackdropHills::Painted);
        // No flake is centred inside 230..330 (times the scale) and none is
        // wider than 15 px, so the middle of the band shows bare sky above the hills.
        for (uint32_t y = 0; y < 290 * scale; ++y) {
            // The middle column serves as the sky colour of its row, so the test needs no gradient
            // formula of its own.
            uint32_t sky = pixel_at(picture, width, 280 * scale, y);
            for (uint32_t x = 246 * scale; x < 314 * scale; ++x)
                ASSERT_EQ(pixel_at(picture, width, x, y), sky) << x << "," << y;
        }
        // Elsewhere there is snow: some pixels of the upper sky are whiter than their row.
        int whiter = 0;
        for (uint32_t y = 0; y < 250 * scale; ++y) {
            uint32_t sky = pixel_at(picture, width, 280 * scale, y);
            for (uint32_t x = 0; x < width; ++x) {
                // Red is the sky's weakest channel, 95 at the top against 245 for blue, so white
                // snow raises it the most. Both sides are masked alike and need no shift.
                if ((pixel_at(picture, width, x, y) & 0xFF0000) > (sky & 0xFF0000))
                    ++whiter;
            }
        }
        // The threshold grows with the area: 150 pixels at scale 1, 600 at scale 2.
        EXPECT_GT(whiter, 150 * static_cast<int>(scale * scale));
    }
}

TEST(Backdrop, CutOutLeavesTheNearHillsTransparent)
{
    auto picture = draw_backdrop(1120, 360, BackdropPalette::Dark, BackdropHills::CutOut);
    ASSERT_EQ(picture.size(), 1120u * 360u);
    // The bottom 3 %: rows from 0.97 x 360 = 349.2 on (row 349 partly).
    for (uint32_t y = 350; y < 360; ++y)
        for (uint32_t x = 0; x < 1120; ++x)
            ASSERT_EQ(pixel_at(picture, 1120, x, y), 0u) << x << "," << y;
    // Row 340 lies above the fully cut bottom strip, so here the outline of the hill itself must
    // have removed the picture.
    EXPECT_EQ(pixel_at(picture, 1120, 280, 340), 0u) << "under the left near hill";
    EXPECT_EQ(pixel_at(picture, 1120, 560, 5) >> 24, 255u) << "sky stays opaque";
}

TEST(Backdrop, DegenerateSizes)
{
    EXPECT_TRUE(draw_backdrop(0, 0, BackdropPalette::Light, BackdropHills::Painted).empty());
    EXPECT_TRUE(draw_backdrop(0, 10, BackdropPalette::Light, BackdropHills::Painted).empty());
    EXPECT_TRUE(draw_backdrop(10, 0, BackdropPalette::Light, BackdropHills::Painted).empty());
    // A single row has the top sky colour (e = 0, not 0 / 0), partly under
    // the far hills and partly cut away by the near ones.
    auto row = draw_backdrop(560, 1, BackdropPalette::Light, BackdropHills::CutOut);
    ASSERT_EQ(row.size(), 560u);
    uint32_t middle = row[280];
    // Colours are stored multiplied by alpha, so each channel is divided by it before the
    // comparison. The check that follows rules out a division by zero and limits how far rounding
    // errors are magnified, to a factor of five.
    double alpha = (middle >> 24) / 255.0;
    ASSERT_GT(alpha, 0.2);
    // The light palette's hills are brighter than the sky in every channel, so any blend of the
    // two lies between them; one level is allowed on either side.
    auto between = [](double value, double sky, double hills) { return value >= sky - 1 && value <= hills + 1; };
    EXPECT_TRUE(between(((middle >> 16) & 0xFF) / alpha, 95, 220)) << std::hex << middle;
    EXPECT_TRUE(between(((middle >> 8) & 0xFF) / alpha, 174, 235)) << std::hex << middle;
    EXPECT_TRUE(between((middle & 0xFF) / alpha, 245, 250)) << std::hex << middle;
}

TEST(Backdrop, WrittenAsPng)
{
    std::string dir = testing::test_output_dir();
    auto light = draw_backdrop(560, 400, BackdropPalette::Light, BackdropHills::Painted);
    EXPECT_TRUE(write_png_file(dir + "/backdrop_light.png", light, 560, 400).ok());
    auto wizard = draw_backdrop(1120, 360, BackdropPalette::Dark, BackdropHills::CutOut);
    EXPECT_TRUE(write_png_file(dir + "/backdrop_dark_cut_out.png", wizard, 1120, 360).ok());
    auto decoded = testing::decode_png(testing::read_file_bytes(dir + "/backdrop_light.png"));
    ASSERT_TRUE(decoded.has_value());
    // Byte 0 is the red of the top left pixel. It must be 95 as in the gradient test; with red and
    // blue swapped it would be 245.
    EXPECT_EQ(decoded->rgba[0 * 4 + 0], 95);
}

// Six arms of five capsules each, the arm itself followed by its four branches, make 30. Arms are
// 60 degrees apart, so the fourth begins at index 3 x 5 = 15 and is turned by 180 degrees. As y
// grows downwards, the first tip is at 18 - 16.2 = 1.8.
TEST(SnowflakeGlyph, ThirtyCapsulesWithTheFirstArmUp)
{
    DrawList list = new_draw_list();
    draw_snowflake_glyph(list, 18, 16.2f, 3.272727f, BLACK);
    ASSERT_EQ(list.prims.size(), 30u);
    for (const Prim& prim : list.prims) {
        ASSERT_EQ(prim.kind, PrimKind::Capsule);
        EXPECT_FLOAT_EQ(prim.capsule.width, 3.272727f);
        EXPECT_EQ(prim.capsule.color, BLACK);
    }
    const CapsuleFields& arm = list.prims[0].capsule;
    EXPECT_FLOAT_EQ(arm.x0, 18);
    EXPECT_FLOAT_EQ(arm.y0, 18);
    EXPECT_NEAR(arm.x1, 18, 1e-5);
    EXPECT_NEAR(arm.y1, 18 - 16.2, 1e-5);
    // The first arm's inner branches start 0.55 of the way out and reach 0.28 of its length.
    const CapsuleFields& branch = list.prims[1].capsule;
    EXPECT_NEAR(branch.y0, 18 - 0.55 * 16.2, 1e-4);
    EXPECT_NEAR(std::hypot(branch.x1 - branch.x0, branch.y1 - branch.y0), 0.28 * 16.2, 1e-4);
    EXPECT_LT(branch.x1, branch.x0) << "the first branch turns left of the arm";
    // The fourth arm points straight down.
    const CapsuleFields& down = list.prims[15].capsule;
    EXPECT_NEAR(down.x1, 18, 1e-4);
    EXPECT_NEAR(down.y1, 18 + 16.2, 1e-4);
}

// A width of 0.05 or an alpha of 0.004 is enough by itself to suppress the glyph. Both limits are
// exclusive: just above them all 30 capsules appear.
TEST(SnowflakeGlyph, InvisibleGlyphsPushNothing)
{
    DrawList list = new_draw_list();
    draw_snowflake_glyph(list, 18, 16, 0.05f, WHITE);
    draw_snowflake_glyph(list, 18, 16, 3, with_alpha(WHITE, 0.004f));
    EXPECT_TRUE(list.prims.empty());
    draw_snowflake_glyph(list, 18, 16, 0.051f, with_alpha(WHITE, 0.0041f));
    EXPECT_EQ(list.prims.size(), 30u);
}

TEST(SnowflakeGlyph, StatusIconIsSymmetric)
{
    DrawList list = new_draw_list();
    draw_snowflake_glyph(list, 18, 16.2f, 3.272727f, BLACK);
    // Starts out transparent, so a corner the glyph doesn't reach must still be 0 at the end.
    std::vector<uint32_t> pixels(36 * 36, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), 36, 36, 0, 0);
    // Mirror-symmetric left to right around x = 18.
    for (uint32_t y = 0; y < 36; ++y)
        for (uint32_t x = 0; x < 18; ++x)
            EXPECT_NEAR(static_cast<int>(pixels[y * 36 + x] >> 24), static_cast<int>(pixels[y * 36 + 35 - x] >> 24), 2) << x << "," << y;
    // This pixel's far corner (19, 19) is 1.41 from the centre, within half the stroke width of
    // 1.64, so it is covered completely.
    EXPECT_EQ(pixels[18 * 36 + 18], 0xFF000000u) << "opaque black centre";
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_TRUE(write_png_file(testing::test_output_dir() + "/snowflake_glyph_36.png", pixels, 36, 36).ok());
}

}
}
