// Draws draw lists into premultiplied ARGB buffers without a GPU. The work is
// bounded by what changes: only the rectangles drawn last time are cleared,
// round shapes visit only the pixels inside their circle, and blending works
// on two 8-bit lanes per 32-bit multiply.

#include "render/cpu_raster.h"

#include "base/numbers.h"
#include "render/sprite_atlas.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tovrin {

namespace {

constexpr uint32_t LOW_LANES = 0x00FF00FF;
constexpr uint32_t HIGH_LANES = 0xFF00FF00;
constexpr size_t MAX_POLYGON_EDGES = 16;
constexpr int64_t RECT_MERGE_ALLOWANCE = 48;

// Clamps to [0, 1]; NaN gives 0, so it never reaches an integer conversion.
float clamp01(float value)
{
    return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
}

uint32_t coverage_to_k(float coverage)
{
    return saturating_cast<uint32_t>(clamp01(coverage) * 256.0f);
}

// Scales all four channels by k / 256.
uint32_t scale_pixel(uint32_t color, uint32_t k)
{
    return (((k * (color & LOW_LANES)) >> 8) & LOW_LANES) | ((k * ((color >> 8) & LOW_LANES)) & HIGH_LANES);
}

// The common pixel rule: source `color` at coverage k (0..256) over the pixel.
inline void blend_pixel(uint32_t& pixel, uint32_t color, uint32_t k)
{
    if (k == 0)
        return;
    if (k >= 256 && (color >> 24) == 255) {
        pixel = color;
        return;
    }
    uint32_t source = k >= 256 ? color : scale_pixel(color, k);
    if (source == 0)
        return;
    uint32_t inverse = 256 - (source >> 24);
    pixel = source + ((((pixel >> 8) & LOW_LANES) * inverse) & HIGH_LANES) + ((((pixel & LOW_LANES) * inverse) >> 8) & LOW_LANES);
}

inline void erase_pixel(uint32_t& pixel, uint32_t k)
{
    if (k == 0)
        return;
    pixel = k >= 256 ? 0 : scale_pixel(pixel, 256 - k);
}

#if defined(__SSE2__)
// Four pixels at a time with SSE2 (the x86-64 baseline). Each lane computes
// exactly what the scalar code computes for its pixel: the same float
// operations in the same order, and a blend whose 16-bit lanes give the
// scalar rule's bytes (no channel of a premultiplied pixel carries into the
// next, so working per channel changes nothing).

// Source `color` at coverage k (0..256, one per pixel) over four pixels.
// Without branches: k == 0 leaves a pixel, k == 256 with an opaque colour
// replaces it, as the scalar rule's shortcuts do.
inline __m128i blend4(__m128i pixels, __m128i color_low, __m128i color_high, __m128i k)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i k16 = _mm_packs_epi32(k, k); // k0 k1 k2 k3 k0 k1 k2 k3
    __m128i k_pairs = _mm_unpacklo_epi16(k16, k16); // k0 k0 k1 k1 k2 k2 k3 k3
    __m128i k_low = _mm_unpacklo_epi32(k_pairs, k_pairs); // k0 x4, k1 x4
    __m128i k_high = _mm_unpackhi_epi32(k_pairs, k_pairs); // k2 x4, k3 x4
    __m128i source_low = _mm_srli_epi16(_mm_mullo_epi16(color_low, k_low), 8);
    __m128i source_high = _mm_srli_epi16(_mm_mullo_epi16(color_high, k_high), 8);
    const __m128i full = _mm_set1_epi16(256);
    __m128i inverse_low = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(source_low, 0xFF), 0xFF));
    __m128i inverse_high = _mm_sub_epi16(full, _mm_shufflehi_epi16(_mm_shufflelo_epi16(source_high, 0xFF), 0xFF));
    __m128i below_low = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pixels, zero), inverse_low), 8);
    __m128i below_high = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pixels, zero), inverse_high), 8);
    return _mm_packus_epi16(_mm_add_epi16(source_low, below_low), _mm_add_epi16(source_high, below_high));
}

// The colour of four pixels widened to 16-bit channels, for blend4.
struct Color4 {
    __m128i low;
    __m128i high;

    explicit Color4(uint32_t color)
    {
        __m128i all = _mm_set1_epi32(static_cast<int>(color));
        low = _mm_unpacklo_epi8(all, _mm_setzero_si128());
        high = _mm_unpackhi_epi8(all, _mm_setzero_si128());
    }
};

// x ? a : b per lane, for masks from comparisons.
inline __m128 select4(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// coverage_to_k per lane: clamp to [0, 1] with NaN giving 0, x 256, truncated.
inline __m128i coverage_to_k4(__m128 coverage)
{
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 positive = _mm_cmpgt_ps(coverage, _mm_setzero_ps());
    __m128 below_one = _mm_cmplt_ps(coverage, one);
    __m128 clamped = _mm_and_ps(positive, select4(below_one, coverage, one));
    return _mm_cvttps_epi32(_mm_mul_ps(clamped, _mm_set1_ps(256.0f)));
}

// The centres of pixels column .. column + 3.
inline __m128 pixel_centres4(int32_t column)
{
    return _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(column), _mm_setr_epi32(0, 1, 2, 3))), _mm_set1_ps(0.5f));
}

inline __m128i load4(const uint32_t* pixels)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
}

inline void store4(uint32_t* pixels, __m128i value)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), value);
}
#endif

// A clipped pixel box in buffer coordinates, exclusive ends.
struct PixelBox {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;

    bool is_empty() const { return x0 >= x1 || y0 >= y1; }
};

int64_t floor_to_int(float value)
{
    return saturating_cast<int32_t>(std::floor(value));
}

int64_t ceil_to_int(float value)
{
    return saturating_cast<int32_t>(std::ceil(value));
}

int32_t clamp_to(int64_t value, int64_t low, int64_t high)
{
    return static_cast<int32_t>(std::clamp(value, low, high));
}

