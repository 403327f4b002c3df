// The trees' share of a frame: drawing a fully decorated tree (rebuilt from
// its settings every frame, without cached primitives) and the per-frame
// update of four trees swaying in a gust.

#include "decor/tree_drawing.h"
#include "decor/tree_slots.h"
#include "decor/tree_world.h"

#include <benchmark/benchmark.h>

namespace tovrin {
namespace {

// Both benchmarks start from this one tree, so they differ only in style, garland and, for the
// four trees, in x.
TreeSettings decorated_tree(TreeStyle style, Garland garland)
{
    TreeSettings settings;
    settings.place = TreePlaceKind::At;
    settings.x = 0.5f;
    settings.h = 0.6f;
    settings.shown = 1;
    settings.style = style;
    settings.garland = garland;
    settings.lights = Lights::Colorful;
    settings.pattern = LightPattern::Chase;
    return settings;
}

void draw_decorated_tree(benchmark::State& state)
{
    TreeStyle style = static_cast<TreeStyle>(state.range(0));
    TreeSettings settings = decorated_tree(style, Garland::Tinsel);
    // Layout and slots are worked out once, before the loop, so the timed part holds only the
    // clearing of the list and draw_tree.
    TreeGeom geometry = lay_out_tree(settings, Rect { 0, 50, 2880, 1800 }, 1800);
    Tree tree;
    tree.settings = settings;
    tree.appear = 1.0f;
    tree.slots = place_tree_slots(geometry, settings, 2.0f);
    tree.slot_key = TreeSlotKey { settings, geometry.box };
    DrawList list = new_draw_list();
    float time = 0.0f;
    for (auto _ : state) {
        list.clear();
        draw_tree(list, geometry, settings, tree, time, 2.0f);
        // Time moves on by a sixtieth of a second a pass, so the chasing lights are not drawn at
        // one frozen moment.
        time += 1.0f / 60.0f;
        benchmark::DoNotOptimize(list.prims.data());
    }
    // The list is cleared at the start of each pass, so this is the primitive count of the last
    // frame, not a sum.
    state.counters["prims"] = static_cast<double>(list.prims.size());
}
// The arguments become TreeStyle values through the cast above, giving one result per style.
BENCHMARK(draw_decorated_tree)->Arg(0)->Arg(1)->Arg(2);

void update_four_swaying_trees(benchmark::State& state)
{
    SnowWorld world;
    world.scale = 2.0f;
    GroundArea ground;
    ground.rect = Rect { 0, 0, 2880, 1800 };
    ground.usable_t = 50;
    ground.usable_r = 2880;
    ground.ground_y = 1800;
    world.ground_areas = { ground };
    GroundPile pile;
    pile.ground_y = 1800;
    world.ground_piles = { pile };
    TreeLayout layout;
    for (int i = 0; i < 4; ++i) {
        // i % 3 gives the styles 0, 1, 2, 0: the fourth tree repeats the first one's.
        TreeSettings settings = decorated_tree(static_cast<TreeStyle>(i % 3), Garland::Ribbon);
        // The trees stand at x = 0.15, 0.38, 0.61 and 0.84.
        settings.x = 0.15f + 0.23f * static_cast<float>(i);
        layout.trees.push_back(settings);
        layout.order.push_back(static_cast<uint64_t>(i));
    }
    apply_tree_layout(world, layout, false, 0);
    world.gust = 900.0f;
    std::vector<WindowEntry> windows;
    for (auto _ : state) {
        world.time += 1.0f / 60.0f;
        update_trees_before_step(world, windows, Vec2 { 1000.0f, 1500.0f }, 1.0f / 60.0f);
        update_trees_after_step(world, 1.0f / 60.0f);
        benchmark::DoNotOptimize(world.trees.data());
    }
}
BENCHMARK(update_four_swaying_trees);

}
}
