// The backdrop picture and the snowflake glyph.

#include "render/pictures.h"

#include "base/numbers.h"
#include "render/cpu_raster.h"
#include "render/scene_hash.h"
#include "render/scene_prims.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Pictures are recorded as draw lists of simple shapes and turned into pixels by the CPU
// rasteriser. draw_backdrop puts sky, flakes and far hills in one list and the near hills in
// another, rasterises each on its own transparent canvas, and merges the two pixel by pixel, so
// the near hills can either cover the rest or cut a hole in it. draw_snowflake_glyph only appends
// to the caller's list and leaves rasterising to the caller. Flake positions come from hashing
// fixed keys, so equal arguments give an equal picture.
constexpr float PI = std::numbers::pi_v<float>;

// Channels stand in the order Color takes them after alpha. The light sky ends at 95 + 96 = 191,
// 174 + 51 = 225, 245 + 10 = 255.
struct SkyPalette {
    float top[3];
    float change[3]; // per unit of e, from the top row (0) to the bottom row (1)
    Color far_hills;
    Color near_hills;
};

constexpr SkyPalette LIGHT_PALETTE {
    { 95, 174, 245 }, { 96, 51, 10 }, Color { 1.0f, 220, 235, 250 }, Color { 1.0f, 255, 255, 255 }
};
constexpr SkyPalette DARK_PALETTE {
    { 11, 27, 51 }, { 19, 31, 44 }, Color { 1.0f, 34, 52, 79 }, Color { 1.0f, 30, 30, 30 }
};

// Radii are for a picture 560 pixels wide and scale with its width. `count` is the number of
// tries, as some flakes are dropped.
struct FlakeGroup {
    int count;
    uint64_t key;
    uint64_t radius_key;
    SpriteShape shape;
    float radius_base;
    float radius_spread;
    float alpha;
};

constexpr FlakeGroup FLAKE_GROUPS[] = {
    { 40, 0x9E3779B97F4A7C15ull, 0xCC623AF8783354E7ull, SpriteShape::Disc, 0.5f, 0.5f, 0.9f },
    { 14, 0x3C6EF372FE94F82Aull, 0x6A99B4B1F77DD0FCull, SpriteShape::SoftDot, 1.5f, 1.0f, 0.8f },
    { 4, 0xDAA66D2C7DDF743Full, 0x08D12E6B76C84D11ull, SpriteShape::SoftDot, 9.0f, 5.0f, 0.5f },
};

uint8_t sky_channel(float top, float change, float e)
{
    // Clamping first keeps the narrowing to a byte from wrapping.
    return static_cast<uint8_t>(saturating_cast<uint32_t>(std::clamp(top + e * change, 0.0f, 255.0f)));
}

std::vector<uint32_t> rasterize_picture(const DrawList& list, int32_t width, int32_t height)
{
    // The zero start matters: the merge reads the near hills' alpha as their coverage.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), width, height, 0, 0);
    return pixels;
}

}