PixelBox clip_extent(const RasterTarget& target, float left, float top, float right, float bottom)
{
    PixelBox box;
    box.x0 = clamp_to(floor_to_int(left) - target.origin_x, 0, target.width);
    box.x1 = clamp_to(ceil_to_int(right) - target.origin_x, 0, target.width);
    box.y0 = clamp_to(floor_to_int(top) - target.origin_y, 0, target.height);
    box.y1 = clamp_to(ceil_to_int(bottom) - target.origin_y, 0, target.height);
    return box;
}

uint32_t* row_pointer(const RasterTarget& target, int32_t row)
{
    return target.pixels + static_cast<size_t>(row) * static_cast<size_t>(target.width);
}

// Columns of one row inside a circle: [floor(cx - half), ceil(cx + half)) within the box.
struct Span {
    int32_t begin;
    int32_t end;
};

Span circle_row_span(float centre_x, float radius_squared, float dy, const PixelBox& box)
{
    float rest = radius_squared - dy * dy;
    if (!(rest > 0.0f))
        return { 0, 0 };
    float half = std::sqrt(rest) + 0.5f;
    return { clamp_to(floor_to_int(centre_x - half), box.x0, box.x1), clamp_to(ceil_to_int(centre_x + half), box.x0, box.x1) };
}

// Columns of one row whose centres may lie within `edge` of the segment from
// A to B: the row's chord through the two end circles and the band between
// them, padded by a pixel on each side (the per-pixel rule decides).
Span capsule_row_span(float ax, float ay, float bx, float by, float edge, float py, const PixelBox& box)
{
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    auto add = [&](float x) {
        low = std::min(low, x);
        high = std::max(high, x);
    };
    auto circle = [&](float cx, float cy) {
        float dy = py - cy;
        float rest = edge * edge - dy * dy;
        if (rest > 0.0f) {
            float half = std::sqrt(rest);
            add(cx - half);
            add(cx + half);
        }
    };
    circle(ax, ay);
    circle(bx, by);
    float dx = bx - ax;
    float dy = by - ay;
    float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0.0f) {
        float nx = -dy / length * edge;
        float ny = dx / length * edge;
        for (float side : { -1.0f, 1.0f }) {
            float y0 = ay + side * ny;
            float y1 = by + side * ny;
            if ((y0 - py) * (y1 - py) <= 0.0f && y0 != y1) {
                float x0 = ax + side * nx;
                float x1 = bx + side * nx;
                add(x0 + (py - y0) / (y1 - y0) * (x1 - x0));
            }
        }
    }
    if (!(low <= high))
        return { 0, 0 };
    return { clamp_to(floor_to_int(low - 0.5f) - 1, box.x0, box.x1), clamp_to(ceil_to_int(high - 0.5f) + 2, box.x0, box.x1) };
}

int64_t rect_area(const Rect& rect)
{
    return std::max<int64_t>(int64_t { rect.r } - rect.l, 0) * std::max<int64_t>(int64_t { rect.b } - rect.t, 0);
}

int32_t add_saturating(int32_t value, int32_t offset)
{
    return clamp_to(int64_t { value } + offset, INT32_MIN, INT32_MAX);
}

constexpr size_t PREFETCH_DISTANCE = 16;
constexpr int32_t PREFETCH_MAX_ROWS = 64;
constexpr int32_t PIXELS_PER_CACHE_LINE = 16;

// Starts loading the pixels of a small prim a few places ahead. Only a hint:
// it changes no pixel, and tall prims are left to the hardware.
void prefetch_pixels(const RasterTarget& target, const PixelBox& box)
{
    if (box.is_empty() || box.y1 - box.y0 > PREFETCH_MAX_ROWS)
        return;
    for (int32_t row = box.y0; row < box.y1; ++row) {
        const uint32_t* pixels = row_pointer(target, row);
        for (int32_t column = box.x0; column < box.x1; column += PIXELS_PER_CACHE_LINE)
            __builtin_prefetch(pixels + column, 1, 3);
        __builtin_prefetch(pixels + box.x1 - 1, 1, 3);
    }
}

// The outline of a convex polygon as edge planes in buffer coordinates:
// m = nx x + ny y + c is the signed distance inside each edge.
struct PolygonPlan {
    struct Edge {
        float nx;
        float ny;
        float c;
    };
    PixelBox box {};
    std::array<Edge, MAX_POLYGON_EDGES> edges {};
    size_t edge_count { 0 };
};

// Sets up a polygon's edges; false when it draws nothing (no points, nearly
// no area, or wholly outside the buffer).
bool plan_polygon(PolygonPlan& plan, const RasterTarget& target, const Point* points, size_t count)
{
    if (count == 0)
        return false;
    float min_x = points[0].x;
    float max_x = points[0].x;
    float min_y = points[0].y;
    float max_y = points[0].y;
    float doubled_area = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const Point& p = points[i];
        const Point& q = points[(i + 1) % count];
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
        doubled_area += p.x * q.y - q.x * p.y;
    }
    if (!(std::fabs(doubled_area) >= 1e-4f))
        return false;
    plan.box = clip_extent(target, min_x - 1.0f, min_y - 1.0f, max_x + 1.0f, max_y + 1.0f);
    if (plan.box.is_empty())
        return false;
    plan.edge_count = std::min(count, MAX_POLYGON_EDGES);
    float winding = doubled_area > 0.0f ? 1.0f : -1.0f;
    float ox = static_cast<float>(target.origin_x);
    float oy = static_cast<float>(target.origin_y);
    for (size_t i = 0; i < plan.edge_count; ++i) {
        Point p { points[i].x - ox, points[i].y - oy };
        const Point& next = points[(i + 1) % plan.edge_count];
        Point q { next.x - ox, next.y - oy };
        float dx = q.x - p.x;
        float dy = q.y - p.y;
        float length = std::max(std::sqrt(dx * dx + dy * dy), 1e-6f);
        float nx = winding * -dy / length;
        float ny = winding * dx / length;
        plan.edges[i] = { nx, ny, -(nx * p.x + ny * p.y) };
    }
    return true;
}

