#pragma once
// Connects the frame loop to the trees and the interface above it.

namespace tovrin {

// Fills the frame function's tree hooks with the trees of the snow world and
// the slots the interface shares with the frame loop.
void install_frame_tree_hooks();

void reset_frame_glue_for_test();

}
