// The test card: every kind of prim, every sprite shape and every ramp on one
// picture, drawn by the CPU rasteriser, written as a PNG under the build
// folder and compared with the reference picture kept beside this test.
// Set TOVRIN_UPDATE_REFERENCES=1 to rewrite the reference after a deliberate change.

#include "render/cpu_raster.h"
#include "render/pictures.h"
#include "render/png_encoder.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tovrin {
namespace {

constexpr int32_t CARD_WIDTH = 320;
constexpr int32_t CARD_HEIGHT = 200;
// The card is drawn as a screen at this desktop position would draw it;
// positions below are given relative to it, so they are buffer pixels.
constexpr int32_t CARD_ORIGIN_X = 1000;
constexpr int32_t CARD_ORIGIN_Y = -50;

constexpr Color NAVY { 1.0f, 22, 38, 72 };
constexpr Color CARD_RED { 1.0f, 214, 48, 56 };
constexpr Color CARD_GREEN { 0.8f, 36, 150, 88 };
constexpr Color CARD_GOLD { 0.6f, 242, 186, 36 };

DrawList test_card()
{
    const float ox = static_cast<float>(CARD_ORIGIN_X);
    const float oy = static_cast<float>(CARD_ORIGIN_Y);
    DrawList list = new_draw_list();
    // Background, with a box of fractional edges.
    list.push(make_box(ox, oy, ox + 320, oy + 200, NAVY));
    list.push(make_box(ox + 250.25f, oy + 8.5f, ox + 312.75f, oy + 40.5f, with_alpha(WHITE, 0.5f)));
    // The five sprite shapes in a row, two sizes each.
    for (int shape = 0; shape < SPRITE_SHAPE_COUNT; ++shape) {
        float x = ox + 24.0f + 44.0f * static_cast<float>(shape);
        list.push(make_sprite(static_cast<SpriteShape>(shape), x, oy + 24.0f, 18.0f, 0.3f, WHITE));
        list.push(make_sprite(static_cast<SpriteShape>(shape), x + 0.5f, oy + 56.0f, 6.0f, 0.0f, with_alpha(WHITE, 0.8f)));
    }
    // The four ramps as bands and as columns.
    for (int ramp = 0; ramp < PALETTE_RAMP_COUNT; ++ramp) {
        float x = ox + 12.0f + 28.0f * static_cast<float>(ramp);
        list.push(make_band(static_cast<PaletteRamp>(ramp), x, 20.0f, oy + 76.0f, oy + 140.0f, 1.0f));
        std::array<Column, 20> run;
        for (size_t i = 0; i < run.size(); ++i) {
            float height = 20.0f + 10.0f * std::sin(static_cast<float>(i) * 0.35f);
            run[i] = Column { oy + 190.0f - height, oy + 190.5f, 1.0f };
        }
        list.push_column_run(static_cast<PaletteRamp>(ramp), x, run);
    }
    // A convex polygon, with a cut-out erased through it and the backdrop.
    std::array<Point, 6> hexagon;
    for (size_t i = 0; i < hexagon.size(); ++i) {
        float angle = static_cast<float>(i) * std::numbers::pi_v<float> / 3.0f;
        hexagon[i] = { ox + 170.0f + 34.0f * std::cos(angle), oy + 115.0f + 34.0f * std::sin(angle) };
    }
    list.push_polygon(hexagon, CARD_RED);
    const std::array<Point, 4> cut { Point { ox + 160.3f, oy + 70.0f }, Point { ox + 176.6f, oy + 70.0f },
        Point { ox + 176.6f, oy + 160.0f }, Point { ox + 160.3f, oy + 160.0f } };
    list.push_erase_polygon(cut);
    // Capsules: thick, thin (drawn at alpha times width) and a dot.
    list.push(make_capsule(ox + 222.0f, oy + 70.0f, ox + 300.0f, oy + 110.0f, 9.0f, CARD_GOLD));
    list.push(make_capsule(ox + 222.0f, oy + 120.0f, ox + 300.0f, oy + 100.0f, 0.5f, WHITE));
    list.push(make_capsule(ox + 230.0f, oy + 150.0f, ox + 230.0f, oy + 150.0f, 12.0f, CARD_GREEN));
    // Ellipses overlapping one another.
    list.push(make_ellipse(ox + 270.0f, oy + 160.0f, 36.0f, 18.0f, CARD_GREEN));
    list.push(make_ellipse(ox + 285.0f, oy + 150.0f, 10.0f, 24.0f, with_alpha(WHITE, 0.7f)));
    // The snowflake glyph.
    draw_snowflake_glyph(list, 0.0f, 14.0f, 2.0f, WHITE);
    for (auto& prim : std::span(list.prims).last(30)) {
        prim.capsule.x0 += ox + 140.0f;
        prim.capsule.x1 += ox + 140.0f;
        prim.capsule.y0 += oy + 170.0f;
        prim.capsule.y1 += oy + 170.0f;
    }
    return list;
}

std::vector<uint32_t> draw_card()
{
    DrawList list = test_card();
    std::vector<uint32_t> pixels(static_cast<size_t>(CARD_WIDTH) * CARD_HEIGHT, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), CARD_WIDTH, CARD_HEIGHT, CARD_ORIGIN_X, CARD_ORIGIN_Y);
    return pixels;
}