// Fills the rows [row_begin, row_end) of a planned polygon.
void fill_polygon_rows(const PolygonPlan& plan, const RasterTarget& target, int32_t row_begin, int32_t row_end,
    PolygonMode mode, uint32_t packed)
{
    const auto& edges = plan.edges;
    const PixelBox& box = plan.box;
    for (int32_t row = std::max(box.y0, row_begin); row < std::min(box.y1, row_end); ++row) {
        float py = static_cast<float>(row) + 0.5f;
        uint32_t* pixels = row_pointer(target, row);
        for (int32_t column = box.x0; column < box.x1; ++column) {
            float px = static_cast<float>(column) + 0.5f;
            float m = edges[0].nx * px + edges[0].ny * py + edges[0].c;
            for (size_t i = 1; i < plan.edge_count && m >= -0.5f; ++i)
                m = std::min(m, edges[i].nx * px + edges[i].ny * py + edges[i].c);
            uint32_t k = coverage_to_k(m + 0.5f);
            if (mode == PolygonMode::Paint)
                blend_pixel(pixels[column], packed, k);
            else
                erase_pixel(pixels[column], k);
        }
    }
}

bool is_valid_column(const Column& column)
{
    return column.top < column.bottom && column.alpha > 0.004f;
}

// The pixel box a prim may write, which is also the rectangle recorded for
// it; empty when the prim draws and records nothing.
PixelBox prim_box(const Prim& prim, const DrawList& list, const RasterTarget& target)
{
    constexpr PixelBox NOTHING { 0, 0, 0, 0 };
    switch (prim.kind) {
    case PrimKind::Sprite: {
        if (prim.variant >= SPRITE_SHAPE_COUNT)
            return NOTHING;
        const SpriteFields& sprite = prim.sprite;
        float reach = 1.0f + sprite.radius;
        return clip_extent(target, sprite.x - reach, sprite.y - reach, sprite.x + reach, sprite.y + reach);
    }
    case PrimKind::Band: {
        if (prim.variant >= PALETTE_RAMP_COUNT)
            return NOTHING;
        const BandFields& band = prim.band;
        return clip_extent(target, band.x, band.y0, band.x + std::max(band.width, 1.0f), band.y1);
    }
    case PrimKind::ColumnRun: {
        if (prim.variant >= PALETTE_RAMP_COUNT)
            return NOTHING;
        const ColumnRunFields& run = prim.column_run;
        const Column* columns = list.columns.data() + run.start;
        float top = 0.0f;
        float bottom = 0.0f;
        bool any = false;
        for (uint32_t i = 0; i < run.count; ++i) {
            const Column& column = columns[i];
            if (!is_valid_column(column))
                continue;
            top = any ? std::min(top, column.top) : column.top;
            bottom = any ? std::max(bottom, column.bottom) : column.bottom;
            any = true;
        }
        if (!any)
            return NOTHING;
        return clip_extent(target, run.x0, top, run.x0 + static_cast<float>(run.count), bottom);
    }
    case PrimKind::Polygon:
    case PrimKind::ErasePolygon: {
        PolygonPlan plan;
        if (!plan_polygon(plan, target, list.points.data() + prim.polygon.start, prim.polygon.count))
            return NOTHING;
        return plan.box;
    }
    case PrimKind::Capsule: {
        const CapsuleFields& capsule = prim.capsule;
        float reach = capsule.width / 2.0f + 1.0f;
        return clip_extent(target, std::min(capsule.x0, capsule.x1) - reach, std::min(capsule.y0, capsule.y1) - reach,
            std::max(capsule.x0, capsule.x1) + reach, std::max(capsule.y0, capsule.y1) + reach);
    }
    case PrimKind::Ellipse: {
        const EllipseFields& ellipse = prim.ellipse;
        return clip_extent(target, ellipse.cx - ellipse.rx - 1.0f, ellipse.cy - ellipse.ry - 1.0f,
            ellipse.cx + ellipse.rx + 1.0f, ellipse.cy + ellipse.ry + 1.0f);
    }
    case PrimKind::Box:
        return clip_extent(target, prim.box.l, prim.box.t, prim.box.r, prim.box.b);
    }
    return NOTHING;
}

// Draws prims, each within its precomputed box and only on the rows
// [row_begin, row_end) of the buffer. Every pixel's value depends on the
// prim and the pixel alone, so drawing a buffer in bands of rows gives the
// same picture as drawing it whole.
class Drawer {
public:
    Drawer(const CpuRaster& raster, const DrawList& list, const RasterTarget& target, int32_t row_begin, int32_t row_end)
        : raster_(raster)
        , list_(list)
        , target_(target)
        , row_begin_(row_begin)
        , row_end_(row_end)
    {
    }

    // `box` is prim_box of the prim, not empty.
    void draw(const Prim& prim, const PixelBox& box)
    {
        switch (prim.kind) {
        case PrimKind::Sprite:
            draw_sprite(static_cast<SpriteShape>(prim.variant), prim.sprite, box);
            break;
        case PrimKind::Band:
            draw_band(prim.variant, prim.band, box);
            break;
        case PrimKind::ColumnRun:
            draw_column_run(prim.variant, prim.column_run);
            break;
        case PrimKind::Polygon:
        case PrimKind::ErasePolygon: {
            PolygonPlan plan;
            if (!plan_polygon(plan, target_, list_.points.data() + prim.polygon.start, prim.polygon.count))
                break;
            auto mode = prim.kind == PrimKind::Polygon ? PolygonMode::Paint : PolygonMode::Erase;
            fill_polygon_rows(plan, target_, row_begin_, row_end_, mode, mode == PolygonMode::Paint ? pack_color(prim.polygon.color) : 0);
            break;
        }
        case PrimKind::Capsule:
            draw_capsule(prim.capsule, box);
            break;
        case PrimKind::Ellipse:
            draw_ellipse(prim.ellipse, box);
            break;
        case PrimKind::Box:
            draw_box(prim.box, box);
            break;
        }
    }

private:
    // The rows of `box` inside this drawer's band (the columns stay).
    PixelBox rows_of(const PixelBox& box) const
    {
        return { box.x0, std::max(box.y0, row_begin_), box.x1, std::min(box.y1, row_end_) };
    }

