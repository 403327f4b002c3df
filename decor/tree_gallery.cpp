// The tree gallery: rows of decorated trees drawn with the CPU rasteriser.

#include "decor/tree_gallery.h"

#include "base/numbers.h"
#include "decor/tree_drawing.h"
#include "decor/tree_geometry.h"
#include "render/cpu_raster.h"

#include <fmt/format.h>

namespace tovrin {

namespace {

// One tree per cell, in points.
constexpr float CELL_WIDTH_PT = 260.0f;
constexpr float CELL_HEIGHT_PT = 520.0f;
// Measured up from the bottom edge, which leaves 490 of the 520 points above the ground line.
constexpr float GROUND_PT = 30.0f;
// Lights are caught at this world time, between their bright and dim phases.
constexpr float GALLERY_TIME = 1.3f;

}

std::array<TreeSettings, TREE_GALLERY_TREES> tree_gallery_settings(TreeStyle style)
{
    std::array<TreeSettings, TREE_GALLERY_TREES> trees {};
    // Position and size are the same for every tree, so the cells differ only in their look.
    // Steady light is the start value, which the first tree keeps and the later ones replace.
    for (TreeSettings& tree : trees) {
        tree.place = TreePlaceKind::At;
        tree.x = 0.5f;
        tree.h = 0.6f;
        tree.shown = 1;
        tree.style = style;
        tree.pattern = LightPattern::Steady;
    }
    trees[0].needles = Needles::Pine;
    trees[0].ornaments = Ornaments::Baubles;
    trees[0].garland = Garland::Ribbon;
    trees[0].lights = Lights::Warm;
    trees[0].topper = Topper::Star;

    trees[1].needles = Needles::Spruce;
    trees[1].ornaments = Ornaments::Candy;
    trees[1].garland = Garland::Tinsel;
    trees[1].lights = Lights::Colorful;
    trees[1].pattern = LightPattern::Twinkle;
    trees[1].topper = Topper::Snowflake;

    trees[2].needles = Needles::Frosted;
    trees[2].ornaments = Ornaments::Snowflakes;
    trees[2].garland = Garland::Pearls;
    trees[2].lights = Lights::Icy;
    trees[2].pattern = LightPattern::Chase;
    trees[2].topper = Topper::Angel;

    // The bare case: with lights, garland and topper off, only tiers, trunk and baubles are left
    // to draw.
    trees[3].needles = Needles::Gold;
    trees[3].ornaments = Ornaments::Baubles;
    trees[3].garland = Garland::None;
    trees[3].lights = Lights::Off;
    trees[3].pattern = LightPattern::Breathe;
    trees[3].topper = Topper::None;
    return trees;
}

TreeGalleryImage draw_tree_gallery_image(TreeStyle style, float appear, float scale)
{
    TreeGalleryImage image;
    int32_t cell_width = round_to<int32_t>(CELL_WIDTH_PT * scale);
    // The rounded cell width is multiplied, rather than the total rounded, so every cell has the
    // same whole number of pixels and the last one ends at the image edge. At scale 1.01 a cell is
    // 262.6, so 263 pixels.
    image.width = cell_width * static_cast<int32_t>(TREE_GALLERY_TREES);
    image.height = round_to<int32_t>(CELL_HEIGHT_PT * scale);
    // Both factors are widened before multiplying, so a large image does not overflow 32 bits.
    image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height), 0);
    // At scale 2 the image is 1040 pixels high and the ground line lies at 980.
    int32_t ground = image.height - round_to<int32_t>(GROUND_PT * scale);

    DrawList list = new_draw_list();
    // A night sky and a snowy ground, so that white decorations show.
    list.push(make_box(0.0f, 0.0f, static_cast<float>(image.width), static_cast<float>(image.height), Color { 1.0f, 24, 32, 52 }));
    list.push(make_box(0.0f, static_cast<float>(ground), static_cast<float>(image.width), static_cast<float>(image.height), Color { 1.0f, 226, 234, 244 }));

    std::array<TreeSettings, TREE_GALLERY_TREES> trees = tree_gallery_settings(style);
    for (size_t i = 0; i < trees.size(); ++i) {
        int32_t left = cell_width * static_cast<int32_t>(i);
        // Each cell is a complete area of its own, so a tree is laid out as if it stood alone on a
        // screen ending at the ground line.
        Rect area { left, 0, left + cell_width, ground };
        // This tree does not come from a world and brings no slots placed beforehand, so draw_tree
        // places the decorations itself. An appear below 1 shows the tree partly grown.
        Tree tree;
        tree.settings = trees[i];
        tree.appear = appear;
        TreeGeom geometry = lay_out_tree(trees[i], area, ground);
        draw_tree(list, geometry, trees[i], tree, GALLERY_TIME, scale);
    }

    CpuRaster raster = new_cpu_raster();
    // All trees share one list and are rasterised in a single pass, after the sky and ground
    // pushed first, which therefore lie behind them.
    rasterize_draw_list(raster, list, image.pixels.data(), image.pixels.size(), image.width, image.height, 0, 0);
    return image;
}

std::string tree_gallery_file_name(TreeStyle style, float appear, float scale)
{
    // Appear keeps one decimal and the scale is rounded to a whole number: 0.5 at scale 2 ends in
    // appear0.5-x2.png, while a scale of 1.25 is written as x1.
    return fmt::format("tree-{}-appear{}-x{}.png", stored_name(style), format_fixed(appear, 1), format_number(round_to<int32_t>(scale)));
}

}
