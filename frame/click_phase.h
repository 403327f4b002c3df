#pragma once
// The frame's click phase: the presses and releases the event tap queued are
// applied to the world in order. A release ends the drag; a press picks up a
// ball, grabs or picks a tree, or gathers a new snowball from the snow. The
// trees and snowmen sit above the frame loop and are reached through hooks.

#include "sim/world.h"

#include <cstdint>
#include <vector>

namespace tovrin {

struct ClickHooks {
    // Ends the pointer drag: a held ball is thrown, a dragged tree placed.
    void (*end_drag)(SnowWorld& world);
    // In edit mode: where the front tree can be picked.
    std::vector<Rect> (*compute_tree_hit_rects)(const SnowWorld& world);
    // In edit mode: starts dragging the front tree when it can be grabbed.
    bool (*start_tree_drag)(SnowWorld& world, float x, float y);
    // Whether a press picks a tree (it then moves to the front).
    bool (*pick_tree_at)(SnowWorld& world, float x, float y);
    // The pointer picks a ball up, splitting or carrying its figure.
    void (*carry_ball)(SnowWorld& world, int32_t ball_id);
    // After the clicks: a picked tree becomes the front of the stored order
    // and edit mode begins.
    void (*save_picked_tree)(SnowWorld& world);
    // Whether tree edit mode is on, and turning it off.
    bool (*tree_edit_mode)();
    void (*leave_tree_edit_mode)();
};

const ClickHooks& click_hooks();
// A null entry keeps the no-op.
void set_click_hooks(const ClickHooks& hooks);
void reset_click_hooks_for_test();

// The most balls the world holds; a press on snow makes no ball beyond it.
inline constexpr size_t MAX_BALLS = 40;

// Takes every queued click and applies them in order.
void apply_queued_clicks(SnowWorld& world);

// One press on the world (exposed for tests): a ball, the front tree, snow,
// then a tree pick, the first that applies.
void apply_press(SnowWorld& world, float x, float y);

// Gathers a snowball from the snow under (x, y) and starts holding it; false
// when no surface there holds enough snow or the world is full of balls.
bool make_snowball_at(SnowWorld& world, float x, float y);

}