    float local_x(float x) const { return x - static_cast<float>(target_.origin_x); }
    float local_y(float y) const { return y - static_cast<float>(target_.origin_y); }

    void draw_sprite(SpriteShape shape, const SpriteFields& sprite, const PixelBox& whole)
    {
        PixelBox box = rows_of(whole);
        uint32_t color = pack_color(sprite.color);
        float cx = local_x(sprite.x);
        float cy = local_y(sprite.y);
        switch (shape) {
        case SpriteShape::Disc:
            draw_disc(box, cx, cy, sprite.radius, color);
            break;
        case SpriteShape::SoftDot:
            draw_table_sprite(box, cx, cy, sprite.radius, color, build_sprite_coverage_luts().soft_dot);
            break;
        case SpriteShape::Glow:
            draw_table_sprite(box, cx, cy, sprite.radius, color, build_sprite_coverage_luts().glow);
            break;
        case SpriteShape::Crystal:
        case SpriteShape::Sparkle:
            draw_atlas_sprite(box, shape, cx, cy, sprite.radius, sprite.angle, color);
            break;
        }
    }

    void draw_disc(const PixelBox& box, float cx, float cy, float radius, uint32_t color)
    {
        float outer = radius + 0.5f;
        float outer_squared = outer * outer;
        float inner = radius - 0.5f;
        float inner_squared = inner * inner;
        bool has_inner = radius > 0.5f;
        for (int32_t row = box.y0; row < box.y1; ++row) {
            float dy = static_cast<float>(row) + 0.5f - cy;
            Span span = circle_row_span(cx, outer_squared, dy, box);
            uint32_t* pixels = row_pointer(target_, row);
            for (int32_t column = span.begin; column < span.end; ++column) {
                float dx = static_cast<float>(column) + 0.5f - cx;
                float d2 = dx * dx + dy * dy;
                if (d2 >= outer_squared)
                    continue;
                float coverage = has_inner && d2 <= inner_squared ? 1.0f : outer - std::sqrt(d2);
                blend_pixel(pixels[column], color, coverage_to_k(coverage));
            }
        }
    }

    void draw_table_sprite(const PixelBox& box, float cx, float cy, float radius, uint32_t color, const CoverageTable& table)
    {
        // Trim to the radius where a8 x coverage would still reach one step.
        uint32_t a8 = color >> 24;
        size_t low = 0;
        size_t high = COVERAGE_TABLE_SIZE;
        while (low < high) {
            size_t middle = (low + high) / 2;
            if (a8 * table[middle] >= 256)
                low = middle + 1;
            else
                high = middle;
        }
        float visible = std::sqrt(static_cast<float>(low) / 256.0f) * radius;
        float visible_squared = visible * visible;
        float radius_squared = radius * radius;
        for (int32_t row = box.y0; row < box.y1; ++row) {
            float dy = static_cast<float>(row) + 0.5f - cy;
            Span span = circle_row_span(cx, visible_squared, dy, box);
            uint32_t* pixels = row_pointer(target_, row);
            int32_t column = span.begin;
#if defined(__SSE2__)
            const Color4 color4(color);
            const __m128 dy2 = _mm_set1_ps(dy * dy);
            for (; column + 4 <= span.end; column += 4) {
                __m128 dx = _mm_sub_ps(pixel_centres4(column), _mm_set1_ps(cx));
                __m128 scaled = _mm_div_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(dx, dx), dy2), _mm_set1_ps(256.0f)), _mm_set1_ps(radius_squared));
                // Below 256 (never NaN) the truncation is the table index.
                __m128i inside = _mm_castps_si128(_mm_cmplt_ps(scaled, _mm_set1_ps(256.0f)));
                __m128i index = _mm_and_si128(_mm_cvttps_epi32(scaled), inside);
                alignas(16) uint32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), index);
                __m128i k = _mm_and_si128(_mm_setr_epi32(static_cast<int>(table[lanes[0]]), static_cast<int>(table[lanes[1]]),
                                              static_cast<int>(table[lanes[2]]), static_cast<int>(table[lanes[3]])),
                    inside);
                store4(pixels + column, blend4(load4(pixels + column), color4.low, color4.high, k));
            }
