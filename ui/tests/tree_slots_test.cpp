#include "ui/tree_slots.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(TreeSlotsTest, TakingTheCommandLeavesTheSlotEmpty)
{
    reset_tree_slots_for_test();
    EXPECT_EQ(take_pending_tree_command().kind, TreeCommandKind::Empty);
    {
        std::lock_guard guard(PENDING_TREE_COMMAND.lock);
        PENDING_TREE_COMMAND.command.layout.trees.resize(2);
        PENDING_TREE_COMMAND.command.layout.order = { 1, 0 };
        PENDING_TREE_COMMAND.command.kind = TreeCommandKind::NewLayoutWithAddedTree;
        PENDING_TREE_COMMAND.command.added_index = 1;
    }
    TreeCommand command = take_pending_tree_command();
    EXPECT_EQ(command.kind, TreeCommandKind::NewLayoutWithAddedTree);
    EXPECT_EQ(command.added_index, 1u);
    EXPECT_EQ(command.layout.order, (std::vector<uint64_t> { 1, 0 }));
    TreeCommand after = take_pending_tree_command();
    EXPECT_EQ(after.kind, TreeCommandKind::Empty);
    EXPECT_TRUE(after.layout.trees.empty());
    reset_tree_slots_for_test();
}

}
}
