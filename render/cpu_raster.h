#pragma once
// The CPU rasteriser: draws a DrawList into a buffer of premultiplied ARGB
// pixels (alpha in bits 24..31, then red, green, blue; B, G, R, A in memory).
// A CpuRaster belongs to one buffer: it remembers what it drew there, so the
// next call clears only that and reports whether, and where, pixels changed.

#include "base/rect.h"
#include "render/draw_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrin {

using RampTable = std::array<std::array<uint32_t, PALETTE_RAMP_ENTRIES>, PALETTE_RAMP_COUNT>;

struct CpuRaster {
    std::vector<Rect> last_rects; // what the previous call drew, absolute coordinates
    std::vector<Rect> new_rects; // the current call's rectangles; empty between calls
    RampTable ramps {}; // premultiplied, channels truncated
    uint32_t dirty { 0 }; // the last call cleared or drew something
    Rect dirty_box {}; // union of everything the last call cleared or drew, while dirty
    // Scratch kept from call to call so that steady frames allocate nothing:
    // each prim's pixel box in buffer coordinates, and the prims of each band
    // of rows in list order (band b's are band_prims[band_starts[b] ..
    // band_starts[b + 1])).
    std::vector<Rect> prim_boxes;
    std::vector<uint32_t> band_prims;
    std::vector<uint32_t> band_starts;
    std::vector<uint32_t> band_fill;
};

// The buffer as the rasteriser sees it. Pixel (x, y) is element y x width + x;
// column 0 of row 0 is draw-list point (origin_x, origin_y).
struct RasterTarget {
    uint32_t* pixels;
    size_t length;
    int32_t width;
    int32_t height;
    int32_t origin_x;
    int32_t origin_y;
};

// Packs a straight colour: a8 = trunc(clamp(alpha) x 255 + 0.5), each
// channel (c x a8 + 127) / 255.
uint32_t pack_color(Color color);

CpuRaster new_cpu_raster();

// Clears what `raster` drew last time into this buffer, draws every prim in
// order and records the new rectangles, `dirty` and `dirty_box`. The buffer
// must be the one this raster drew into last time (all zero for a fresh
// raster), with length >= width x height.
void rasterize_draw_list(CpuRaster& raster, const DrawList& list, uint32_t* pixels, size_t length,
    int32_t width, int32_t height, int32_t origin_x, int32_t origin_y);

// Large frames are cleared and drawn in bands of rows by a small fixed pool
// of threads, the caller's included; the picture is the same either way.
// `threads` 0 takes one per processor (at most 8), 1 draws on the caller
// alone; frames with fewer than `min_band_pixels` pixels to clear and draw
// stay on the caller. One call at a time uses the pool: a second raster
// drawing meanwhile draws on its own thread.
void set_cpu_raster_threads(size_t threads, int64_t min_band_pixels);
void reset_cpu_raster_threads_for_test();

enum class PolygonMode : uint8_t {
    Erase = 0,
    Paint = 1,
};

}
