// The icon and the disk-image backdrop, built as draw lists and rasterised
// on the CPU.

#include "render/icon_art.h"

#include "render/cpu_raster.h"
#include "render/draw_list.h"
#include "render/pictures.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr int TILE_STRIPS = 48;
constexpr Color SNOW_LIGHT { 1.0f, 236, 243, 252 };
constexpr Color SNOW_SHADE { 1.0f, 222, 232, 248 };

uint8_t channel(float value)
{
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

// The rounded tile as 48 horizontal strips, each in `color_of(strip)`.
template<typename ColorOf>
void add_tile_strips(DrawList& list, float size, ColorOf color_of)
{
    const float margin = 0.1f * size;
    const float radius = 0.18f * size;
    const float inner = size - 2.0f * margin;
    for (int strip = 0; strip < TILE_STRIPS; ++strip) {
        float y0 = margin + static_cast<float>(strip) * inner / TILE_STRIPS;
        float y1 = margin + static_cast<float>(strip + 1) * inner / TILE_STRIPS;
        float middle = (y0 + y1) / 2.0f;
        float depth = 0.0f;
        if (middle < margin + radius)
            depth = margin + radius - middle;
        else if (middle > size - margin - radius)
            depth = middle - (size - margin - radius);
        float half_chord = std::sqrt(std::max(radius * radius - depth * depth, 0.0f));
        float x0 = margin + radius - half_chord;
        float x1 = size - margin - radius + half_chord;
        if (x1 > x0)
            list.prims.push_back(make_box(x0, y0, x1, y1 + 0.5f, color_of(strip)));
    }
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

    DrawList picture = new_draw_list();
    add_tile_strips(picture, t, [](int strip) {
        float k = static_cast<float>(strip) / TILE_STRIPS;
        return Color { 1.0f, channel(22.0f + 30.0f * k), channel(48.0f + 60.0f * k), channel(96.0f + 90.0f * k) };
    });
    if (margin > 0.05f && 0.3f * t > 0.05f)
        picture.prims.push_back(make_ellipse(0.38f * t, 0.88f * t, 0.3f * t, 0.1f * t, SNOW_LIGHT));
    if (0.26f * t > 0.05f && 0.08f * t > 0.05f)
        picture.prims.push_back(make_ellipse(0.68f * t, 0.89f * t, 0.26f * t, 0.08f * t, SNOW_SHADE));
    float snow_left = margin + 0.6f * radius;
    float snow_right = t - margin - 0.6f * radius;
    if (snow_right > snow_left)
        picture.prims.push_back(make_box(snow_left, 0.86f * t, snow_right, t - margin, SNOW_LIGHT));
    draw_snowflake_glyph(picture, 0.48f * t, 0.3f * t, icon_snowflake_stroke(size), WHITE);
    std::vector<uint32_t> pixels = rasterise(picture, size, size, std::vector<uint32_t>(pixel_count, 0));

    // The tile's own shape as a mask trims the snow reaching past its
    // rounded corners and keeps the edge smooth.
    DrawList mask_list = new_draw_list();
    add_tile_strips(mask_list, t, [](int) { return WHITE; });
    std::vector<uint32_t> mask = rasterise(mask_list, size, size, std::vector<uint32_t>(pixel_count, 0));
    for (size_t i = 0; i < pixel_count; ++i) {
        uint32_t coverage = mask[i] >> 24;
        uint32_t clipped = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            uint32_t value = (pixels[i] >> shift) & 0xFF;
            clipped |= ((value * coverage + 127) / 255) << shift;
        }
        pixels[i] = clipped;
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
