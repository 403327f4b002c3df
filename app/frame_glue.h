#pragma once
// Connects the frame loop to the trees and the interface above it.

namespace tovrin {

// Fills the frame function's tree hooks with the trees of the snow world and
// the slots the interface shares with the frame loop.
void install_frame_tree_hooks();

// Fills the event tap's hooks: an open menu, the tree panel, the
// application's own windows and the one-off failure reports.
void install_tap_hooks();

void reset_frame_glue_for_test();

}
