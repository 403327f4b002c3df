#pragma once
// The trees' part of each frame of the render thread: the stored trees at
// start, pending layouts from the interface, the trees before and after the
// simulation step, a picked or dragged tree saved to the settings file, and
// what the frame publishes for the event tap and the tree panel. The frame
// function reaches these through its tree hooks.

#include "decor/tree_geometry.h"
#include "sim/world.h"

#include <optional>

namespace tovrin {

// At the start of the render thread: the trees of the settings file, there at once.
void apply_stored_trees(SnowWorld& world);

// Applies a layout the interface left pending; leaves edit mode when the
// layout's trees are hidden.
void apply_pending_tree_command(SnowWorld& world);

bool tree_edit_mode();

// Before the step: keeps the ground piles current while trees stand on them,
// then moves, grows, fades, lays out and covers the trees.
void update_trees_for_frame(SnowWorld& world, const FrameInput& input);

// After the clicks: a tree a press picked becomes the top of the stored
// order, the trees are reloaded from the settings and edit mode begins.
void save_picked_tree(SnowWorld& world);

// A finished tree drag: its settings are stored and the trees reloaded from
// the settings. Returns whether a drag was written back.
bool write_back_dragged_tree(SnowWorld& world);

// The frame's tree output: the tree hit rectangles, a finished drag written
// back, the tree area and the tree panel's state, each published when it changed.
void publish_tree_output(SnowWorld& world);

// The area trees stand in, as the frame publishes it: the first screen's
// usable rectangle down to its ground line.
std::optional<Rect> published_tree_area(const SnowWorld& world);

// Forgets what was published last.
void reset_tree_output_for_test();

// Fills the simulation's and the scene's hook tables with the trees'
// operations: ending a drag, the tree grab and hit rectangles, drawing a tree.
void install_tree_hooks();

}
