#pragma once
// The links from the trees to the interface and the frame loop, which sit
// above them and own the slots these reach.

#include "base/rect.h"
#include "decor/tree_geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tovrin {

// What the trees need of the interface and the frame loop, which sit above
// them and own the slots these reach: filled in at start-up; every entry does
// nothing until then (a null entry keeps the no-op).
struct TreeInterfaceHooks {
    // Queues the tree panel's refresh on the main queue.
    void (*post_refresh_tree_hud)();
    // Raises TREE_REFRESH_PENDING, so that the queued panel refresh also
    // refreshes the settings window.
    void (*raise_tree_refresh_pending)();
    // Drops the tree undo step (its lock taken alone).
    void (*clear_tree_undo_snapshot)();
    // Stores a layout as the pending tree command (kind 0); called inside SETTINGS_LOCK.
    void (*store_tree_command)(const TreeLayout& layout);
    // Takes the pending tree command, leaving it empty; false when there is none.
    bool (*take_tree_command)(TreeLayout& layout, bool& has_added, uint64_t& added_index);
    // Turns tree edit mode on (the interface's action, with its panel).
    void (*enter_tree_edit_mode)();
    // Replaces the tree hit rectangles the event tap tests presses against.
    void (*publish_tree_hit_rects)(const std::vector<Rect>& rects);
    // Replaces TREE_AREA.
    void (*publish_tree_area)(std::optional<Rect> area);
};
const TreeInterfaceHooks& tree_interface_hooks();
void set_tree_interface_hooks(const TreeInterfaceHooks& hooks);

}
