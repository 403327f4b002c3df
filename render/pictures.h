#pragma once
// Artwork drawn with the same primitives and rasteriser as the snow: the
// wintry backdrop (disk-image background, top of the first-run wizard) and
// the six-armed snowflake glyph (application and status-bar icons).

#include "render/draw_list.h"

#include <cstdint>
#include <vector>

namespace tovrin {

enum class BackdropPalette : uint8_t {
    Light,
    Dark,
};

enum class BackdropHills : uint8_t {
    Painted, // the near hills painted over the sky
    CutOut, // the near hills leave the picture transparent
};

// A width x height picture of premultiplied ARGB pixels, rows top first: a sky
// gradient, falling snow kept out of a clear band in the middle, and hills.
std::vector<uint32_t> draw_backdrop(uint64_t width, uint64_t height, BackdropPalette palette, BackdropHills hills);

// Appends the glyph's 30 capsules, centred at (centre, centre); nothing when
// the colour is transparent or the stroke too thin to show.
void draw_snowflake_glyph(DrawList& list, float centre, float arm_length, float stroke_width, Color color);

}
