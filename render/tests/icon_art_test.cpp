#include "render/icon_art.h"

#include "render/pictures.h"
#include "render/png_encoder.h"
#include "render/tests/png_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace tovrin {
namespace {

struct Rgba {
    uint32_t a, r, g, b;
};

Rgba pixel_at(const std::vector<uint32_t>& pixels, uint32_t width, float x, float y)
{
    uint32_t p = pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
    return { p >> 24, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF };
}

TEST(AppIcon, TheTableHoldsTenImagesOfTheirNamedSizes)
{
    std::set<std::string_view> names;
    for (const IconImage& image : ICONSET_IMAGES) {
        names.insert(image.name);
        std::string_view base = image.name.substr(0, image.name.find('@'));
        uint32_t nominal = static_cast<uint32_t>(std::stoul(std::string(base.substr(base.rfind('x') + 1))));
        EXPECT_EQ(image.pixels, image.name.ends_with("@2x") ? 2 * nominal : nominal) << image.name;
    }
    EXPECT_EQ(names.size(), 10u);
}

TEST(AppIcon, TileSnowAndFlakeSitWhereTheyShouldAndCornersAreClipped)
{
    EXPECT_FLOAT_EQ(icon_snowflake_stroke(16), 1.2f);
    EXPECT_NEAR(icon_snowflake_stroke(1024), 39.4f, 0.05f);

    for (uint32_t size : { 16u, 128u, 1024u }) {
        const float t = static_cast<float>(size);
        std::vector<uint32_t> icon = draw_app_icon(size);
        ASSERT_EQ(icon.size(), size_t { size } * size);
        SCOPED_TRACE(size);
        // Outside the tile: nothing.
        EXPECT_EQ(pixel_at(icon, size, 0, 0).a, 0u);
        EXPECT_EQ(pixel_at(icon, size, t - 1, t - 1).a, 0u);
        // The snowflake's centre is white.
        Rgba centre = pixel_at(icon, size, 0.48f * t, 0.48f * t);
        EXPECT_GE(centre.a, 245u);
        EXPECT_GE(centre.r, centre.a - 5);
        if (size < 128)
            continue;
        // Night blue at the top, lighter lower down, darker than snow.
        Rgba top = pixel_at(icon, size, 0.5f * t, 0.12f * t);
        Rgba lower = pixel_at(icon, size, 0.2f * t, 0.7f * t);
        EXPECT_EQ(top.a, 255u);
        EXPECT_NEAR(top.b, 96.0, 4.0);
        EXPECT_GT(lower.b, top.b + 40);
        // Snow in front at the bottom.
        Rgba snow = pixel_at(icon, size, 0.5f * t, 0.88f * t);
        EXPECT_EQ(snow.a, 255u);
        EXPECT_GE(snow.r, 220u);
        // The left snow ellipse reaches past the tile (to 0.08 t); the rounded
        // corner's mask trims it.
        EXPECT_EQ(pixel_at(icon, size, 0.09f * t, 0.88f * t).a, 0u);
        // Just inside the square but outside the rounded corner: clipped too.
        EXPECT_EQ(pixel_at(icon, size, 0.11f * t, 0.11f * t).a, 0u);
        EXPECT_EQ(pixel_at(icon, size, 0.89f * t, 0.89f * t).a, 0u);
    }
}

// The share of pixel (x, y) that lies inside the tile (a square of side 0.8 t
// inset by 0.1 t, corners rounded with radius 0.18 t), counted on a 16 x 16
// grid of sample points.
double tile_share(uint32_t size, uint32_t x, uint32_t y)
{
    const double t = size;
    const double low = 0.1 * t;
    const double high = 0.9 * t;
    const double radius = 0.18 * t;
    int inside = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const double px = x + (i + 0.5) / 16.0;
            const double py = y + (j + 0.5) / 16.0;
            if (px < low || px > high || py < low || py > high)
                continue;
            const double cx = std::clamp(px, low + radius, high - radius);
            const double cy = std::clamp(py, low + radius, high - radius);
            if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius)
                ++inside;
        }
    return inside / 256.0;
}

// Sizes from the smallest the theme asks for to the largest of the set, with
// odd ones between.
constexpr uint32_t ICON_SIZES[] = { 16, 17, 22, 24, 31, 32, 48, 64, 100, 128, 200, 256, 333, 512, 777, 1024 };

