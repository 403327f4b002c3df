// The trees in the frame loop: start-up, pending layouts, the updates around
// the step, saving picked and dragged trees, and the frame's tree output.

#include "decor/tree_frame.h"

#include "base/log.h"
#include "base/numbers.h"
#include "decor/tree_drag.h"
#include "decor/tree_drawing.h"
#include "decor/tree_store.h"
#include "decor/tree_world.h"
#include "render/scene_hooks.h"
#include "sim/decor_hooks.h"
#include "sim/step.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovrin {

namespace {

// Picks, drags and pending layouts pass here between the world, the settings store and the
// interface hooks. A pick or a finished drag waits in the world as a one-time value: it is taken
// out, cleared and stored, and then a refresh of the panel and settings window is requested. What
// is shown outside goes through publish_tree_output, which compares the tree area and panel state
// with the last ones sent, kept in one global without a lock, so these calls belong on a single
// thread.
struct TreeOutputMemory {
    std::optional<Rect> area;
    TreeHudState hud = no_tree_hud_state();
};
TreeOutputMemory OUTPUT_MEMORY;

// The panel refresh also refreshes the settings window when the flag is up,
// so the flag goes up before the refresh is queued: the main thread may run
// the refresh before this thread gets to raise it otherwise.
void refresh_panel_and_settings_window()
{
    tree_interface_hooks().raise_tree_refresh_pending();
    tree_interface_hooks().post_refresh_tree_hud();
}

}

void apply_stored_trees(SnowWorld& world)
{
    TreeLayout layout = load_tree_layout_from_settings();
    // With nothing stored the world is left as it is.
    if (!layout.trees.empty())
        apply_tree_layout(world, layout, false, 0);
}

void apply_pending_tree_command(SnowWorld& world)
{
    TreeLayout layout;
    bool has_added = false;
    uint64_t added_index = 0;
    // A layout without trees is dropped even though it was taken, which also keeps the front()
    // below valid.
    if (!tree_interface_hooks().take_tree_command(layout, has_added, added_index) || layout.trees.empty())
        return;
    apply_tree_layout(world, layout, has_added, added_index);
    if (!layout.trees.front().shown)
        leave_tree_edit_mode();
}

bool tree_edit_mode()
{
    return TREE_EDIT_MODE.load();
}

void update_trees_for_frame(SnowWorld& world, const FrameInput& input)
{
    // The ground must be in place before the update below, which lays the trees out on it.
    if (trees_need_ground(world))
        set_ground_surfaces(world, input.ground_areas);
    update_trees_before_step(world, input.windows, input.pointer, input.dt);
}

void save_picked_tree(SnowWorld& world)
{
    std::optional<uint64_t> picked = world.picked_tree;
    // Cleared before anything else, so one press is stored once and not again next frame.
    world.picked_tree.reset();
    if (!picked)
        return;
    store_picked_tree(*picked);
    refresh_panel_and_settings_window();
    tree_interface_hooks().enter_tree_edit_mode();
}

bool write_back_dragged_tree(SnowWorld& world)
{
    DraggedTree dragged = world.dragged_tree;
    world.dragged_tree = DraggedTree {};
    // Place None is the mark for no drag; index 0 cannot serve, as it is a real tree.
    world.dragged_tree.settings.place = TreePlaceKind::None;
    if (dragged.settings.place == TreePlaceKind::None)
        return false;

    tree_interface_hooks().clear_tree_undo_snapshot();
    store_dragged_tree(dragged.index, dragged.settings);
    refresh_panel_and_settings_window();
    log_line(fmt::format("tree: dragged tree {} to h={} place={}", dragged.index, format_fixed(dragged.settings.h, 2),
        format_tree_place(dragged.settings.tree_place())));
    return true;
}

std::optional<Rect> published_tree_area(const SnowWorld& world)
{
    if (world.ground_areas.empty())
        return std::nullopt;
    const GroundArea& area = world.ground_areas.front();
    // The bottom is the ground line, not the usable bottom edge.
    return Rect { area.usable_l, area.usable_t, area.usable_r, area.ground_y };
}

void publish_tree_output(SnowWorld& world)
{
    const TreeInterfaceHooks& hooks = tree_interface_hooks();
    // Outside edit mode an empty list is sent, so rectangles from an earlier frame do not go on
    // catching presses.
    hooks.publish_tree_hit_rects(world.edit_mode ? compute_tree_hit_rects(world) : std::vector<Rect> {});
    // Must run before the panel state is compared, because its result forces a publish below.
    bool drag_ended = write_back_dragged_tree(world);

    std::optional<Rect> area = published_tree_area(world);
    // Losing the last ground area counts as a change too, and is published once as no area.
    if (area != OUTPUT_MEMORY.area) {
        OUTPUT_MEMORY.area = area;
        hooks.publish_tree_area(area);
    }

    TreeHudState state = compute_tree_hud_state(world);
    // A finished drag is published even when the panel state is equal, for instance when the tree
    // was dropped where it started.
    if (!same_tree_hud_state(state, OUTPUT_MEMORY.hud) || drag_ended) {
        OUTPUT_MEMORY.hud = state;
        publish_tree_hud_state(state);
    }
}

void reset_tree_output_for_test()
{
    OUTPUT_MEMORY = TreeOutputMemory {};
}

void install_tree_hooks()
{
    DecorHooks decor {};
    decor.end_drag = end_drag;
    decor.tree_grab_rects = tree_grab_rects;
    decor.tree_hit_rects = compute_tree_hit_rects;
    set_decor_hooks(decor);
    SceneHooks scene {};
    scene.draw_tree = draw_tree;
    set_scene_hooks(scene);
}

}