#endif
            for (; column < span.end; ++column) {
                float dx = static_cast<float>(column) + 0.5f - cx;
                uint32_t index = saturating_cast<uint32_t>((dx * dx + dy * dy) * 256.0f / radius_squared);
                if (index >= 256)
                    continue;
                blend_pixel(pixels[column], color, table[index]);
            }
        }
    }

    void draw_atlas_sprite(const PixelBox& box, SpriteShape shape, float cx, float cy, float radius, float angle, uint32_t color)
    {
        const SpriteAtlas& atlas = build_sprite_atlas();
        AtlasCell cell = choose_atlas_cell(radius);
        int top_row = atlas_shape_top_row(shape);
        float cell_size = static_cast<float>(cell.size);
        float h = cell_size / 2.0f;
        float f = (h - 1.0f) / (radius * h);
        float cos_angle = std::cos(angle);
        float sin_angle = std::sin(angle);
        float limit = 1.1f * radius;
        float limit_squared = limit * limit;
        float radius_squared = radius * radius;
        float last = cell_size - 1.0f;
        for (int32_t row = box.y0; row < box.y1; ++row) {
            float dy = static_cast<float>(row) + 0.5f - cy;
            Span span = circle_row_span(cx, limit_squared, dy, box);
            uint32_t* pixels = row_pointer(target_, row);
            for (int32_t column = span.begin; column < span.end; ++column) {
                float dx = static_cast<float>(column) + 0.5f - cx;
                if ((dx * dx + dy * dy) / radius_squared > 1.2f)
                    continue;
                float u = ((dx * cos_angle + dy * sin_angle) * f * 0.5f + 0.5f) * cell_size - 0.5f;
                float v = ((dy * cos_angle - dx * sin_angle) * f * 0.5f + 0.5f) * cell_size - 0.5f;
                // Written so that NaN is skipped too.
                if (!(u >= 0.0f && v >= 0.0f && u < last && v < last))
                    continue;
                float fu = std::floor(u);
                float fv = std::floor(v);
                int texel_column = cell.column + static_cast<int>(fu);
                int texel_row = top_row + static_cast<int>(fv);
                float wu = u - fu;
                float wv = v - fv;
                auto alpha_at = [&](int c, int r) { return static_cast<float>(atlas.at(c, r) >> 24); };
                float top = alpha_at(texel_column, texel_row) * (1.0f - wu) + alpha_at(texel_column + 1, texel_row) * wu;
                float bottom = alpha_at(texel_column, texel_row + 1) * (1.0f - wu) + alpha_at(texel_column + 1, texel_row + 1) * wu;
                float coverage = (top * (1.0f - wv) + bottom * wv) / 255.0f;
                blend_pixel(pixels[column], color, coverage_to_k(coverage));
            }
        }
    }

    void draw_band(uint8_t ramp, const BandFields& band, const PixelBox& whole)
    {
        PixelBox box = rows_of(whole);
        float y0 = local_y(band.y0);
        float y1 = local_y(band.y1);
        if (y1 < y0)
            return;
        float alpha = clamp01(band.alpha);
        float index_scale = 64.0f / (y1 - y0);
        for (int32_t row = box.y0; row < box.y1; ++row) {
            float top = static_cast<float>(row);
            float coverage = clamp01(std::min(y1, top + 1.0f) - std::max(y0, top)) * alpha;
            uint32_t k = coverage_to_k(coverage);
            if (k == 0)
                continue;
            uint32_t index = std::min(saturating_cast<uint32_t>(index_scale * (std::clamp(top + 0.5f, y0, y1) - y0)), 63u);
            uint32_t color = raster_.ramps[ramp][index];
            uint32_t* pixels = row_pointer(target_, row);
            if (k >= 256 && (color >> 24) == 255) {
                std::fill(pixels + box.x0, pixels + box.x1, color);
                continue;
            }
            int32_t column = box.x0;
#if defined(__SSE2__)
            const Color4 color4(color);
            const __m128i k4 = _mm_set1_epi32(static_cast<int>(k));
            for (; column + 4 <= box.x1; column += 4)
                store4(pixels + column, blend4(load4(pixels + column), color4.low, color4.high, k4));
#endif
            for (; column < box.x1; ++column)
                blend_pixel(pixels[column], color, k);
        }
    }

    void draw_column_run(uint8_t ramp, const ColumnRunFields& run)
    {
        const Column* columns = list_.columns.data() + run.start;
        auto is_valid = is_valid_column;
        const auto& colors = raster_.ramps[ramp];
        int64_t first_column = floor_to_int(run.x0) - target_.origin_x;
        for (uint32_t i = 0; i < run.count; ++i) {
            const Column& column = columns[i];
            int64_t x = first_column + i;
            if (x < 0 || x >= target_.width || !is_valid(column))
                continue;
            float column_top = local_y(column.top);
            float column_bottom = local_y(column.bottom);
            float alpha = std::min(column.alpha, 1.0f);
            int32_t row_begin = clamp_to(floor_to_int(column_top), row_begin_, row_end_);
            int32_t row_end = clamp_to(ceil_to_int(column_bottom), row_begin_, row_end_);
            float index_scale = 64.0f / (column_bottom - column_top);
            uint32_t* pixel = target_.pixels + static_cast<size_t>(row_begin) * static_cast<size_t>(target_.width) + static_cast<size_t>(x);
            for (int32_t row = row_begin; row < row_end; ++row, pixel += target_.width) {
                float row_top = static_cast<float>(row);
                float coverage = column_top <= row_top && column_bottom >= row_top + 1.0f
                    ? alpha
                    : clamp01(std::min(column_bottom, row_top + 1.0f) - std::max(column_top, row_top)) * alpha;
                uint32_t index = std::min(saturating_cast<uint32_t>(index_scale * (std::clamp(row_top + 0.5f, column_top, column_bottom) - column_top)), 63u);
                blend_pixel(*pixel, colors[index], coverage_to_k(coverage));
            }
        }
    }

    void draw_capsule(const CapsuleFields& capsule, const PixelBox& whole)
    {
        PixelBox box = rows_of(whole);
        float radius = capsule.width / 2.0f;
        bool thin = radius < 0.5f;
        Color color = capsule.color;
        if (thin)
            color.alpha *= capsule.width;
        uint32_t packed = pack_color(color);
        float ax = local_x(capsule.x0);
        float ay = local_y(capsule.y0);
        float abx = local_x(capsule.x1) - ax;
        float aby = local_y(capsule.y1) - ay;
        float length_squared = abx * abx + aby * aby;
        float edge = thin ? 1.0f : radius + 0.5f;
        float bx = ax + abx;
        float by = ay + aby;
        for (int32_t row = box.y0; row < box.y1; ++row) {
            float py = static_cast<float>(row) + 0.5f;
            uint32_t* pixels = row_pointer(target_, row);
            Span span = capsule_row_span(ax, ay, bx, by, edge, py, box);
            int32_t column = span.begin;
#if defined(__SSE2__)
            const Color4 color4(packed);
            const __m128 ax4 = _mm_set1_ps(ax);
            const __m128 ay4 = _mm_set1_ps(ay);
            const __m128 abx4 = _mm_set1_ps(abx);
            const __m128 aby4 = _mm_set1_ps(aby);
            const __m128 py4 = _mm_set1_ps(py);
            const __m128 zero = _mm_setzero_ps();
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 along_y = _mm_mul_ps(_mm_sub_ps(py4, ay4), aby4);
            for (; column + 4 <= span.end; column += 4) {
                __m128 px = pixel_centres4(column);
                __m128 t = zero;
                if (length_squared > 0.0f) {
                    __m128 v = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(px, ax4), abx4), along_y), _mm_set1_ps(length_squared));
                    // std::clamp(v, 0, 1): v < 0 gives 0, 1 < v gives 1, else v (NaN included).
                    t = select4(_mm_cmplt_ps(v, zero), zero, select4(_mm_cmplt_ps(one, v), one, v));
                }
                __m128 ex = _mm_sub_ps(_mm_add_ps(ax4, _mm_mul_ps(t, abx4)), px);
                __m128 ey = _mm_sub_ps(_mm_add_ps(ay4, _mm_mul_ps(t, aby4)), py4);
                __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey)));
                __m128i k = coverage_to_k4(_mm_sub_ps(_mm_set1_ps(edge), d));
                store4(pixels + column, blend4(load4(pixels + column), color4.low, color4.high, k));
            }
