#pragma once
// The state the interface shares with the frame loop and the event tap about
// trees and menus: the pending tree layout, the undo step, the tree panel's
// rectangle, whether a menu is open, and the settings-window refresh owed
// after the frame loop changed the trees. Each slot is locked alone.

#include "base/rect.h"
#include "decor/tree_geometry.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tovrin {

enum class TreeCommandKind : uint64_t {
    NewLayout = 0,
    NewLayoutWithAddedTree = 1,
    Empty = 2,
};

struct TreeCommand {
    TreeLayout layout;
    TreeCommandKind kind { TreeCommandKind::Empty };
    // For NewLayoutWithAddedTree, the index of the added tree in the list.
    uint64_t added_index { 0 };
};

// The next tree layout for the render thread; every tree action overwrites it.
struct PendingTreeCommand {
    std::mutex lock;
    TreeCommand command;
};
extern PendingTreeCommand PENDING_TREE_COMMAND;

// Takes the pending command, leaving the slot empty.
TreeCommand take_pending_tree_command();

// The single undo step of the tree panel.
struct TreeUndoSnapshot {
    std::mutex lock;
    std::optional<TreeLayout> layout;
};
extern TreeUndoSnapshot TREE_UNDO_SNAPSHOT;

// The visible tree panel in desktop pixels, for the event tap.
struct TreeHudRect {
    uint32_t shown { 0 };
    Rect rect;
};
struct TreeHudRectSlot {
    std::mutex lock;
    TreeHudRect value;
};
extern TreeHudRectSlot TREE_HUD_RECT;

// A menu of the application is open.
extern std::atomic<bool> MENU_TRACKING;
// The frame loop changed the trees and queued a tree panel refresh, which
// then refreshes the settings window too. Raised before the refresh is queued.
extern std::atomic<bool> TREE_REFRESH_PENDING;

void reset_tree_slots_for_test();

}
