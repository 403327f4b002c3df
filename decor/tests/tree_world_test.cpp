/*
 * Follows trees through the life of a world: apply_tree_layout matches a new layout against the
 * trees already there, and the per-frame updates then move their fade, geometry and sway.
 * world.trees is in drawing order with fading trees at the end, while each tree's index points
 * into the layout. Geometry and slots are filled in by the updates, so a test runs at least one
 * frame before it reads them. Layouts and windows are replaced by hand between frames to provoke
 * each change.
 */
#include "decor/tree_world.h"

#include "decor/tree_drag.h"
#include "decor/tree_slots.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TreeSettings shown_tree(TreePlaceKind place, float x = 0.0f, float h = 0.26f)
{
    TreeSettings settings;
    settings.place = place;
    settings.x = x;
    settings.h = h;
    settings.shown = 1;
    return settings;
}

TreeLayout two_trees()
{
    TreeLayout layout;
    layout.trees = { shown_tree(TreePlaceKind::Left), shown_tree(TreePlaceKind::Right) };
    layout.order = { 0, 1 };
    return layout;
}

class TreeWorldTest : public ::testing::Test {
protected:
    // The edit state lives outside the world, so it is reset before each test. The usable area
    // starts at 25 and the ground is at 1000, which leaves trees an area 975 px high. A drag start
    // with place None means that nothing is being dragged.
    TreeWorldTest()
    {
        reset_tree_edit_state_for_test();
        GroundArea ground;
        ground.rect = Rect { 0, 0, 1920, 1080 };
        ground.usable_l = 0;
        ground.usable_t = 25;
        ground.usable_r = 1920;
        ground.ground_y = 1000;
        world.ground_areas = { ground };
        GroundPile pile;
        pile.ground_y = 1000;
        world.ground_piles = { pile };
        world.tree_drag.start.place = TreePlaceKind::None;
    }

    // Runs the tree updates that surround a simulation step, without the step itself. Time
    // advances first, and the default of 0.05 s makes 14 frames equal to the 0.7 s of a full fade.
    void run_frames(int count, float dt = 0.05f, std::span<const WindowEntry> windows = {})
    {
        for (int i = 0; i < count; ++i) {
            world.time += dt;
            update_trees_before_step(world, windows, std::nullopt, dt);
            update_trees_after_step(world, dt);
        }
    }

    SnowWorld world;
};

TEST_F(TreeWorldTest, TheFirstLayoutShowsEveryTreeAtOnce)
{
    apply_tree_layout(world, two_trees(), false, 0);
    ASSERT_EQ(world.trees.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(world.trees[i].index, i);
        EXPECT_EQ(world.trees[i].appear, 1.0f);
        EXPECT_FALSE(world.trees[i].removing);
    }
    EXPECT_TRUE(world.trees_laid_out);
}

TEST_F(TreeWorldTest, ADecorationChangeKeepsTheTreeAndItsSway)
{
    apply_tree_layout(world, two_trees(), false, 0);
    run_frames(1);
    world.trees[1].tier_sway[2] = 5.0f;
    world.trees[1].wind = 80.0f;
    ASSERT_TRUE(world.trees[1].geom);

    TreeLayout changed = two_trees();
    changed.trees[1].needles = Needles::Gold;
    // A tree whose place is unchanged counts as the same tree, so its motion carries over while
    // its cached geometry is dropped.
    apply_tree_layout(world, changed, false, 0);
    ASSERT_EQ(world.trees.size(), 2u);
    EXPECT_EQ(world.trees[1].tier_sway[2], 5.0f);
    EXPECT_EQ(world.trees[1].wind, 80.0f);
    EXPECT_EQ(world.trees[1].settings.needles, Needles::Gold);
    EXPECT_FALSE(world.trees[1].geom); // laid out again with the new settings
    EXPECT_EQ(world.trees[1].appear, 1.0f);
}

TEST_F(TreeWorldTest, SwappingTheOrderMovesBothTreesWithTheirState)
{
    apply_tree_layout(world, two_trees(), false, 0);
    world.trees[0].wind = 11.0f;
    world.trees[1].wind = 22.0f;
    TreeLayout swapped = two_trees();
    swapped.order = { 1, 0 };
    apply_tree_layout(world, swapped, false, 0);
    ASSERT_EQ(world.trees.size(), 2u);
    // Position in world.trees follows the order list and index follows the layout, so after the
    // swap entry 0 is layout tree 1 and brings its wind along.
    EXPECT_EQ(world.trees[0].index, 1u);
    EXPECT_EQ(world.trees[0].wind, 22.0f);
    EXPECT_EQ(world.trees[1].index, 0u);
    EXPECT_EQ(world.trees[1].wind, 11.0f);
}