#endif
            for (; column < span.end; ++column) {
                float px = static_cast<float>(column) + 0.5f;
                float t = length_squared > 0.0f ? std::clamp(((px - ax) * abx + (py - ay) * aby) / length_squared, 0.0f, 1.0f) : 0.0f;
                float ex = ax + t * abx - px;
                float ey = ay + t * aby - py;
                float d = std::sqrt(ex * ex + ey * ey);
                blend_pixel(pixels[column], packed, coverage_to_k(edge - d));
            }
        }
    }

    void draw_ellipse(const EllipseFields& ellipse, const PixelBox& whole)
    {
        PixelBox box = rows_of(whole);
        uint32_t color = pack_color(ellipse.color);
        float m = std::min(ellipse.rx, ellipse.ry);
        float inner_root = std::max((m - 0.5f) / m, 0.0f);
        float inner = inner_root * inner_root;
        float outer_root = (m + 0.5f) / m;
        float outer = outer_root * outer_root;
        float cx = local_x(ellipse.cx);
        float cy = local_y(ellipse.cy);
        for (int32_t row = box.y0; row < box.y1; ++row) {
            float ny = (static_cast<float>(row) + 0.5f - cy) / ellipse.ry;
            float ny2 = ny * ny;
            uint32_t* pixels = row_pointer(target_, row);
            for (int32_t column = box.x0; column < box.x1; ++column) {
                float nx = (static_cast<float>(column) + 0.5f - cx) / ellipse.rx;
                float q = nx * nx + ny2;
                if (q >= outer)
                    continue;
                float coverage = q <= inner ? 1.0f : (1.0f - std::sqrt(q)) * m + 0.5f;
                blend_pixel(pixels[column], color, coverage_to_k(coverage));
            }
        }
    }

    void draw_box(const BoxFields& fields, const PixelBox& whole)
    {
        PixelBox box = rows_of(whole);
        uint32_t color = pack_color(fields.color);
        float l = local_x(fields.l);
        float r = local_x(fields.r);
        float t = local_y(fields.t);
        float b = local_y(fields.b);
        for (int32_t row = box.y0; row < box.y1; ++row) {
            float y = static_cast<float>(row);
            float row_coverage = clamp01(std::min(b, y + 1.0f) - std::max(t, y));
            uint32_t* pixels = row_pointer(target_, row);
            for (int32_t column = box.x0; column < box.x1; ++column) {
                float x = static_cast<float>(column);
                float coverage = clamp01(std::min(r, x + 1.0f) - std::max(l, x)) * row_coverage;
                blend_pixel(pixels[column], color, coverage_to_k(coverage));
            }
        }
    }

    const CpuRaster& raster_;
    const DrawList& list_;
    const RasterTarget& target_;
    int32_t row_begin_;
    int32_t row_end_;
};

}

uint32_t pack_color(Color color)
{
    uint32_t a8 = saturating_cast<uint32_t>(clamp01(color.alpha) * 255.0f + 0.5f);
    auto channel = [a8](uint8_t c) { return (uint32_t { c } * a8 + 127) / 255; };
    return (a8 << 24) | (channel(color.r) << 16) | (channel(color.g) << 8) | channel(color.b);
}

CpuRaster new_cpu_raster()
{
    CpuRaster raster;
    for (int j = 0; j < PALETTE_RAMP_ENTRIES; ++j) {
        float t = std::min((static_cast<float>(j) + 0.5f) / 64.0f, 1.0f);
        auto channel = [](float value) { return static_cast<uint8_t>(saturating_cast<uint32_t>(std::clamp(value, 0.0f, 255.0f))); };
        auto index = static_cast<size_t>(j);
        float s = (1.6f - 0.6f * t) * t * t;
        raster.ramps[0][index] = pack_color(Color { 1.0f, channel(240.0f - 34.0f * s), channel(245.0f - 29.0f * s), channel(252.0f - 16.0f * s) });
        raster.ramps[1][index] = pack_color(Color { (1.0f - t) * (1.0f - 0.4f * t), 255, 255, 255 });
        raster.ramps[2][index] = pack_color(Color { 1.0f, 140, 155, 182 });
        raster.ramps[3][index] = pack_color(Color { (1.0f - t) * (1.0f - t), 42, 62, 110 });
    }
    return raster;
}