uint32_t at(const std::vector<uint32_t>& pixels, int32_t x, int32_t y)
{
    return pixels[static_cast<size_t>(y) * CARD_WIDTH + static_cast<size_t>(x)];
}

TEST(TestCard, UsesEveryKindOfPrim)
{
    DrawList list = test_card();
    std::array<bool, 8> seen {};
    for (const Prim& prim : list.prims)
        seen[static_cast<size_t>(prim.kind)] = true;
    for (size_t kind = 0; kind < seen.size(); ++kind)
        EXPECT_TRUE(seen[kind]) << "kind " << kind;
}

TEST(TestCard, PixelsThatFollowFromTheRules)
{
    auto pixels = draw_card();
    CpuRaster ramps = new_cpu_raster();
    uint32_t navy = pack_color(NAVY);
    EXPECT_EQ(at(pixels, 318, 60), navy) << "opaque background";
    // Half-white box over navy, inside and on its quarter-covered left edge.
    uint32_t half_white = 0x80808080u;
    auto over = [](uint32_t source, uint32_t dest) {
        uint32_t inverse = 256 - (source >> 24);
        return source + ((((dest >> 8) & 0x00FF00FF) * inverse) & 0xFF00FF00) + ((((dest & 0x00FF00FF) * inverse) >> 8) & 0x00FF00FF);
    };
    EXPECT_EQ(at(pixels, 280, 20), over(half_white, navy));
    // The Body band: entry 0 at its top row, entry 63 at its bottom row, opaque.
    EXPECT_EQ(at(pixels, 20, 76), ramps.ramps[0][0]);
    EXPECT_EQ(at(pixels, 20, 139), ramps.ramps[0][63]);
    // The middle of the hexagon is cut out down to transparent pixels, beside it red.
    EXPECT_EQ(at(pixels, 168, 115), 0u);
    EXPECT_EQ(at(pixels, 150, 115), pack_color(CARD_RED));
    // The Disc sprite's centre is white.
    EXPECT_EQ(at(pixels, 24, 24), 0xFFFFFFFFu);
}

std::string reference_path()
{
    return std::string(TOVRIN_RENDER_TEST_DATA) + "/test_card.png";
}

TEST(TestCard, MatchesTheReferencePicture)
{
    auto pixels = draw_card();
    std::string written = testing::test_output_dir() + "/test_card.png";
    auto result = write_png_file(written, pixels, CARD_WIDTH, CARD_HEIGHT);
    ASSERT_TRUE(result.ok()) << result.error;

    const char* update = std::getenv("TOVRIN_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(write_png_file(reference_path(), pixels, CARD_WIDTH, CARD_HEIGHT).ok());
        GTEST_SKIP() << "reference rewritten";
    }
    auto reference = testing::decode_png(testing::read_file_bytes(reference_path()));
    ASSERT_TRUE(reference.has_value()) << "no reference at " << reference_path();
    auto drawn = testing::decode_png(testing::read_file_bytes(written));
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(reference->width, static_cast<uint32_t>(CARD_WIDTH));
    ASSERT_EQ(reference->height, static_cast<uint32_t>(CARD_HEIGHT));
    size_t differing = 0;
    for (size_t i = 0; i < drawn->rgba.size(); i += 4) {
        if (!std::equal(drawn->rgba.begin() + static_cast<std::ptrdiff_t>(i), drawn->rgba.begin() + static_cast<std::ptrdiff_t>(i + 4),
                reference->rgba.begin() + static_cast<std::ptrdiff_t>(i)))
            ++differing;
    }
    EXPECT_EQ(differing, 0u) << "pixels differ from " << reference_path() << "; see " << written;
}

}
}
