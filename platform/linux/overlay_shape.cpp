// Opaque pixels and the shape they make, for overlays shown without a
// compositing manager.

#include "platform/linux/overlay_shape.h"

#include <algorithm>

namespace tovrin {

namespace {

uint32_t opaque_colour(uint32_t pixel)
{
    uint32_t alpha = pixel >> 24;
    if (alpha == 255)
        return pixel;
    auto channel = [&](uint32_t shift) {
        uint32_t value = (pixel >> shift) & 0xFFu;
        return std::min<uint32_t>(255, (value * 255 + alpha / 2) / alpha) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

}

void write_opaque_pixels(const uint8_t* source, size_t source_stride, uint8_t* target, size_t target_stride, const Rect& area,
    std::vector<Rect>& kept)
{
    // Alpha is the top byte: a pixel is kept when its value is at least this.
    constexpr uint32_t KEPT_FROM = uint32_t { SHAPE_MIN_ALPHA } << 24;
    // With the line at half alpha or above, pixels whose top bits are all
    // clear are left out eight at a time: most of a frame is empty.
    static_assert(SHAPE_MIN_ALPHA >= 128);
    constexpr uint32_t TOP_BIT = 0x80000000u;

    // The rectangles of the band still open start here; a row that keeps
    // exactly their columns makes them one row taller.
    size_t band_start = kept.size();
    bool band_open = false;
    for (int32_t y = area.t; y < area.b; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(source + static_cast<size_t>(y) * source_stride);
        auto* to = reinterpret_cast<uint32_t*>(target + static_cast<size_t>(y) * target_stride);
        size_t row_start = kept.size();
        int32_t x = area.l;
        while (x < area.r) {
            while (x + 8 <= area.r
                && ((from[x] | from[x + 1] | from[x + 2] | from[x + 3] | from[x + 4] | from[x + 5] | from[x + 6] | from[x + 7]) & TOP_BIT) == 0)
                x += 8;
            while (x < area.r && from[x] < KEPT_FROM)
                ++x;
            if (x >= area.r)
                break;
            int32_t run_start = x;
            while (x < area.r && from[x] >= KEPT_FROM) {
                to[x] = opaque_colour(from[x]);
                ++x;
            }
            kept.push_back(Rect { run_start, y, x, y + 1 });
        }

        size_t row_count = kept.size() - row_start;
        bool same_columns = band_open && row_start - band_start == row_count
            && std::equal(kept.begin() + static_cast<std::ptrdiff_t>(band_start), kept.begin() + static_cast<std::ptrdiff_t>(row_start),
                kept.begin() + static_cast<std::ptrdiff_t>(row_start),
                [](const Rect& band, const Rect& row) { return band.l == row.l && band.r == row.r; });
        if (same_columns) {
            kept.resize(row_start);
            for (size_t i = band_start; i < row_start; ++i)
                kept[i].b = y + 1;
        } else {
            band_start = row_start;
            band_open = row_count > 0;
        }
    }
}

}
