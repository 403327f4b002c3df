// Draws draw lists into premultiplied ARGB buffers without a GPU. The work is
// bounded by what changes: only the rectangles drawn last time are cleared,
// round shapes visit only the pixels inside their circle, and blending works
// on two 8-bit lanes per 32-bit multiply.

#include "render/cpu_raster.h"

#include "base/numbers.h"
#include "render/sprite_atlas.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

Rect rect_union(const Rect& a, const Rect& b)
{
    return { std::min(a.l, b.l), std::min(a.t, b.t), std::max(a.r, b.r), std::max(a.b, b.b) };
}

int32_t add_saturating(int32_t value, int32_t offset)
{
    return clamp_to(int64_t { value } + offset, INT32_MIN, INT32_MAX);
}

constexpr size_t PREFETCH_DISTANCE = 16;
constexpr int32_t PREFETCH_MAX_ROWS = 64;
constexpr int32_t PIXELS_PER_CACHE_LINE = 16;

// Starts loading the pixels a small round prim or a streak will touch. Only a
// hint: it changes no pixel, and larger prims are left to the hardware.
void prefetch_pixels(const RasterTarget& target, const Prim& prim)
{
    float l;
    float t;
    float r;
    float b;
    switch (prim.kind) {
    case PrimKind::Sprite: {
        float reach = 1.0f + prim.sprite.radius;
        l = prim.sprite.x - reach;
        r = prim.sprite.x + reach;
        t = prim.sprite.y - reach;
        b = prim.sprite.y + reach;
        break;
    }
    case PrimKind::Capsule: {
        float reach = prim.capsule.width / 2.0f + 1.0f;
        l = std::min(prim.capsule.x0, prim.capsule.x1) - reach;
        r = std::max(prim.capsule.x0, prim.capsule.x1) + reach;
        t = std::min(prim.capsule.y0, prim.capsule.y1) - reach;
        b = std::max(prim.capsule.y0, prim.capsule.y1) + reach;
        break;
    }
    default:
        return;
    }
    PixelBox box = clip_extent(target, l, t, r, b);
    if (box.is_empty() || box.y1 - box.y0 > PREFETCH_MAX_ROWS)
        return;
    for (int32_t row = box.y0; row < box.y1; ++row) {
        const uint32_t* pixels = row_pointer(target, row);
        for (int32_t column = box.x0; column < box.x1; column += PIXELS_PER_CACHE_LINE)
            __builtin_prefetch(pixels + column, 1, 3);
        __builtin_prefetch(pixels + box.x1 - 1, 1, 3);
    }
}

class Drawer {
public:
    Drawer(CpuRaster& raster, const DrawList& list, const RasterTarget& target)
        : raster_(raster)
        , list_(list)
        , target_(target)
    {
    }

    void draw(const Prim& prim)
    {
        switch (prim.kind) {
        case PrimKind::Sprite:
            if (prim.variant < SPRITE_SHAPE_COUNT)
                draw_sprite(static_cast<SpriteShape>(prim.variant), prim.sprite);
            break;
        case PrimKind::Band:
            if (prim.variant < PALETTE_RAMP_COUNT)
                draw_band(prim.variant, prim.band);
            break;
        case PrimKind::ColumnRun:
            if (prim.variant < PALETTE_RAMP_COUNT)
                draw_column_run(prim.variant, prim.column_run);
            break;
        case PrimKind::Polygon:
        case PrimKind::ErasePolygon: {
            PolygonBox box;
            auto mode = prim.kind == PrimKind::Polygon ? PolygonMode::Paint : PolygonMode::Erase;
            fill_convex_polygon(box, target_, list_.points.data() + prim.polygon.start, prim.polygon.count, mode, prim.polygon.color);
            if (box.drawn)
                record({ box.x0, box.y0, box.x1, box.y1 });
            break;
        }
        case PrimKind::Capsule:
            draw_capsule(prim.capsule);
            break;
        case PrimKind::Ellipse:
            draw_ellipse(prim.ellipse);
            break;
        case PrimKind::Box:
            draw_box(prim.box);
            break;
        }
    }

private:
    void record(const PixelBox& box)
    {
        Rect rect { add_saturating(box.x0, target_.origin_x), add_saturating(box.y0, target_.origin_y),
            add_saturating(box.x1, target_.origin_x), add_saturating(box.y1, target_.origin_y) };
        auto& rects = raster_.new_rects;
        if (!rects.empty()) {
            Rect& last = rects.back();
            Rect merged = rect_union(last, rect);
            if (rect_area(merged) <= rect_area(rect) + rect_area(last) + RECT_MERGE_ALLOWANCE) {
                last = merged;
                return;
            }
        }
        rects.push_back(rect);
    }