TEST_F(TreeWorldTest, OnlyTheAddedTreeGrowsIn)
{
    apply_tree_layout(world, two_trees(), false, 0);
    TreeLayout three = two_trees();
    three.trees.push_back(shown_tree(TreePlaceKind::At, 0.5f));
    three.order = { 0, 1, 2 };
    // The last two arguments say that a tree was added and which one. Without them the new tree
    // would have nothing to mark it as the one to grow in.
    apply_tree_layout(world, three, true, 2);
    ASSERT_EQ(world.trees.size(), 3u);
    EXPECT_EQ(world.trees[0].appear, 1.0f);
    EXPECT_EQ(world.trees[1].appear, 1.0f);
    EXPECT_EQ(world.trees[2].appear, 0.0f);

    run_frames(7); // 0.35 s: half grown
    EXPECT_NEAR(world.trees[2].appear, 0.5f, 1e-3f);
    run_frames(7);
    EXPECT_EQ(world.trees[2].appear, 1.0f);
}

TEST_F(TreeWorldTest, ARemovedTreeFadesInFrontAndRevivesWhenPutBack)
{
    apply_tree_layout(world, two_trees(), false, 0);
    world.trees[0].wind = 33.0f;
    TreeLayout one;
    one.trees = { shown_tree(TreePlaceKind::Right) };
    one.order = { 0 };
    // The remaining tree had index 1 and now has index 0, so it has to be recognised by its
    // settings and not by its number.
    apply_tree_layout(world, one, false, 0);
    ASSERT_EQ(world.trees.size(), 2u);
    EXPECT_EQ(world.trees[0].settings.place, TreePlaceKind::Right);
    EXPECT_FALSE(world.trees[0].removing);
    EXPECT_TRUE(world.trees[1].removing); // fading, drawn in front
    run_frames(4);
    ASSERT_EQ(world.trees.size(), 2u);
    EXPECT_LT(world.trees[1].appear, 1.0f);

    // The fading tree still exists after 0.2 s, so it is taken back with its wind and full size
    // instead of being created again.
    apply_tree_layout(world, two_trees(), false, 0);
    ASSERT_EQ(world.trees.size(), 2u);
    EXPECT_EQ(world.trees[0].index, 0u);
    EXPECT_EQ(world.trees[0].wind, 33.0f);
    EXPECT_FALSE(world.trees[0].removing);
    EXPECT_EQ(world.trees[0].appear, 1.0f);

    apply_tree_layout(world, one, false, 0);
    run_frames(14); // 0.7 s
    ASSERT_EQ(world.trees.size(), 1u);
}

TEST_F(TreeWorldTest, SwitchingTreesOffFadesThemAndOnAgainGrowsFreshOnes)
{
    apply_tree_layout(world, two_trees(), false, 0);
    TreeLayout hidden = two_trees();
    for (TreeSettings& settings : hidden.trees)
        settings.shown = 0;
    apply_tree_layout(world, hidden, false, 0);
    // Two hidden trees at zero size take the front of the list, and the two visible ones are kept
    // behind them until they have faded.
    ASSERT_EQ(world.trees.size(), 4u);
    EXPECT_FALSE(world.trees[0].removing);
    EXPECT_EQ(world.trees[0].appear, 0.0f);
    EXPECT_TRUE(world.trees[2].removing);
    EXPECT_EQ(world.trees[2].appear, 1.0f);

    run_frames(14);
    ASSERT_EQ(world.trees.size(), 2u);
    EXPECT_FALSE(world.trees[0].geom);

    apply_tree_layout(world, two_trees(), false, 0);
    run_frames(2);
    apply_tree_layout(world, hidden, false, 0);
    apply_tree_layout(world, two_trees(), false, 0);
    // Unlike a tree that is put back, these start again from zero: neither the 0.1 s of growth nor
    // the fading copies are reused.
    ASSERT_EQ(world.trees.size(), 2u); // the fading ones are dropped at once
    EXPECT_EQ(world.trees[0].appear, 0.0f);
}

TEST_F(TreeWorldTest, ANewFrontTreeCancelsADragAndHidingEndsEditing)
{
    apply_tree_layout(world, two_trees(), false, 0);
    // Stands in for a drag on the front tree, which is the last in the order. The swap below puts
    // tree 0 in front, so the drag would otherwise go on with the wrong tree.
    world.tree_drag.start = world.trees[1].settings;
    TreeLayout same = two_trees();
    apply_tree_layout(world, same, false, 0);
    EXPECT_NE(world.tree_drag.start.place, TreePlaceKind::None); // same front tree: drag goes on

    TreeLayout swapped = two_trees();
    swapped.order = { 1, 0 };
    apply_tree_layout(world, swapped, false, 0);
    EXPECT_EQ(world.tree_drag.start.place, TreePlaceKind::None);

    world.edit_mode = true;
    TreeLayout hidden = two_trees();
    hidden.trees[0].shown = 0;
    hidden.trees[1].shown = 0;
    apply_tree_layout(world, hidden, false, 0);
    EXPECT_FALSE(world.edit_mode);
}