namespace {

PixelBox to_pixel_box(const Rect& rect)
{
    return { rect.l, rect.t, rect.r, rect.b };
}

// Bands are at least this many rows, and there are a few per thread so that
// uneven snow still keeps every thread busy.
constexpr int32_t MIN_BAND_ROWS = 8;
// A band's pixels should fit the cache of one core with room to spare.
constexpr int32_t BAND_CACHE_BYTES = 256 * 1024;
constexpr size_t BANDS_PER_THREAD = 4;
constexpr size_t MAX_RASTER_THREADS = 8;
// Below this much clearing and drawing (a few milliseconds on one core,
// well inside a frame), the caller draws alone: waking the pool would cost
// the process more processor time than it saves in waiting.
constexpr int64_t DEFAULT_MIN_BAND_PIXELS = 1024 * 1024;

// One call's work, shared by the threads drawing its bands.
struct BandJob {
    const CpuRaster* raster;
    const DrawList* list;
    const RasterTarget* target;
    int32_t band_rows;
    size_t band_count;
    uint32_t clear_count; // the first boxes are last time's rectangles to clear
};

// Clears what was drawn last time and draws the prims, in list order, on the
// rows of band `band` only.
void draw_band_rows(const BandJob& job, size_t band)
{
    const CpuRaster& raster = *job.raster;
    const RasterTarget& target = *job.target;
    int32_t row_begin = static_cast<int32_t>(band) * job.band_rows;
    int32_t row_end = band + 1 == job.band_count ? target.height : std::min(target.height, row_begin + job.band_rows);
    Drawer drawer(raster, *job.list, target, row_begin, row_end);
    const auto& prims = job.list->prims;
    const uint32_t* indices = raster.band_prims.data() + raster.band_starts[band];
    const size_t count = raster.band_starts[band + 1] - raster.band_starts[band];
    for (size_t i = 0; i < count; ++i) {
        // A frame's small prims land all over a buffer far larger than the
        // caches; asking for the pixels of a prim a few places ahead lets
        // their loads overlap the drawing of the ones before it.
        if (i + PREFETCH_DISTANCE < count) {
            PixelBox ahead = to_pixel_box(raster.prim_boxes[indices[i + PREFETCH_DISTANCE]]);
            ahead.y0 = std::max(ahead.y0, row_begin);
            ahead.y1 = std::min(ahead.y1, row_end);
            prefetch_pixels(target, ahead);
        }
        uint32_t index = indices[i];
        PixelBox box = to_pixel_box(raster.prim_boxes[index]);
        if (index < job.clear_count) {
            // A rectangle drawn last time: cleared before any prim is drawn.
            for (int32_t row = std::max(box.y0, row_begin); row < std::min(box.y1, row_end); ++row) {
                uint32_t* row_pixels = row_pointer(target, row);
                std::fill(row_pixels + box.x0, row_pixels + box.x1, 0u);
            }
            continue;
        }
        drawer.draw(prims[index - job.clear_count], box);
    }
}

// A small fixed pool of threads that draw the bands of one call together
// with the calling thread. Bands are handed out through one counter that
// also carries the call's number, so a thread that wakes late can never take
// a band of a later call with an earlier call's job.
class BandPool {
public:
    explicit BandPool(size_t workers)
    {
        threads_.reserve(workers);
        for (size_t i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
    }

    ~BandPool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_)
            thread.join();
    }

    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    size_t thread_count() const { return threads_.size() + 1; }

    // Draws every band of `job`, on the pool and the caller; returns when all are done.
    void run(const BandJob& job)
    {
        uint64_t call;
        {
            std::lock_guard lock(mutex_);
            call = ++call_;
            job_ = job;
            finished_ = 0;
            next_.store(call << 32, std::memory_order_release);
        }
        wake_.notify_all();
        size_t mine = take_bands(job, call);
        std::unique_lock lock(mutex_);
        finished_ += mine;
        done_.wait(lock, [&] { return finished_ == job.band_count; });
    }

private:
    // Draws bands of call `call` until none is left; returns how many it drew.
    size_t take_bands(const BandJob& job, uint64_t call)
    {
        size_t drawn = 0;
        uint64_t value = next_.load(std::memory_order_acquire);
        while ((value >> 32) == call && (value & 0xFFFFFFFFu) < job.band_count) {
            if (!next_.compare_exchange_weak(value, value + 1, std::memory_order_acq_rel))
                continue;
            draw_band_rows(job, static_cast<size_t>(value & 0xFFFFFFFFu));
            ++drawn;
            value = next_.load(std::memory_order_acquire);
        }
        return drawn;
    }

    void work()
    {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || call_ != seen; });
            if (stopping_)
                return;
            seen = call_;
            BandJob job = job_;
            lock.unlock();
            size_t drawn = take_bands(job, seen);
            lock.lock();
            if (drawn > 0) {
                finished_ += drawn;
                if (finished_ == job.band_count)
                    done_.notify_all();
            }
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ { false };
    uint64_t call_ { 0 };
    BandJob job_ {};
    size_t finished_ { 0 };
    std::atomic<uint64_t> next_ { 0 };
};

struct BandSettings {
    size_t threads { 0 };
    int64_t min_band_pixels { DEFAULT_MIN_BAND_PIXELS };
};

// The pool is shared by every raster in the process; one call at a time uses
// it, and a call that finds it busy draws on its own thread.
struct BandPoolHolder {
    std::mutex use;
    std::mutex settings_lock;
    BandSettings settings;
    std::unique_ptr<BandPool> pool;
};

BandPoolHolder& band_pool_holder()
{
    static BandPoolHolder holder;
    return holder;
}

size_t default_thread_count()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, MAX_RASTER_THREADS);
}

}

void set_cpu_raster_threads(size_t threads, int64_t min_band_pixels)
{
    auto& holder = band_pool_holder();
    std::lock_guard use(holder.use);
    std::lock_guard lock(holder.settings_lock);
    holder.settings = { std::min(threads, MAX_RASTER_THREADS), min_band_pixels };
    holder.pool.reset();
}

void reset_cpu_raster_threads_for_test()
{
    set_cpu_raster_threads(0, DEFAULT_MIN_BAND_PIXELS);
}

