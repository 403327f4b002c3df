#pragma once
// The trees in the settings file: reading the stored layout and saving a
// picked or dragged tree, each change under SETTINGS_LOCK with the reloaded
// layout queued for the render thread, so the shown and the stored trees agree.

#include "decor/tree_geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrin {

// The layout of a tree list and a stored order (out-of-range entries are
// dropped; with none left, the trees in list order).
TreeLayout layout_from_settings(const std::vector<TreeSettings>& trees, const std::vector<size_t>& order);

// The trees the settings file holds.
TreeLayout load_tree_layout_from_settings();

// Makes a tree the top of the stored order (when the file still holds it)
// and queues the stored layout as the pending tree command.
void store_picked_tree(uint64_t index);

// Stores a dragged tree's settings (when the file still holds it), gives
// every tree its shown flag, makes it the top of the order, and queues the
// stored layout as the pending tree command.
void store_dragged_tree(uint64_t index, const TreeSettings& settings);

}