TEST_F(TreeWorldTest, ReduceMotionFadesFasterAndHoldsTheSwayAtZero)
{
    apply_tree_layout(world, two_trees(), false, 0);
    TreeLayout three = two_trees();
    three.trees.push_back(shown_tree(TreePlaceKind::At, 0.5f));
    three.order = { 0, 1, 2 };
    apply_tree_layout(world, three, true, 2);
    set_tree_reduce_motion(world, true);
    world.gust = 600.0f;
    world.trees[0].tier_sway[1] = 3.0f;
    // At full motion 0.2 s would bring the new tree only to about 0.29. The gust and the preset
    // sway show that sway is actively held at zero.
    run_frames(4); // 0.2 s
    EXPECT_EQ(world.trees[2].appear, 1.0f);
    EXPECT_EQ(world.trees[0].tier_sway[1], 0.0f);
}

TEST_F(TreeWorldTest, TreesStandOnTheGroundOrOnTheDockJustAboveIt)
{
    apply_tree_layout(world, two_trees(), false, 0);
    run_frames(1);
    ASSERT_TRUE(world.trees[0].geom);
    EXPECT_EQ(world.trees[0].geom->box.b, 1000);
    EXPECT_EQ(world.trees[0].geom_key.area, (Rect { 0, 25, 1920, 1000 }));

    // A Dock under the left tree whose top lies within a quarter of the area above the ground.
    WindowEntry dock { DOCK_WINDOW_ID, Rect { 0, 960, 400, 1000 }, false };
    std::vector<WindowEntry> windows { dock };
    run_frames(1, 0.05f, windows);
    EXPECT_EQ(world.trees[0].geom->box.b, 960);
    EXPECT_EQ(world.trees[1].geom->box.b, 1000); // the right tree is beside the Dock

    // A quarter of the 975 px area is about 244. The Dock top at 960 is 40 px above the ground and
    // is used, while one at 700 is 300 px above it.
    windows[0].rect.t = 700; // too high: the tree stays on the ground
    run_frames(1, 0.05f, windows);
    EXPECT_EQ(world.trees[0].geom->box.b, 1000);
}

TEST_F(TreeWorldTest, ATreeInsideAWindowIsCoveredAndFreezes)
{
    apply_tree_layout(world, two_trees(), false, 0);
    run_frames(1);
    Rect box = world.trees[0].geom->box;
    // One pixel larger on three sides and level at the bottom, so the whole box lies inside the
    // window.
    std::vector<WindowEntry> windows { { 42, Rect { box.l - 1, box.t - 1, box.r + 1, box.b }, true } };
    world.gust = 800.0f;
    run_frames(20, 0.05f, windows);
    EXPECT_TRUE(world.trees[0].covered);
    EXPECT_FALSE(world.trees[1].covered);
    EXPECT_EQ(world.trees[0].tier_sway[0], 0.0f);
    EXPECT_NE(world.trees[1].tier_sway[0], 0.0f);

    // The Dock never covers a tree.
    windows[0].id = DOCK_WINDOW_ID;
    run_frames(1, 0.05f, windows);
    EXPECT_FALSE(world.trees[0].covered);
}

TEST_F(TreeWorldTest, WindLeansTheTopTiersMostAndTheSlotsFollowTheSettings)
{
    apply_tree_layout(world, two_trees(), false, 0);
    world.gust = 800.0f;
    run_frames(60);
    const Tree& tree = world.trees[0];
    ASSERT_TRUE(tree.geom);
    size_t tiers = tree.geom->tiers.size();
    EXPECT_GT(tree.tier_sway[0], tree.tier_sway[tiers - 1]);
    EXPECT_GT(tree.tier_sway[0], 0.0f);
    ASSERT_TRUE(tree.slots);
    // The cached slots must equal a fresh computation from the current geometry, settings and
    // scale, and the swing arrays must have one entry for each slot or swag.
    EXPECT_EQ(*tree.slots, place_tree_slots(*tree.geom, tree.settings, world.scale));
    EXPECT_EQ(tree.ornament_swing.size(), tree.slots->slots.size());
    EXPECT_EQ(tree.swag_swing_velocity.size(), tree.slots->swags.size());
    // The lean history spans 0.08 s per tier step plus one older entry.
    EXPECT_LE(tree.lean_history.size(), 8u);
}

}
}
