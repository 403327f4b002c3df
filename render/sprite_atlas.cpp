// Renders the sprite shapes and the colour ramps into the atlas, and the
// coverage tables of the soft sprites, once per process.

#include "render/sprite_atlas.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Computes the sprite pixels and lookup tables from formulas instead of loading images. Each texel
// of a cell is mapped to coordinates in which the shape has radius 1; a shape function returns its
// coverage there, and the result is stored as premultiplied grey. The colour ramps go into the
// same pixel array as vertical stripes. The coverage tables reuse the same falloff curves, so both
// ways of drawing a soft sprite follow one shape. Both results are built on first use and then
// shared by reference.
constexpr float PI = std::numbers::pi_v<float>;

// NaN fails the first comparison and gives 0.
float clamp01(float value)
{
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

// Meant for u in 0..1. Beyond 1 the curve turns back down and goes negative, which is why the
// callers clamp first.
float smoothstep(float u)
{
    return u * u * (3.0f - 2.0f * u);
}

// u is 1 at the centre and 0 at the rim. The cube makes the wide halo and the eighth power the
// bright core; the weights add up to 1.
float glow_falloff(float u)
{
    float u3 = u * u * u;
    float u8 = u3 * u3 * u * u;
    return 0.3f * u8 + 0.7f * u3;
}

// Distance from (a, b) to the segment from (0.48, 0) to (0.62, ±0.24248).
float branch_distance(float a, float b, float side)
{
    constexpr float START_A = 0.48f;
    constexpr float DELTA_A = 0.14f;
    constexpr float DELTA_B = 0.24248f;
    constexpr float LENGTH_SQUARED = 0.07839655f;
    float delta_b = DELTA_B * side;
    // Projects the point onto the branch's line; clamping t to 0..1 makes the distance count from
    // the nearer end for points beyond it.
    float t = ((a - START_A) * DELTA_A + b * delta_b) / LENGTH_SQUARED;
    t = clamp01(t);
    float da = a - (START_A + t * DELTA_A);
    float db = b - t * delta_b;
    return std::sqrt(da * da + db * db);
}

float crystal_coverage(float x, float y, float r, float e)
{
    if (r > 1.05f)
        return 0.0f;
    // Half the width of an arm. The first term widens it in small cells so that it does not vanish
    // between texels: e = 0.5 gives 0.275, while e = 1/47 falls back to 0.07.
    float m = std::max(0.55f * e, 0.07f);
    constexpr float ARM = PI / 3.0f;
    float theta = std::atan2(y, x);
    // Folds the six arms onto one by taking off the nearest multiple of 60°: 70° becomes 10°. Only
    // one arm and its two branches then need testing.
    float folded = theta - std::round(theta / ARM) * ARM;
    float a = r * std::cos(folded);
    float b = r * std::sin(folded);
    float spine = 0.0f;
    if (a > -e)
        spine = clamp01((m - std::fabs(b)) / e + 0.5f) * (1.0f - smoothstep(clamp01((a - 0.7f) / 0.3f)));
    float distance = std::min(branch_distance(a, b, 1.0f), branch_distance(a, b, -1.0f));
    float branches = clamp01((0.85f * m - distance) / e + 0.5f);
    float core = clamp01((0.17f - r) / e + 0.5f);
    // Taking the maximum instead of the sum keeps the overlaps from growing brighter than full
    // coverage.
    return std::max({ spine, branches, core });
}

float sparkle_bar(float along, float across, float e)
{
    if (along >= 1.0f)
        return 0.0f;
    // The ray narrows towards its tip with the square of the remaining length; the share of e
    // keeps the tip from thinning to nothing.
    float half_width = 0.13f * (1.0f - along) * (1.0f - along) + 0.35f * e;
    return (1.0f - 0.4f * along) * clamp01((half_width - across) / e + 0.5f);
}

float sparkle_coverage(float x, float y, float r, float e)
{
    float core = 0.75f * (1.0f - smoothstep(std::min(r / 0.42f, 1.0f)));
    float ax = std::fabs(x);
    float ay = std::fabs(y);
    return std::max({ core, sparkle_bar(ax, ay, e), sparkle_bar(ay, ax, e) });
}

float shape_coverage(SpriteShape shape, float x, float y, float e)
{
    float r = std::sqrt(x * x + y * y);
    switch (shape) {
    case SpriteShape::Disc:
        // e is one texel, so the edge fades over exactly that width: full half a texel inside the
        // rim, 0.5 on it, zero half a texel outside.
        return clamp01((1.0f - r) / e + 0.5f);
    case SpriteShape::SoftDot:
        return 1.0f - smoothstep(clamp01((r - 0.3f) / 0.7f));
    case SpriteShape::Crystal:
        return crystal_coverage(x, y, r, e);
    case SpriteShape::Sparkle:
        return sparkle_coverage(x, y, r, e);
    case SpriteShape::Glow:
        return glow_falloff(std::max(1.0f - r * r, 0.0f));
    }
    return 0.0f;
}

// White at this coverage with its alpha multiplied in, so all four bytes are equal.
uint32_t grey_premultiplied(uint32_t value)
{
    return (value << 24) | (value << 16) | (value << 8) | value;
}

// The atlas rounds its ramp channels (+0.5, capped at 255, truncated).
uint32_t atlas_channel(float value)
{
    return saturating_cast<uint32_t>(std::min(value + 0.5f, 255.0f));
}

// The colours are premultiplied: where a ramp fades, its channels shrink together with alpha. t is
// taken at the middle of an entry and is capped at 1.
uint32_t atlas_ramp_entry(PaletteRamp ramp, int k)
{
    float t = std::min((static_cast<float>(k) + 0.5f) / 64.0f, 1.0f);
    uint32_t a = 255;
    uint32_t r = 0;
    uint32_t g = 0;
    uint32_t b = 0;
    switch (ramp) {
    case PaletteRamp::Body: {
        // s rises from 0 to 1 along with t, slowly at first, taking the colour from (240, 245,
        // 252) to (206, 216, 236).
        float s = (1.6f - 0.6f * t) * t * t;
        r = atlas_channel(240.0f - 34.0f * s);
        g = atlas_channel(245.0f - 29.0f * s);
        b = atlas_channel(252.0f - 16.0f * s);
        break;
    }
    case PaletteRamp::Highlight: {
        uint32_t v = atlas_channel(255.0f * (1.0f - 0.4f * t) * (1.0f - t));
        a = r = g = b = v;
        break;
    }
    case PaletteRamp::Edge:
        r = 140;
        g = 155;
        b = 182;
        break;
    case PaletteRamp::Shadow: {
        float fade = (1.0f - t) * (1.0f - t);
        a = atlas_channel(255.0f * fade);
        r = atlas_channel(42.0f * fade);
        g = atlas_channel(62.0f * fade);
        b = atlas_channel(110.0f * fade);
        break;
    }
    }
    return (a << 24) | (r << 16) | (g << 8) | b;
}

SpriteAtlas render_atlas()
{
    SpriteAtlas atlas;
    atlas.pixels.assign(static_cast<size_t>(SPRITE_ATLAS_WIDTH) * SPRITE_ATLAS_HEIGHT, 0);
    auto put = [&](int column, int row, uint32_t value) {
        atlas.pixels[static_cast<size_t>(row) * SPRITE_ATLAS_WIDTH + static_cast<size_t>(column)] = value;
    };
    for (int shape_index = 0; shape_index < SPRITE_SHAPE_COUNT; ++shape_index) {
        auto shape = static_cast<SpriteShape>(shape_index);
        int top = atlas_shape_top_row(shape);
        for (int cell = 0; cell < ATLAS_CELL_COUNT; ++cell) {
            int n = ATLAS_CELL_SIZES[static_cast<size_t>(cell)];
            int left = ATLAS_CELL_COLUMNS[static_cast<size_t>(cell)];
            float h = static_cast<float>(n) / 2.0f;
            // The shape's radius is one texel short of half the cell, which leaves a clear border.
            // A 12-texel cell has h = 6, d = 5 and e = 0.2, and its first column lies at x = -1.1,
            // outside the disc.
            float d = h - 1.0f;
            float e = 1.0f / d;
            for (int row = 0; row < n; ++row) {
                float y = (static_cast<float>(row) + 0.5f - h) / d;
                for (int column = 0; column < n; ++column) {
                    float x = (static_cast<float>(column) + 0.5f - h) / d;
                    float t = shape_coverage(shape, x, y, e);
                    uint32_t v = saturating_cast<uint32_t>(t * 255.0f + 0.5f);
                    put(left + column, top + row, grey_premultiplied(std::min(v, 255u)));
                }
            }
        }
    }
    for (int ramp = 0; ramp < PALETTE_RAMP_COUNT; ++ramp) {
        for (int k = 0; k < PALETTE_RAMP_ENTRIES; ++k) {
            uint32_t value = atlas_ramp_entry(static_cast<PaletteRamp>(ramp), k);
            // The value is repeated across the stripe, so a sample taken between two of its
            // columns still gets the entry's own colour. Entries start at row 1.
            for (int i = 0; i < ATLAS_RAMP_STRIPE_WIDTH; ++i)
                put(ATLAS_RAMP_COLUMNS[static_cast<size_t>(ramp)] + i, 1 + k, value);
        }
    }
    return atlas;
}

// The index is the squared distance from the centre in steps of 1/256, so a reader of the tables
// needs no square root. Values are scaled to 256, not 255; glow entry 0, for instance, is 253.
SpriteCoverageLuts compute_coverage_luts()
{
    SpriteCoverageLuts luts {};
    for (int i = 0; i < 256; ++i) {
        float q = std::min((static_cast<float>(i) + 0.5f) / 256.0f, 1.0f);
        float rho = std::sqrt(q);
        luts.soft_dot[static_cast<size_t>(i)] = saturating_cast<uint32_t>(256.0f * (1.0f - smoothstep(clamp01((rho - 0.3f) / 0.7f))));
        luts.glow[static_cast<size_t>(i)] = saturating_cast<uint32_t>(256.0f * glow_falloff(std::max(1.0f - q, 0.0f)));
    }
    // Index 256 stands for the rim itself, where both sprites have faded out.
    luts.soft_dot[256] = 0;
    luts.glow[256] = 0;
    return luts;
}

}

const SpriteAtlas& build_sprite_atlas()
{
    // A function-local static is built exactly once; concurrent first callers wait.
    static const SpriteAtlas atlas = render_atlas();
    return atlas;
}

const SpriteCoverageLuts& build_sprite_coverage_luts()
{
    static const SpriteCoverageLuts luts = compute_coverage_luts();
    return luts;
}

// Picks the smallest cell whose shape radius, half its size less one texel, covers 0.9 of the
// wanted radius; a sprite is thus enlarged by a ninth at most, until the largest cell is reached.
// A radius of 5.5 gives a reach of 4.95 and the 12-texel cell; a radius of 6 gives 5.4 and the
// 24-texel one.
AtlasCell choose_atlas_cell(float radius)
{
    float reach = 0.9f * radius;
    if (reach <= 2.0f)
        return { 6, 1 };
    if (reach <= 5.0f)
        return { 12, 9 };
    if (reach <= 11.0f)
        return { 24, 23 };
    if (reach <= 23.0f)
        return { 48, 49 };
    return { 96, 99 };
}

}
