// A whole frame with trees: the world is stepped with snow falling, the
// scene drawn through the installed hooks, and the picture written out.

#include "decor/tree_frame.h"

#include "decor/tree_world.h"
#include "render/cpu_raster.h"
#include "render/png_encoder.h"
#include "render/scene.h"
#include "render/scene_hooks.h"
#include "render/tests/png_decode.h"
#include "sim/decor_hooks.h"
#include "sim/step.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrin {
namespace {

TEST(TreeScene, ATreeStandsOnTheGroundWithSnowFallingAroundIt)
{
    install_tree_hooks();
    SnowWorld world = make_world(1.0f, 12345);
    TreeLayout layout;
    TreeSettings settings;
    settings.shown = 1;
    settings.garland = Garland::Ribbon;
    layout.trees = { settings };
    layout.order = { 0 };
    apply_tree_layout(world, layout, false, 0);

    FrameInput input;
    GroundArea ground;
    ground.rect = Rect { 0, 0, 960, 540 };
    ground.usable_t = 25;
    ground.usable_r = 960;
    ground.ground_y = 540;
    input.ground_areas = { ground };
    input.intensity = 2.2f;
    input.dt = 1.0f / 60.0f;
    for (int frame = 0; frame < 300; ++frame) {
        update_trees_for_frame(world, input);
        step_world(world, input);
        update_trees_after_step(world, input.dt);
    }
    ASSERT_TRUE(world.trees[0].geom);
    EXPECT_FALSE(world.particles.empty());
    // The step asks the trees where they can be grabbed.
    EXPECT_NE(std::find(world.grab_rects.begin(), world.grab_rects.end(), world.trees[0].geom->trunk), world.grab_rects.end());

    Scene scene;
    build_draw_list(world, scene);
    std::vector<uint32_t> pixels(960 * 540, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, scene.draw_list, pixels.data(), pixels.size(), 960, 540, 0, 0);
    // Shown over a dark desktop, so that the white snow can be seen.
    std::vector<uint32_t> shown(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
        uint32_t source = pixels[i];
        uint32_t keep = 255 - (source >> 24);
        auto channel = [&](int shift, uint32_t desk) { return (((source >> shift) & 0xff) + desk * keep / 255) << shift; };
        shown[i] = 0xff000000u | channel(16, 40) | channel(8, 52) | channel(0, 78);
    }
    EXPECT_TRUE(write_png_file(testing::test_output_dir() + "/tree-scene.png", shown, 960, 540).ok());

    // The trunk's lit half shows at the foot of the tree, in front of the ground snow's top.
    const Rect& trunk = world.trees[0].geom->trunk;
    uint32_t pixel = pixels[static_cast<size_t>(trunk.b - 12) * 960 + static_cast<size_t>(trunk.l + 1)];
    EXPECT_EQ(pixel >> 24, 255u);
    EXPECT_GT((pixel >> 16) & 0xff, (pixel & 0xff)); // brown: more red than blue

    reset_scene_hooks_for_test();
    reset_decor_hooks_for_test();
}

}
}
