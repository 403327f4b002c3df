// The tree and menu slots shared between the interface and the frame loop.

#include "ui/tree_slots.h"

namespace tovrin {

// Holds the slots through which the interface, the frame loop and the event tap exchange tree and
// menu state.
PendingTreeCommand PENDING_TREE_COMMAND;
TreeUndoSnapshot TREE_UNDO_SNAPSHOT;
TreeHudRectSlot TREE_HUD_RECT;
std::atomic<bool> MENU_TRACKING { false };
std::atomic<bool> TREE_REFRESH_PENDING { false };

TreeCommand take_pending_tree_command()
{
    std::lock_guard guard(PENDING_TREE_COMMAND.lock);
    TreeCommand command = std::move(PENDING_TREE_COMMAND.command);
    // Moving the command out does not change its kind, so without this reset the next take would
    // report the same command again instead of Empty.
    PENDING_TREE_COMMAND.command = TreeCommand {};
    return command;
}

void reset_tree_slots_for_test()
{
    {
        std::lock_guard guard(PENDING_TREE_COMMAND.lock);
        PENDING_TREE_COMMAND.command = TreeCommand {};
    }
    {
        std::lock_guard guard(TREE_UNDO_SNAPSHOT.lock);
        TREE_UNDO_SNAPSHOT.layout.reset();
    }
    {
        std::lock_guard guard(TREE_HUD_RECT.lock);
        TREE_HUD_RECT.value = TreeHudRect {};
    }
    MENU_TRACKING.store(false);
    TREE_REFRESH_PENDING.store(false);
}

}