    float local_x(float x) const { return x - static_cast<float>(target_.origin_x); }
    float local_y(float y) const { return y - static_cast<float>(target_.origin_y); }

    void draw_sprite(SpriteShape shape, const SpriteFields& sprite)
    {
        float reach = 1.0f + sprite.radius;
        PixelBox box = clip_extent(target_, sprite.x - reach, sprite.y - reach, sprite.x + reach, sprite.y + reach);
        if (box.is_empty())
            return;
        record(box);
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
            for (int32_t column = span.begin; column < span.end; ++column) {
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

    void draw_band(uint8_t ramp, const BandFields& band)
    {
        PixelBox box = clip_extent(target_, band.x, band.y0, band.x + std::max(band.width, 1.0f), band.y1);
        if (box.is_empty())
            return;
        record(box);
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
            for (int32_t column = box.x0; column < box.x1; ++column)
                blend_pixel(pixels[column], color, k);
        }
    }

    void draw_column_run(uint8_t ramp, const ColumnRunFields& run)
    {
        const Column* columns = list_.columns.data() + run.start;
        auto is_valid = [](const Column& column) { return column.top < column.bottom && column.alpha > 0.004f; };
        float top = 0.0f;
        float bottom = 0.0f;
        bool any = false;
        for (uint32_t i = 0; i < run.count; ++i) {
            const Column& column = columns[i];
            if (!is_valid(column))
                continue;
            top = any ? std::min(top, column.top) : column.top;
            bottom = any ? std::max(bottom, column.bottom) : column.bottom;
            any = true;
        }
        if (!any)
            return;
        PixelBox box = clip_extent(target_, run.x0, top, run.x0 + static_cast<float>(run.count), bottom);
        if (box.is_empty())
            return;
        record(box);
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
            int32_t row_begin = clamp_to(floor_to_int(column_top), 0, target_.height);
            int32_t row_end = clamp_to(ceil_to_int(column_bottom), 0, target_.height);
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

    void draw_capsule(const CapsuleFields& capsule)
    {
        float radius = capsule.width / 2.0f;
        float reach = radius + 1.0f;
        PixelBox box = clip_extent(target_, std::min(capsule.x0, capsule.x1) - reach, std::min(capsule.y0, capsule.y1) - reach,
            std::max(capsule.x0, capsule.x1) + reach, std::max(capsule.y0, capsule.y1) + reach);
        if (box.is_empty())
            return;
        record(box);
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
            for (int32_t column = span.begin; column < span.end; ++column) {
                float px = static_cast<float>(column) + 0.5f;
                float t = length_squared > 0.0f ? std::clamp(((px - ax) * abx + (py - ay) * aby) / length_squared, 0.0f, 1.0f) : 0.0f;
                float ex = ax + t * abx - px;
                float ey = ay + t * aby - py;
                float d = std::sqrt(ex * ex + ey * ey);
                blend_pixel(pixels[column], packed, coverage_to_k(edge - d));
            }
        }
    }

    void draw_ellipse(const EllipseFields& ellipse)
    {
        PixelBox box = clip_extent(target_, ellipse.cx - ellipse.rx - 1.0f, ellipse.cy - ellipse.ry - 1.0f,
            ellipse.cx + ellipse.rx + 1.0f, ellipse.cy + ellipse.ry + 1.0f);
        if (box.is_empty())
            return;
        record(box);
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

    void draw_box(const BoxFields& fields)
    {
        PixelBox box = clip_extent(target_, fields.l, fields.t, fields.r, fields.b);
        if (box.is_empty())
            return;
        record(box);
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

    CpuRaster& raster_;
    const DrawList& list_;
    const RasterTarget& target_;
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

void fill_convex_polygon(PolygonBox& result, const RasterTarget& target, const Point* points, size_t count,
    PolygonMode mode, Color color)
{
    result = PolygonBox {};
    if (count == 0)
        return;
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
        return;
    PixelBox box = clip_extent(target, min_x - 1.0f, min_y - 1.0f, max_x + 1.0f, max_y + 1.0f);
    if (box.is_empty())
        return;

    struct Edge {
        float nx;
        float ny;
        float c;
    };
    std::array<Edge, MAX_POLYGON_EDGES> edges {};
    size_t edge_count = std::min(count, MAX_POLYGON_EDGES);
    float winding = doubled_area > 0.0f ? 1.0f : -1.0f;
    float ox = static_cast<float>(target.origin_x);
    float oy = static_cast<float>(target.origin_y);
    for (size_t i = 0; i < edge_count; ++i) {
        Point p { points[i].x - ox, points[i].y - oy };
        const Point& next = points[(i + 1) % edge_count];
        Point q { next.x - ox, next.y - oy };
        float dx = q.x - p.x;
        float dy = q.y - p.y;
        float length = std::max(std::sqrt(dx * dx + dy * dy), 1e-6f);
        float nx = winding * -dy / length;
        float ny = winding * dx / length;
        edges[i] = { nx, ny, -(nx * p.x + ny * p.y) };
    }

    uint32_t packed = mode == PolygonMode::Paint ? pack_color(color) : 0;
    for (int32_t row = box.y0; row < box.y1; ++row) {
        float py = static_cast<float>(row) + 0.5f;
        uint32_t* pixels = row_pointer(target, row);
        for (int32_t column = box.x0; column < box.x1; ++column) {
            float px = static_cast<float>(column) + 0.5f;
            float m = edges[0].nx * px + edges[0].ny * py + edges[0].c;
            for (size_t i = 1; i < edge_count && m >= -0.5f; ++i)
                m = std::min(m, edges[i].nx * px + edges[i].ny * py + edges[i].c);
            uint32_t k = coverage_to_k(m + 0.5f);
            if (mode == PolygonMode::Paint)
                blend_pixel(pixels[column], packed, k);
            else
                erase_pixel(pixels[column], k);
        }
    }
    result = { true, box.x0, box.y0, box.x1, box.y1 };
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

    bool cleared_any = !raster.last_rects.empty();
    Rect dirty_box {};
    bool have_box = false;
    for (const Rect& rect : raster.last_rects) {
        PixelBox box {
            clamp_to(int64_t { rect.l } - origin_x, 0, width),
            clamp_to(int64_t { rect.t } - origin_y, 0, height),
            clamp_to(int64_t { rect.r } - origin_x, 0, width),
            clamp_to(int64_t { rect.b } - origin_y, 0, height),
        };
        if (!box.is_empty()) {
            for (int32_t row = box.y0; row < box.y1; ++row) {
                uint32_t* row_pixels = row_pointer(target, row);
                std::fill(row_pixels + box.x0, row_pixels + box.x1, 0u);
            }
        }
        dirty_box = have_box ? rect_union(dirty_box, rect) : rect;
        have_box = true;
    }
    raster.last_rects.clear();
    raster.new_rects.clear();

    // A frame's small prims land all over a buffer far larger than the
    // caches; asking for the pixels of a prim a few places ahead lets their
    // loads overlap the drawing of the ones before it.
    Drawer drawer(raster, list, target);
    const size_t count = list.prims.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + PREFETCH_DISTANCE < count)
            prefetch_pixels(target, list.prims[i + PREFETCH_DISTANCE]);
        drawer.draw(list.prims[i]);
    }

    for (const Rect& rect : raster.new_rects) {
        dirty_box = have_box ? rect_union(dirty_box, rect) : rect;
        have_box = true;
    }
    raster.dirty = cleared_any || !raster.new_rects.empty() ? 1 : 0;
    raster.dirty_box = dirty_box;
    std::swap(raster.last_rects, raster.new_rects);
}

}
