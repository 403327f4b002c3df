// Reading and writing the trees of the settings file.

#include "decor/tree_store.h"

#include "config/settings.h"
#include "decor/tree_interface.h"

#include <algorithm>
#include <mutex>

namespace tovrin {

namespace {

void move_to_top(std::vector<size_t>& order, size_t index)
{
    // Erasing first keeps the index listed once; an index the order lacked is simply added.
    std::erase(order, index);
    order.push_back(index);
}

// Stores the settings' trees as the pending layout, so that the next frame
// shows exactly what the file holds. Called inside SETTINGS_LOCK.
void queue_stored_layout(const Settings& settings)
{
    // The layout passes through the same filter as a load, so a stale order in the file can't
    // reach the command.
    tree_interface_hooks().store_tree_command(layout_from_settings(settings.trees, settings.tree_order));
}

}

TreeLayout layout_from_settings(const std::vector<TreeSettings>& trees, const std::vector<size_t>& order)
{
    TreeLayout layout;
    layout.trees = trees;
    // For three trees, the order 2, 7, 0, 1 becomes 2, 0, 1, and an order of only 7 becomes 0, 1,
    // 2.
    for (size_t index : order) {
        if (index < trees.size())
            layout.order.push_back(index);
    }
    if (layout.order.empty()) {
        for (size_t index = 0; index < trees.size(); ++index)
            layout.order.push_back(index);
    }
    return layout;
}

TreeLayout load_tree_layout_from_settings()
{
    Settings settings = load_settings();
    return layout_from_settings(settings.trees, settings.tree_order);
}

void store_picked_tree(uint64_t index)
{
    // Held from the load to the write, so that another change made under this lock can't slip
    // between them and be overwritten.
    std::lock_guard guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    // If the tree is gone from the file the order stays as it is, but the stored layout is still
    // queued, which brings the shown trees back in line.
    if (index < settings.trees.size())
        move_to_top(settings.tree_order, static_cast<size_t>(index));
    queue_stored_layout(settings);
    write_settings(settings);
}

void store_dragged_tree(uint64_t index, const TreeSettings& dragged)
{
    std::lock_guard guard(SETTINGS_LOCK);
    Settings settings = load_settings();
    if (index < settings.trees.size()) {
        // The shown flag is copied to all trees because apply_tree_layout takes it from the first
        // one.
        settings.trees[index] = dragged;
        for (TreeSettings& tree : settings.trees)
            tree.shown = dragged.shown;
        move_to_top(settings.tree_order, static_cast<size_t>(index));
    }
    queue_stored_layout(settings);
    write_settings(settings);
}

}
