#pragma once
// The sprite atlas (every SpriteShape at five sizes plus the four colour
// ramps, in one small premultiplied picture) and the radial coverage tables
// of the soft sprites. Both are built once per process, on first use.

#include "render/draw_list.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tovrin {

inline constexpr int SPRITE_ATLAS_WIDTH = 222;
inline constexpr int SPRITE_ATLAS_HEIGHT = 492;
// Shape i occupies the band of rows from 1 + 98 i.
inline constexpr int ATLAS_SHAPE_BAND_ROWS = 98;
inline constexpr int ATLAS_CELL_COUNT = 5;
inline constexpr std::array<int, ATLAS_CELL_COUNT> ATLAS_CELL_SIZES { 6, 12, 24, 48, 96 };
inline constexpr std::array<int, ATLAS_CELL_COUNT> ATLAS_CELL_COLUMNS { 1, 9, 23, 49, 99 };
// Ramp j is a stripe 4 pixels wide from this column, 64 rows from row 1.
inline constexpr std::array<int, PALETTE_RAMP_COUNT> ATLAS_RAMP_COLUMNS { 197, 203, 209, 215 };
inline constexpr int ATLAS_RAMP_STRIPE_WIDTH = 4;

// Premultiplied ARGB (alpha in the top byte), row-major, SPRITE_ATLAS_WIDTH per row.
struct SpriteAtlas {
    std::vector<uint32_t> pixels;
    int width { SPRITE_ATLAS_WIDTH };
    int height { SPRITE_ATLAS_HEIGHT };

    uint32_t at(int column, int row) const { return pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)]; }
};

inline constexpr int COVERAGE_TABLE_SIZE = 257;
using CoverageTable = std::array<uint32_t, COVERAGE_TABLE_SIZE>;

// Coverage 0..256 by squared normalised distance from the centre: entry i
// is the coverage at q = (i + 0.5) / 256; entry 256 is 0.
struct SpriteCoverageLuts {
    CoverageTable soft_dot;
    CoverageTable glow;
};

const SpriteAtlas& build_sprite_atlas();
const SpriteCoverageLuts& build_sprite_coverage_luts();

struct AtlasCell {
    int size; // square cell, pixels
    int column; // first atlas column
};

// The cell both renderers sample for a sprite of this radius.
AtlasCell choose_atlas_cell(float radius);

inline constexpr int atlas_shape_top_row(SpriteShape shape)
{
    return 1 + ATLAS_SHAPE_BAND_ROWS * static_cast<int>(shape);
}

}