TEST(AppIcon, TheTilesEdgeAndCornersAreSmoothAtEverySize)
{
    for (uint32_t size : ICON_SIZES) {
        SCOPED_TRACE(size);
        std::vector<uint32_t> icon = draw_app_icon(size);
        ASSERT_EQ(icon.size(), size_t { size } * size);
        // Every pixel's opacity is the share of it that the rounded tile
        // covers: no stair steps along the corners, no gaps or fringes.
        int worst = 0;
        uint32_t worst_x = 0;
        uint32_t worst_y = 0;
        int partial = 0;
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x) {
                const int expected = static_cast<int>(std::lround(255.0 * tile_share(size, x, y)));
                const int alpha = static_cast<int>(icon[size_t { y } * size + x] >> 24);
                if (std::abs(alpha - expected) > worst) {
                    worst = std::abs(alpha - expected);
                    worst_x = x;
                    worst_y = y;
                }
                partial += alpha > 0 && alpha < 255;
            }
        EXPECT_LE(worst, 40) << "opacity off by " << worst << " at " << worst_x << "," << worst_y;
        // The rounded corners blend into the background over pixels of partial cover.
        EXPECT_GE(partial, static_cast<int>(size)) << "too few edge pixels of partial cover";
        const std::string file = testing::test_output_dir() + "/app_icon_" + std::to_string(size) + ".png";
        EXPECT_TRUE(write_png_file(file, icon, size, size).ok()) << file;
    }
}

TEST(AppIcon, TheNightBlueBackgroundHasNoSeams)
{
    for (uint32_t size : ICON_SIZES) {
        SCOPED_TRACE(size);
        const float t = static_cast<float>(size);
        std::vector<uint32_t> icon = draw_app_icon(size);
        // Down a column right of the snowflake, from below the upper corner to
        // above the snow: opaque, and each row a little lighter than the one
        // above, as the gradient over the tile's height goes (at most one
        // step of 90 levels of blue over 0.8 t rows, plus one for rounding).
        const uint32_t x = static_cast<uint32_t>(0.84f * t);
        const uint32_t top = static_cast<uint32_t>(std::ceil(0.2f * t));
        const uint32_t bottom = static_cast<uint32_t>(0.75f * t);
        const int most_step = static_cast<int>(std::ceil(90.0f / (0.8f * t))) + 1;
        for (uint32_t y = top; y <= bottom; ++y) {
            Rgba here = pixel_at(icon, size, static_cast<float>(x), static_cast<float>(y));
            ASSERT_EQ(here.a, 255u) << "row " << y;
            if (y == top)
                continue;
            Rgba above = pixel_at(icon, size, static_cast<float>(x), static_cast<float>(y - 1));
            for (auto [now, before] : { std::pair { here.r, above.r }, { here.g, above.g }, { here.b, above.b } }) {
                const int step = static_cast<int>(now) - static_cast<int>(before);
                ASSERT_GE(step, 0) << "row " << y << " darker than the row above";
                ASSERT_LE(step, most_step) << "row " << y << " jumps from the row above";
            }
        }
    }
}

TEST(AppIcon, PremultipliedChannelsNeverExceedAlpha)
{
    std::vector<uint32_t> icon = draw_app_icon(64);
    for (uint32_t p : icon) {
        uint32_t alpha = p >> 24;
        ASSERT_LE((p >> 16) & 0xFF, alpha);
        ASSERT_LE((p >> 8) & 0xFF, alpha);
        ASSERT_LE(p & 0xFF, alpha);
    }
}

TEST(DmgBackdrop, ChevronsScaleWithTheBackground)
{
    for (uint32_t scale : { 1u, 2u }) {
        const float s = static_cast<float>(scale);
        const uint32_t width = DMG_BACKGROUND_WIDTH * scale;
        std::vector<uint32_t> picture = draw_dmg_backdrop(scale);
        ASSERT_EQ(picture.size(), size_t { width } * DMG_BACKGROUND_HEIGHT * scale);
        std::vector<uint32_t> backdrop = draw_backdrop(width, DMG_BACKGROUND_HEIGHT * scale, BackdropPalette::Light, BackdropHills::Painted);
        SCOPED_TRACE(scale);
        // On each stroke's middle: white. Between the chevrons and far away: the backdrop.
        for (auto [x, y] : { std::pair { 270.0f, 197.5f }, { 270.0f, 212.5f }, { 288.0f, 197.5f }, { 288.0f, 212.5f } }) {
            Rgba on_stroke = pixel_at(picture, width, x * s, y * s);
            EXPECT_EQ(on_stroke.r + on_stroke.g + on_stroke.b, 3u * 255u) << x << "," << y;
        }
        for (auto [x, y] : { std::pair { 279.0f, 190.0f }, { 100.0f, 300.0f }, { 264.0f, 205.0f } }) {
            size_t index = static_cast<size_t>(y * s) * width + static_cast<size_t>(x * s);
            EXPECT_EQ(picture[index], backdrop[index]) << x << "," << y;
        }
    }
}

}
}
