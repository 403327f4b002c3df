#include "render/icon_art.h"

#include "render/pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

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
        // The snowflake's centre is white (at 16 pixels the tile's thin
        // strips leave it a little short of opaque).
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
