// The frame loop's tree hooks, filled with the trees and the interface slots.

#include "app/frame_glue.h"

#include "app/launch_settings.h"
#include "decor/tree_drag.h"
#include "decor/tree_world.h"
#include "frame/frame_function.h"
#include "frame/frame_hooks.h"
#include "sim/step.h"
#include "ui/tree_slots.h"

namespace tovrin {

namespace {

// The tree panel state last published; only the render thread touches it.
TreeHudState LAST_HUD_STATE = no_tree_hud_state();

void apply_stored_trees(SnowWorld& world)
{
    TreeLayout layout = load_stored_tree_layout();
    if (!layout.trees.empty())
        apply_tree_layout(world, layout, false, 0);
    leave_tree_edit_mode();
}

void apply_pending_tree_command(SnowWorld& world)
{
    TreeCommand command = take_pending_tree_command();
    if (command.kind == TreeCommandKind::Empty || command.layout.trees.empty())
        return;
    apply_tree_layout(world, command.layout, command.kind == TreeCommandKind::NewLayoutWithAddedTree, command.added_index);
    if (command.layout.trees.front().shown == 0)
        leave_tree_edit_mode();
}

bool tree_edit_mode() { return TREE_EDIT_MODE.load(); }

void trees_before_step(SnowWorld& world, const FrameInput& input)
{
    // The trees stand on the ground piles, which must match this frame's screens first.
    if (trees_need_ground(world))
        set_ground_surfaces(world, input.ground_areas);
    update_trees_before_step(world, input.windows, input.pointer, input.dt);
}

void publish_tree_output(SnowWorld& world)
{
    {
        std::vector<Rect> rects;
        if (world.edit_mode)
            rects = compute_tree_hit_rects(world);
        std::lock_guard guard(TREE_HIT_RECTS.lock);
        TREE_HIT_RECTS.rects = std::move(rects);
    }
    // FIXME: A tree drag that ended is written back to the settings here once
    // the trees offer that operation.
    TreeHudState state = compute_tree_hud_state(world);
    if (!same_tree_hud_state(state, LAST_HUD_STATE)) {
        LAST_HUD_STATE = state;
        publish_tree_hud_state(state);
    }
}

}

void install_frame_tree_hooks()
{
    set_frame_tree_hooks(FrameTreeHooks {
        apply_stored_trees,
        leave_tree_edit_mode,
        set_tree_reduce_motion,
        apply_pending_tree_command,
        tree_edit_mode,
        trees_before_step,
        update_trees_after_step,
        publish_tree_output,
    });
}

void reset_frame_glue_for_test()
{
    LAST_HUD_STATE = no_tree_hud_state();
    reset_frame_tree_hooks_for_test();
}

}
