#pragma once
// Pictures of decorated trees for looking at: one row of trees in one style,
// each with another set of decorations, so that every needle colour,
// ornament, garland, light colour and topper appears. The gallery tool writes
// them as PNG files and the tests compare them with stored references.

#include "config/tree_settings.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrin {

struct TreeGalleryImage {
    int32_t width { 0 };
    int32_t height { 0 };
    std::vector<uint32_t> pixels; // premultiplied ARGB, rows top first
};

// The decorations of the gallery's trees, left to right.
inline constexpr size_t TREE_GALLERY_TREES = 4;
std::array<TreeSettings, TREE_GALLERY_TREES> tree_gallery_settings(TreeStyle style);

// The row of trees in `style`, grown to `appear`, at `scale` pixels per point.
TreeGalleryImage draw_tree_gallery_image(TreeStyle style, float appear, float scale);

// "tree-fir-appear0.3-x1.png"
std::string tree_gallery_file_name(TreeStyle style, float appear, float scale);

}