void rasterize_draw_list(CpuRaster& raster, const DrawList& list, uint32_t* pixels, size_t length,
    int32_t width, int32_t height, int32_t origin_x, int32_t origin_y)
{
    // Every box is clipped to width and height, so a buffer of at least
    // width x height pixels is all that must hold; a smaller one (a surface
    // that failed to map, say) is left alone rather than written past.
    if (pixels == nullptr || width <= 0 || height <= 0
        || length < static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
        raster.dirty = 0;
        return;
    }
    RasterTarget target { pixels, length, width, height, origin_x, origin_y };

    // The boxes of last time's rectangles (to clear) and of every prim, and
    // the rectangles recorded from them, first; then the clearing and
    // drawing, band by band.
    bool cleared_any = !raster.last_rects.empty();
    Rect dirty_box {};
    bool have_box = false;
    int64_t cleared_pixels = 0;
    const auto& prims = list.prims;
    const size_t clear_count = raster.last_rects.size();
    raster.prim_boxes.resize(clear_count + prims.size());
    for (size_t i = 0; i < clear_count; ++i) {
        const Rect& rect = raster.last_rects[i];
        dirty_box = have_box ? rect_union(dirty_box, rect) : rect;
        have_box = true;
        PixelBox box {
            clamp_to(int64_t { rect.l } - origin_x, 0, width),
            clamp_to(int64_t { rect.t } - origin_y, 0, height),
            clamp_to(int64_t { rect.r } - origin_x, 0, width),
            clamp_to(int64_t { rect.b } - origin_y, 0, height),
        };
        if (box.is_empty())
            box = { 0, 0, 0, 0 };
        cleared_pixels += int64_t { box.x1 - box.x0 } * (box.y1 - box.y0);
        raster.prim_boxes[i] = { box.x0, box.y0, box.x1, box.y1 };
    }
    raster.new_rects.clear();
    int64_t drawn_pixels = 0;
    for (size_t i = 0; i < prims.size(); ++i) {
        PixelBox box = prim_box(prims[i], list, target);
        if (box.is_empty())
            box = { 0, 0, 0, 0 };
        raster.prim_boxes[clear_count + i] = { box.x0, box.y0, box.x1, box.y1 };
        if (box.is_empty())
            continue;
        drawn_pixels += int64_t { box.x1 - box.x0 } * (box.y1 - box.y0);
        Rect rect { add_saturating(box.x0, origin_x), add_saturating(box.y0, origin_y),
            add_saturating(box.x1, origin_x), add_saturating(box.y1, origin_y) };
        auto& rects = raster.new_rects;
        if (!rects.empty()) {
            Rect& last = rects.back();
            Rect merged = rect_union(last, rect);
            if (rect_area(merged) <= rect_area(rect) + rect_area(last) + RECT_MERGE_ALLOWANCE) {
                last = merged;
                continue;
            }
        }
        rects.push_back(rect);
    }

    // Large frames go band by band, even on one thread: a band's pixels stay
    // in the cache while all its prims are drawn.
    auto& holder = band_pool_holder();
    std::unique_lock<std::mutex> use(holder.use, std::try_to_lock);
    size_t threads = 1;
    bool large = false;
    {
        std::lock_guard lock(holder.settings_lock);
        large = cleared_pixels + drawn_pixels >= holder.settings.min_band_pixels;
        if (large && use.owns_lock())
            threads = holder.settings.threads == 0 ? default_thread_count() : holder.settings.threads;
    }
    size_t band_count = 1;
    int32_t band_rows = height;
    if (large) {
        int32_t cache_rows = std::max<int32_t>(BAND_CACHE_BYTES / (4 * width), MIN_BAND_ROWS);
        band_count = std::max<size_t>(static_cast<size_t>((height + cache_rows - 1) / cache_rows), threads * BANDS_PER_THREAD);
        band_count = std::clamp<size_t>(band_count, 1, std::max<size_t>(static_cast<size_t>(height / MIN_BAND_ROWS), 1));
        band_rows = static_cast<int32_t>((static_cast<int64_t>(height) + static_cast<int64_t>(band_count) - 1) / static_cast<int64_t>(band_count));
        band_count = static_cast<size_t>((height + band_rows - 1) / band_rows);
    }

    // Each band's prims in list order (a counting sort: no allocation once
    // the scratch has grown to the frame).
    raster.band_starts.assign(band_count + 1, 0);
    auto band_range = [&](const Rect& box) {
        size_t first = static_cast<size_t>(box.t / band_rows);
        size_t last = static_cast<size_t>((box.b - 1) / band_rows);
        return std::pair { first, std::min(last, band_count - 1) };
    };
    for (const Rect& box : raster.prim_boxes) {
        if (box.l >= box.r || box.t >= box.b)
            continue;
        auto [first, last] = band_range(box);
        for (size_t band = first; band <= last; ++band)
            ++raster.band_starts[band + 1];
    }
    for (size_t band = 0; band < band_count; ++band)
        raster.band_starts[band + 1] += raster.band_starts[band];
    raster.band_prims.resize(raster.band_starts[band_count]);
    raster.band_fill.assign(raster.band_starts.begin(), raster.band_starts.end() - 1);
    for (size_t i = 0; i < raster.prim_boxes.size(); ++i) {
        const Rect& box = raster.prim_boxes[i];
        if (box.l >= box.r || box.t >= box.b)
            continue;
        auto [first, last] = band_range(box);
        for (size_t band = first; band <= last; ++band)
            raster.band_prims[raster.band_fill[band]++] = static_cast<uint32_t>(i);
    }

    BandJob job { &raster, &list, &target, band_rows, band_count, static_cast<uint32_t>(clear_count) };
    if (threads == 1) {
        for (size_t band = 0; band < band_count; ++band)
            draw_band_rows(job, band);
    } else {
        if (!holder.pool || holder.pool->thread_count() != threads)
            holder.pool = std::make_unique<BandPool>(threads - 1);
        holder.pool->run(job);
    }
    if (use.owns_lock())
        use.unlock();

    for (const Rect& rect : raster.new_rects) {
        dirty_box = have_box ? rect_union(dirty_box, rect) : rect;
        have_box = true;
    }
    raster.dirty = cleared_any || !raster.new_rects.empty() ? 1 : 0;
    raster.dirty_box = dirty_box;
    raster.last_rects.clear();
    std::swap(raster.last_rects, raster.new_rects);
}

}