std::vector<uint32_t> draw_backdrop(uint64_t width, uint64_t height, BackdropPalette palette, BackdropHills hills)
{
    const SkyPalette& colors = palette == BackdropPalette::Dark ? DARK_PALETTE : LIGHT_PALETTE;
    // Rasters address pixels with 32-bit coordinates.
    int32_t pixel_width = static_cast<int32_t>(std::min<uint64_t>(width, INT32_MAX));
    int32_t pixel_height = static_cast<int32_t>(std::min<uint64_t>(height, INT32_MAX));
    float w = static_cast<float>(pixel_width);
    float h = static_cast<float>(pixel_height);
    // All sizes follow the width: at 1120 pixels k is 2 and the clear band runs from 460 to 660.
    float k = w / 560.0f;
    float clear_left = w / 2.0f - 50.0f * k;
    float clear_right = w / 2.0f + 50.0f * k;

    DrawList back = new_draw_list();
    for (int32_t i = 0; i < pixel_height; ++i) {
        // A single row would otherwise divide zero by zero.
        float e = pixel_height == 1 ? 0.0f : static_cast<float>(i) / (h - 1.0f);
        Color sky { 1.0f, sky_channel(colors.top[0], colors.change[0], e), sky_channel(colors.top[1], colors.change[1], e),
            sky_channel(colors.top[2], colors.change[2], e) };
        back.push(make_box(0.0f, static_cast<float>(i), w, static_cast<float>(i) + 1.0f, sky));
    }
    for (const FlakeGroup& group : FLAKE_GROUPS) {
        for (int i = 0; i < group.count; ++i) {
            // x, y and radius each hash a different input, so they don't move together; the
            // group's keys keep equal indices in different groups apart.
            uint64_t a = static_cast<uint64_t>(i) * 0x85655C7A4FA9D69Eull;
            uint64_t b = static_cast<uint64_t>(i) * CELL_MULTIPLIER;
            float x = w * splitmix_fraction(a ^ group.key);
            // A flake centred in the band is dropped, not moved, which leaves the other flakes
            // where they were.
            if (x > clear_left && x < clear_right)
                continue;
            float y = 0.8f * h * splitmix_fraction((a + CELL_MULTIPLIER) ^ group.key);
            float radius = (group.radius_base + group.radius_spread * splitmix_fraction(b ^ group.radius_key)) * k;
            // The negated test also drops a NaN radius.
            if (!(radius > 0.05f))
                continue;
            back.push(make_sprite(group.shape, x, y, radius, 0.0f, with_alpha(WHITE, group.alpha)));
        }
    }
    push_ellipse_if_visible(back, 0.28f * w, 1.35f * h, 0.62f * w, 0.62f * h, colors.far_hills);
    push_ellipse_if_visible(back, 0.85f * w, 1.45f * h, 0.55f * w, 0.62f * h, colors.far_hills);
    std::vector<uint32_t> picture = rasterize_picture(back, pixel_width, pixel_height);

    DrawList front = new_draw_list();
    push_ellipse_if_visible(front, 0.25f * w, 1.32f * h, 0.58f * w, 0.58f * h, colors.near_hills);
    push_ellipse_if_visible(front, 0.8f * w, 1.38f * h, 0.5f * w, 0.58f * h, colors.near_hills);
    // This strip closes the bottom 3% across the full width, rows 388 to 400 of a 400-pixel
    // picture.
    if (pixel_width != 0)
        front.push(make_box(0.0f, 0.97f * h, w, h, colors.near_hills));
    std::vector<uint32_t> near_hills = rasterize_picture(front, pixel_width, pixel_height);

    for (size_t i = 0; i < picture.size(); ++i) {
        uint32_t foreground = near_hills[i];
        uint32_t background = picture[i];
        // Near hills with alpha 128 keep 127/255 of what lies behind: a channel of 200 becomes
        // (200 * 127 + 127) / 255 = 100. Alpha goes through the same loop, which is how CutOut
        // turns the hills transparent.
        uint32_t keep = 255 - (foreground >> 24);
        uint32_t combined = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            uint32_t channel = (((background >> shift) & 0xFF) * keep + 127) / 255;
            // Premultiplied colour is added as it is; the cap stops a sum from spilling into the
            // next channel's bits.
            if (hills == BackdropHills::Painted)
                channel = std::min(((foreground >> shift) & 0xFF) + channel, 255u);
            combined |= channel << shift;
        }
        picture[i] = combined;
    }
    return picture;
}

void draw_snowflake_glyph(DrawList& list, float centre, float arm_length, float stroke_width, Color color)
{
    if (!(color.alpha > 0.004f) || !(stroke_width > 0.05f))
        return;
    auto direction = [](float angle) { return Point { std::cos(angle), std::sin(angle) }; };
    auto stroke = [&](Point from, float length, float angle) {
        Point d = direction(angle);
        list.push(make_capsule(from.x, from.y, from.x + length * d.x, from.y + length * d.y, stroke_width, color));
    };
    for (int arm = 0; arm < 6; ++arm) {
        // The quarter turn back points arm 0 straight up, as y grows downwards; the others follow
        // every 60 degrees.
        float theta = static_cast<float>(arm) * PI / 3.0f - PI / 2.0f;
        Point d = direction(theta);
        stroke(Point { centre, centre }, arm_length, theta);
        Point p { centre + 0.55f * arm_length * d.x, centre + 0.55f * arm_length * d.y };
        stroke(p, 0.28f * arm_length, theta - PI / 4.0f);
        stroke(p, 0.28f * arm_length, theta + PI / 4.0f);
        // Barbs lean 45 degrees outwards. With an arm of 100 this pair starts at 80 and ends near
        // 92.7 along the arm, short of its tip.
        Point q { centre + 0.8f * arm_length * d.x, centre + 0.8f * arm_length * d.y };
        stroke(q, 0.18f * arm_length, theta - PI / 4.0f);
        stroke(q, 0.18f * arm_length, theta + PI / 4.0f);
    }
}

}
