#pragma once
// What the frame function needs of the trees and the interface, which sit
// above the frame loop: filled in at start-up by the application, no-ops until
// then (a frame without them simply has no trees).

#include "sim/world.h"

#include <optional>
#include <span>

namespace tovrin {

struct FrameTreeHooks {
    // At the start of the render thread: the trees stored in the settings.
    void (*apply_stored_trees)(SnowWorld& world);
    // Ends tree edit mode (from any thread).
    void (*leave_tree_edit_mode)();
    // Copies the reduce-motion preference into every tree.
    void (*set_tree_reduce_motion)(SnowWorld& world, bool reduce_motion);
    // Takes a pending tree layout from the interface and applies it.
    void (*apply_pending_tree_command)(SnowWorld& world);
    // Whether tree edit mode is on.
    bool (*tree_edit_mode)();
    // Before the step: a dragged tree follows the pointer, trees are laid out
    // on the frame's ground.
    void (*update_trees_before_step)(SnowWorld& world, const FrameInput& input);
    // After the step: sway, decorations and their slots.
    void (*update_trees_after_step)(SnowWorld& world, float dt);
    // The tree hit rectangles for the event tap, a finished drag written back
    // to the settings and the tree panel's state.
    void (*publish_tree_output)(SnowWorld& world);
};

const FrameTreeHooks& frame_tree_hooks();
void set_frame_tree_hooks(const FrameTreeHooks& hooks);
void reset_frame_tree_hooks_for_test();

}
