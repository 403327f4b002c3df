// The icon and the disk-image backdrop, built as draw lists and rasterised
// on the CPU; the icon's tile is filled and cut out pixel by pixel.

#include "render/icon_art.h"

#include "render/cpu_raster.h"
#include "render/draw_list.h"
#include "render/pictures.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr Color SNOW_LIGHT { 1.0f, 236, 243, 252 };
constexpr Color SNOW_SHADE { 1.0f, 222, 232, 248 };

// The tile: a square inset by a tenth of the icon on each side, its corners
// rounded with a radius of 0.18 of the icon.
struct Tile {
    float low;
    float high;
    float radius;
};

Tile tile_of(float size) { return { 0.1f * size, 0.9f * size, 0.18f * size }; }

// How much of the pixel around (x, y) the tile covers, from the signed
// distance of that point to the tile's outline: an edge blends over one
// pixel whatever its slope, so the corners are as smooth as the sides.
float tile_cover(const Tile& tile, float x, float y)
{
    const float inner_low = tile.low + tile.radius;
    const float inner_high = tile.high - tile.radius;
    const float dx = std::max({ inner_low - x, x - inner_high, 0.0f });
    const float dy = std::max({ inner_low - y, y - inner_high, 0.0f });
    float distance = 0.0f;
    if (dx > 0.0f || dy > 0.0f)
        distance = std::hypot(dx, dy) - tile.radius;
    else
        distance = -std::min({ x - tile.low, tile.high - x, y - tile.low, tile.high - y });
    return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

// The night blue at a height: lighter from the tile's top to its bottom,
// one colour per row with no steps between rows.
uint32_t night_blue_at(const Tile& tile, float y)
{
    const float k = std::clamp((y - tile.low) / (tile.high - tile.low), 0.0f, 1.0f);
    auto level = [](float value) { return static_cast<uint32_t>(std::lround(std::clamp(value, 0.0f, 255.0f))); };
    return 0xFF000000u | level(22.0f + 30.0f * k) << 16 | level(48.0f + 60.0f * k) << 8 | level(96.0f + 90.0f * k);
}

std::vector<uint32_t> rasterise(const DrawList& list, uint32_t width, uint32_t height, std::vector<uint32_t> pixels)
{
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), static_cast<int32_t>(width),
        static_cast<int32_t>(height), 0, 0);
    return pixels;
}

}

float icon_snowflake_stroke(uint32_t size)
{
    return std::max(static_cast<float>(size) / 26.0f, 1.2f);
}

std::vector<uint32_t> draw_app_icon(uint32_t size)
{
    const float t = static_cast<float>(size);
    const float margin = 0.1f * t;
    const float radius = 0.18f * t;
    const size_t pixel_count = size_t { size } * size;

    const Tile tile = tile_of(t);

    // The blue fills the whole picture; snow and the snowflake go over it,
    // and the tile's outline then cuts everything out in one pass.
    std::vector<uint32_t> pixels(pixel_count);
    for (uint32_t y = 0; y < size; ++y)
        std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(size_t { y } * size), size,
            night_blue_at(tile, static_cast<float>(y) + 0.5f));

    DrawList picture = new_draw_list();
    if (margin > 0.05f && 0.3f * t > 0.05f)
        picture.prims.push_back(make_ellipse(0.38f * t, 0.88f * t, 0.3f * t, 0.1f * t, SNOW_LIGHT));
    if (0.26f * t > 0.05f && 0.08f * t > 0.05f)
        picture.prims.push_back(make_ellipse(0.68f * t, 0.89f * t, 0.26f * t, 0.08f * t, SNOW_SHADE));
    float snow_left = margin + 0.6f * radius;
    float snow_right = t - margin - 0.6f * radius;
    if (snow_right > snow_left)
        picture.prims.push_back(make_box(snow_left, 0.86f * t, snow_right, t - margin, SNOW_LIGHT));
    draw_snowflake_glyph(picture, 0.48f * t, 0.3f * t, icon_snowflake_stroke(size), WHITE);
    pixels = rasterise(picture, size, size, std::move(pixels));

    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            uint32_t& pixel = pixels[size_t { y } * size + x];
            const float cover = tile_cover(tile, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
            if (cover >= 1.0f)
                continue;
            const auto coverage = static_cast<uint32_t>(std::lround(255.0f * cover));
            uint32_t clipped = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t value = (pixel >> shift) & 0xFF;
                clipped |= ((value * coverage + 127) / 255) << shift;
            }
            pixel = clipped;
        }
    return pixels;
}

std::vector<uint32_t> draw_dmg_backdrop(uint32_t scale)
{
    const uint32_t width = DMG_BACKGROUND_WIDTH * scale;
    const uint32_t height = DMG_BACKGROUND_HEIGHT * scale;
    const float s = static_cast<float>(scale);
    std::vector<uint32_t> pixels = draw_backdrop(width, height, BackdropPalette::Light, BackdropHills::Painted);

    DrawList chevrons = new_draw_list();
    const float stroke = 3.0f * s;
    for (float left : { 264.0f, 282.0f }) {
        chevrons.prims.push_back(make_capsule(left * s, 190.0f * s, (left + 12.0f) * s, 205.0f * s, stroke, WHITE));
        chevrons.prims.push_back(make_capsule((left + 12.0f) * s, 205.0f * s, left * s, 220.0f * s, stroke, WHITE));
    }
    return rasterise(chevrons, width, height, std::move(pixels));
}

}
