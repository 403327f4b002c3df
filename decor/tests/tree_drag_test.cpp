/*
 * Checks how trees are picked, moved, resized and reported, and how a held ball is let go. Most
 * tests lay out trees, run a frame so that their geometry can be read, start a drag, and then feed
 * pointer positions through further frames until end_drag or a frame ends it. A finished drag
 * leaves its result in world.dragged_tree, where place None means there is nothing to report. Edit
 * mode, the panel state and the hooks live outside the world, so the fixture resets them before
 * and after each of its tests.
 */
#include "decor/tree_drag.h"

#include "base/log.h"
#include "decor/tree_world.h"
#include "sim/decor_hooks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

// h is a share of the area's height and, for At, x is the centre as a share of its width. In the
// 1000 px area, x 0.5 with h 0.2 gives a tree 200 px tall centred on 500.
TreeSettings shown_tree(TreePlaceKind place, float x = 0.0f, float h = 0.26f)
{
    TreeSettings settings;
    settings.place = place;
    settings.x = x;
    settings.h = h;
    settings.shown = 1;
    return settings;
}

// The counters stand at file scope so that the plain hook functions can reach them; the fixture's
// constructor sets them back to 0.
int REFRESHES = 0;
void count_refresh() { ++REFRESHES; }
int KNOCKS = 0;
// Installed only by the test that lets go of a ball; the fixture itself installs just the refresh
// counter.
void count_knock(SnowWorld&, int32_t) { ++KNOCKS; }

// A 1000 × 1000 tree area whose ground line is its bottom.
class TreeDragTest : public ::testing::Test {
protected:
    // The resets come first, because they would otherwise wipe out the refresh hook installed
    // after them.
    TreeDragTest()
    {
        reset_tree_edit_state_for_test();
        reset_decor_hooks_for_test();
        REFRESHES = 0;
        KNOCKS = 0;
        TreeInterfaceHooks hooks {};
        hooks.post_refresh_tree_hud = count_refresh;
        set_tree_interface_hooks(hooks);
        GroundArea ground;
        ground.rect = Rect { 0, 0, 1000, 1000 };
        ground.usable_r = 1000;
        ground.ground_y = 1000;
        world.ground_areas = { ground };
        GroundPile pile;
        pile.ground_y = 1000;
        world.ground_piles = { pile };
        // place None in the drag's start means that no drag is running, and in dragged_tree that
        // no result is waiting. Both are set here so that each test begins idle.
        world.tree_drag.start.place = TreePlaceKind::None;
        world.dragged_tree.settings.place = TreePlaceKind::None;
    }
    ~TreeDragTest() override
    {
        reset_tree_edit_state_for_test();
        reset_decor_hooks_for_test();
    }

    // The frame after the layout is needed because the tests go on to read the trees' geom.
    void lay_out(const TreeLayout& layout)
    {
        apply_tree_layout(world, layout, false, 0);
        frame();
    }
    // Calling this without a pointer is not neutral: it ends a drag that is under way.
    void frame(std::optional<Vec2> pointer = std::nullopt)
    {
        update_trees_before_step(world, windows, pointer, 0.016f);
    }
    // Needs at least one live tree, as the result is dereferenced unchecked. Picking changes the
    // order, so call it again rather than keep the reference.
    Tree& front() { return *front_live_tree(world); }

    SnowWorld world;
    std::vector<WindowEntry> windows;
};

// The order is simply 0, 1, 2 and so on, which leaves the last tree given in front.
TreeLayout layout_of(std::initializer_list<TreeSettings> trees)
{
    TreeLayout layout;
    layout.trees = trees;
    for (uint64_t i = 0; i < layout.trees.size(); ++i)
        layout.order.push_back(i);
    return layout;
}

TEST_F(TreeDragTest, APressOnATreePicksItAndBringsItBeforeTheOtherLiveTrees)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::Left), shown_tree(TreePlaceKind::Right), shown_tree(TreePlaceKind::At, 0.5f) }));
    // Remove the middle tree: it fades in front of the two live trees.
    apply_tree_layout(world, layout_of({ shown_tree(TreePlaceKind::Left), shown_tree(TreePlaceKind::At, 0.5f) }), false, 0);
    frame();
    ASSERT_EQ(world.trees.size(), 3u);
    ASSERT_TRUE(world.trees[2].removing);

    // Copied, because picking reorders world.trees. The bottom edge is exclusive, so b - 1 is the
    // trunk's last row.
    const Rect trunk = world.trees[0].geom->trunk;
    EXPECT_TRUE(pick_tree_at(world, static_cast<float>(trunk.l), static_cast<float>(trunk.b - 1)));
    EXPECT_EQ(world.picked_tree, std::optional<uint64_t> { 0 });
    EXPECT_EQ(world.trees[1].index, 0u); // in front of the other live tree...
    EXPECT_TRUE(world.trees[2].removing); // ...but behind the fading one

    EXPECT_FALSE(pick_tree_at(world, 500.0f, 100.0f)); // empty sky
}

TEST_F(TreeDragTest, TrunkEdgesAreExclusiveAndWindowsHideTrees)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::At, 0.5f) }));
    const Rect trunk = world.trees[0].geom->trunk;
    // Half a pixel above the ground only the trunk is there to be hit, so its left and right
    // limits can be tested without the tiers.
    float below_tiers = static_cast<float>(trunk.b) - 0.5f;
    EXPECT_TRUE(pick_tree_at(world, static_cast<float>(trunk.r) - 0.5f, below_tiers));
    EXPECT_FALSE(pick_tree_at(world, static_cast<float>(trunk.r), below_tiers));

    const Rect box = world.trees[0].geom->box;
    float x = static_cast<float>(box.l + box.r) / 2.0f;
    float y = static_cast<float>(box.t + box.b) / 2.0f;
    // The window reaches 5 px past the point, so it covers the point without covering the whole
    // tree.
    world.windows = { WorldWindow { 7, Rect { 0, 0, static_cast<int32_t>(x) + 5, 1000 } } };
    EXPECT_FALSE(pick_tree_at(world, x, y));
    world.windows = { WorldWindow { window_key(DOCK_WINDOW_ID), Rect { 0, 0, 1000, 1000 } } };
    EXPECT_TRUE(pick_tree_at(world, x, y)); // the Dock hides nothing
}

TEST_F(TreeDragTest, ATreeOfNoSizeIsNeverPicked)
{
    TreeSettings flat = shown_tree(TreePlaceKind::At, 0.5f, 0.0f);
    lay_out(layout_of({ flat }));
    // The geometry does exist, so the misses below come from its zero size and not from its
    // absence.
    ASSERT_TRUE(world.trees[0].geom);
    EXPECT_FALSE(pick_tree_at(world, 500.0f, 1000.0f));
    EXPECT_FALSE(pick_tree_at(world, 200.0f, 300.0f));
    EXPECT_FALSE(world.picked_tree);
}

// The box's centre is x 200, and dx is the pointer's distance from it: 150 gives -50 and 299 gives
// 99. The corners are tried before the box, so (100, 200) resizes although it also lies inside.
// (110, 195) is about 11.2 px from its corner, and (300, 212) is exactly 12 px away and still
// counts.
TEST(ClassifyTreeGrab, CornersResizeTheBoxMovesElsewhereMisses)
{
    TreeGeom geometry;
    geometry.box = Rect { 100, 200, 300, 500 };
    struct Case {
        float x, y;
        TreeGrab::Kind kind;
        bool right;
        float dx;
    };
    const Case cases[] = {
        { 100, 200, TreeGrab::Kind::Resize, false, 0 },
        { 110, 195, TreeGrab::Kind::Resize, false, 0 }, // within the radius above the corner
        { 300, 212, TreeGrab::Kind::Resize, true, 0 },
        { 150, 300, TreeGrab::Kind::Move, false, -50 },
        { 299, 499, TreeGrab::Kind::Move, false, 99 },
        { 300, 300, TreeGrab::Kind::Miss, false, 0 }, // the right edge is outside
        { 200, 150, TreeGrab::Kind::Miss, false, 0 },
    };
    for (const Case& c : cases) {
        TreeGrab grab = classify_tree_grab(geometry, c.x, c.y, 12.0f);
        EXPECT_EQ(grab.kind, c.kind) << c.x << "," << c.y;
        // right_corner is compared only for a resize and dx only for a move; in the other rows
        // those columns are mere filler.
        if (grab.kind == TreeGrab::Kind::Resize) {
            EXPECT_EQ(grab.right_corner, c.right);
        }
        if (grab.kind == TreeGrab::Kind::Move) {
            EXPECT_EQ(grab.dx, c.dx);
        }
    }
}

TEST_F(TreeDragTest, ResizingFromTheRightCornerKeepsTheLeftEdgeAndSnapsHeights)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::At, 0.5f, 0.2f) }));
    world.edit_mode = true;
    Rect box = front().geom->box;
    // The press is 3 px below the corner, and the drag keeps that offset. This is why each pointer
    // height in the table ends in + 3.
    ASSERT_TRUE(start_tree_drag(world, static_cast<float>(box.r) - 2.0f, static_cast<float>(box.t) + 3.0f));
    EXPECT_EQ(world.tree_drag.resize, 1);
    EXPECT_EQ(world.tree_drag.right_corner, 1);

    struct Step {
        float pointer_y;
        float h;
    };
    // The corner sits 3 px above the pointer; heights within 0.012 of 0.18, 0.26, 0.36 snap.
    const Step steps[] = {
        { 1000 - 255 + 3, 0.26f }, // 0.255
        { 1000 - 245 + 3, 0.245f }, // too far from 0.26
        { 1000 - 371 + 3, 0.36f }, // 0.371
        { 1000 - 500 + 3, 0.5f },
        { 1000 - 900 + 3, 0.6f }, // at most 0.6
        { 1000 - 20 + 3, 0.12f }, // at least 0.12
    };
    for (const Step& step : steps) {
        // In the first row the pointer is at 748 and the corner at 745, so the height is 255 px or
        // 0.255, and 0.26 is near enough to snap to. 0.245 is 0.015 away from 0.26 and stays as it
        // is, while 0.371 is 0.011 from 0.36 and snaps.
        frame(Vec2 { static_cast<float>(box.r), step.pointer_y });
        ASSERT_EQ(front().settings.place, TreePlaceKind::At);
        EXPECT_FLOAT_EQ(front().settings.h, step.h) << step.pointer_y;
        // The first frame changes the settings; a second one with the same pointer lets the box
        // catch up before its left edge is compared.
        frame(Vec2 { static_cast<float>(box.r), step.pointer_y });
        EXPECT_EQ(front().geom->box.l, box.l) << "the left edge stays";
    }
}

TEST_F(TreeDragTest, MovingSnapsToTheEdgesWithinOnePercent)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::At, 0.5f, 0.25f) }));
    world.edit_mode = true;
    ASSERT_TRUE(start_tree_drag(world, 510.0f, 900.0f)); // 10 px right of the centre
    // The tree is 180 px wide; Right puts its left edge at 1000 - 180 - 30 = 790.
    frame(Vec2 { 790.0f + 90.0f + 10.0f + 9.0f, 900.0f });
    // The pointer is at 899 and the centre at 889, 9 px from the 880 of Right, which is within 1 %
    // of the 1000 px width.
    EXPECT_EQ(front().settings.place, TreePlaceKind::Right);
    EXPECT_EQ(front().settings.x, 0.0f);
    frame(Vec2 { 790.0f + 90.0f + 10.0f + 12.0f, 900.0f });
    // Three pixels further on the centre is 892, 12 px away, so the tree is placed freely at
    // 0.892.
    EXPECT_EQ(front().settings.place, TreePlaceKind::At);
    EXPECT_NEAR(front().settings.x, 0.892f, 1e-4f);
    frame(Vec2 { 30.0f + 90.0f + 10.0f - 10.0f, 900.0f });
    // Left puts the centre at 30 + 90 = 120. The pointer at 120 means a centre of 110, and 10 px
    // off still snaps.
    EXPECT_EQ(front().settings.place, TreePlaceKind::Left);
    frame(Vec2 { -500.0f, 900.0f }); // clamped into the area
    EXPECT_EQ(front().settings.place, TreePlaceKind::At);
    // Half of the 180 px width is 90, the leftmost centre that keeps the tree inside. That is 30
    // px from Left's centre, so it doesn't snap.
    EXPECT_EQ(front().settings.x, 0.09f);
}

TEST_F(TreeDragTest, AFinishedDragReportsTheNewSettingsOnlyWhenTheyChanged)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::Left), shown_tree(TreePlaceKind::Right) }));
    world.edit_mode = true;
    ASSERT_TRUE(start_tree_drag(world, 850.0f, 950.0f));
    // Ended without a frame in between, so the settings equal those at the start and no result is
    // left.
    end_drag(world);
    EXPECT_EQ(world.dragged_tree.settings.place, TreePlaceKind::None);

    ASSERT_TRUE(start_tree_drag(world, 850.0f, 950.0f));
    frame(Vec2 { 500.0f, 950.0f });
    end_drag(world);
    EXPECT_EQ(world.tree_drag.start.place, TreePlaceKind::None);
    // The index is the tree's place in the layout, by which the receiver of the result can tell
    // which tree changed.
    EXPECT_EQ(world.dragged_tree.index, 1u);
    EXPECT_EQ(world.dragged_tree.settings.place, TreePlaceKind::At);
    EXPECT_EQ(world.dragged_tree.settings, front().settings);
}

TEST_F(TreeDragTest, DraggingOntoAWindowStopsWhereTheTreeLastStood)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::Right, 0.0f, 0.25f) }));
    world.edit_mode = true;
    ASSERT_TRUE(start_tree_drag(world, 880.0f, 950.0f));
    frame(Vec2 { 700.0f, 950.0f });
    // Copied before the blocked move, to be compared with both the tree and the reported result.
    TreeSettings last = front().settings;
    // The window covers x 0 to 450 down to the ground. A tree centred on 700 stands clear of it,
    // while one centred on 200 would not.
    windows = { { 9, Rect { 0, 500, 450, 1000 }, true } };
    frame(Vec2 { 200.0f, 950.0f });
    EXPECT_EQ(world.tree_drag.start.place, TreePlaceKind::None);
    EXPECT_EQ(front().settings, last);
    EXPECT_EQ(world.dragged_tree.settings, last);
}

TEST_F(TreeDragTest, AFrameWithoutPointerEndsTheDragAndAHiddenTreeCancelsIt)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::Right) }));
    world.edit_mode = true;
    ASSERT_TRUE(start_tree_drag(world, 880.0f, 950.0f));
    frame(std::nullopt);
    EXPECT_EQ(world.tree_drag.start.place, TreePlaceKind::None);

    // Starting again also shows that the first drag left nothing behind that would block a new
    // one.
    ASSERT_TRUE(start_tree_drag(world, 880.0f, 950.0f));
    front().settings.shown = 0;
    // Emptied first, so that a result written by the cancelled drag would be noticed.
    world.dragged_tree.settings.place = TreePlaceKind::None;
    // A pointer is given this time, so the missing pointer can't be what ends the drag.
    frame(Vec2 { 10.0f, 10.0f });
    EXPECT_EQ(world.tree_drag.start.place, TreePlaceKind::None);
    EXPECT_EQ(world.dragged_tree.settings.place, TreePlaceKind::None);
}

// Positions and heights are shares of the area, so a side of zero would be divided by. No size at
// all, no height and no width are each tried with a resize and with a move.
TEST(DraggedTreeSettings, AnAreaWithoutSizeChangesNothing)
{
    TreeDrag resize;
    resize.resize = 1;
    resize.right_corner = 1;
    TreeSettings settings = shown_tree(TreePlaceKind::At, 0.5f);
    for (Rect area : { Rect { 0, 0, 0, 0 }, Rect { 0, 0, 1000, 0 }, Rect { 0, 100, 0, 1000 } }) {
        EXPECT_FALSE(dragged_tree_settings(resize, settings, area, area.b, 5.0f, 5.0f));
        EXPECT_FALSE(dragged_tree_settings(TreeDrag {}, settings, area, area.b, 5.0f, 5.0f));
    }
}

TEST_F(TreeDragTest, LeavingEditModeTwiceLogsAndRefreshesOnce)
{
    LogCapture log;
    TREE_EDIT_MODE = true;
    {
        std::lock_guard guard(TREE_HUD_STATE.lock);
        TREE_HUD_STATE.state.settings = shown_tree(TreePlaceKind::Left);
    }
    leave_tree_edit_mode();
    // The second call finds edit mode already off, so it must add neither a log line nor a
    // refresh.
    leave_tree_edit_mode();
    EXPECT_FALSE(TREE_EDIT_MODE);
    EXPECT_EQ(log.lines(), std::vector<std::string> { "tree: edit mode off" });
    EXPECT_EQ(REFRESHES, 1);
    std::lock_guard guard(TREE_HUD_STATE.lock);
    EXPECT_EQ(TREE_HUD_STATE.state.settings.place, TreePlaceKind::None);
}

TEST_F(TreeDragTest, ThePanelStateFollowsTheFrontTreeInEditMode)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::Right, 0.0f, 0.25f) }));
    // Outside edit mode the panel has no tree to follow, even though one is shown.
    EXPECT_EQ(compute_tree_hud_state(world).settings.place, TreePlaceKind::None);
    world.edit_mode = true;
    world.scale = 2.0f;
    TreeHudState state = compute_tree_hud_state(world);
    EXPECT_EQ(state.settings, front().settings);
    // The tree's box is 790, 750, 970, 1000, and it grows on each side by a margin of 12 times the
    // scale, here 24.
    EXPECT_EQ(state.rect, (Rect { 790 - 24, 750 - 24, 970 + 24, 1000 + 24 }));
    EXPECT_EQ(state.covered, 0);
    // The grown rectangle begins at 766, so a blocked area ending at 767 overlaps it by one pixel,
    // and that is enough.
    world.blocked_rects = { Rect { 0, 0, 767, 1000 } };
    TreeHudState blocked = compute_tree_hud_state(world);
    EXPECT_EQ(blocked.covered, 1);
    EXPECT_FALSE(same_tree_hud_state(state, blocked));
    EXPECT_TRUE(same_tree_hud_state(no_tree_hud_state(), TreeHudState { shown_tree(TreePlaceKind::None), {}, 0 }));

    publish_tree_hud_state(state);
    // The count runs from the fixture's constructor, so it also shows that laying out trees and
    // computing the state asked for no refresh.
    EXPECT_EQ(REFRESHES, 1);
    std::lock_guard guard(TREE_HUD_STATE.lock);
    EXPECT_TRUE(same_tree_hud_state(TREE_HUD_STATE.state, state));
}

TEST(SubtractRect, LeavesThePartsOutside)
{
    const Rect a { 0, 0, 10, 10 };
    EXPECT_EQ(subtract_rect(a, Rect { 20, 20, 30, 30 }), std::vector<Rect> { a });
    EXPECT_EQ(subtract_rect(a, Rect { 10, 0, 20, 10 }), std::vector<Rect> { a }); // touching only
    EXPECT_TRUE(subtract_rect(a, Rect { -1, -1, 11, 11 }).empty());
    // The strips above and below keep the full width, and the side pieces fill only the rows
    // between, so nothing overlaps. The areas add up: 40 + 30 + 9 + 12 = 91, which is 100 less the
    // 3 × 3 hole. The order is part of what is checked.
    EXPECT_EQ(subtract_rect(a, Rect { 3, 4, 6, 7 }),
        (std::vector<Rect> { { 0, 0, 10, 4 }, { 0, 7, 10, 10 }, { 0, 4, 3, 7 }, { 6, 4, 10, 7 } }));
}

TEST_F(TreeDragTest, GrabAndHitRectanglesLeaveOutWindowsButNotTheDock)
{
    lay_out(layout_of({ shown_tree(TreePlaceKind::Right, 0.0f, 0.25f) }));
    std::vector<Rect> whole = tree_grab_rects(world);
    // The trunk comes first, followed by five more rectangles.
    ASSERT_EQ(whole.size(), 1u + 5u);
    EXPECT_EQ(whole[0], front().geom->trunk);

    world.windows = { WorldWindow { window_key(DOCK_WINDOW_ID), Rect { 0, 900, 1000, 1000 } } };
    EXPECT_EQ(tree_grab_rects(world), whole);
    world.windows.push_back(WorldWindow { 5, Rect { 0, 0, 880, 1000 } });
    for (const Rect& rect : tree_grab_rects(world))
        EXPECT_GE(rect.l, 880);

    // The box grown by 12 is 778, 738, 982, 1012. Taking away the window, which ends at x 880 and
    // y 1000, leaves the strip below it and the part to its right; the Dock takes nothing away.
    EXPECT_EQ(compute_tree_hit_rects(world), (std::vector<Rect> { { 778, 1000, 982, 1012 }, { 880, 738, 982, 1000 } }));
    world.blocked_rects = { Rect { 981, 0, 1000, 10 } };
    EXPECT_EQ(compute_tree_hit_rects(world).size(), 2u); // above the grown box
    // This one lies outside the tree's own box, which ends at 970 and 1000, but touches the
    // margin. Unlike a window, a blocked area isn't cut out: it empties the whole list.
    world.blocked_rects = { Rect { 975, 1000, 1000, 1010 } };
    EXPECT_TRUE(compute_tree_hit_rects(world).empty());
}

TEST_F(TreeDragTest, ABallHeldStillDropsAndAFastFlickIsCappedAndKnocksTheSnowmanApart)
{
    DecorHooks hooks {};
    hooks.knock_apart_snowman = count_knock;
    set_decor_hooks(hooks);
    world.scale = 1.0f;
    Ball ball;
    ball.id = 4;
    ball.state = BallState::Held;
    world.balls = { ball };

    // A sample is a time and a position. 30 px in 0.005 s would be 6000 px/s, but the samples span
    // too little time to count as a throw, so the ball just drops.
    world.ball_drag = BallDrag { { { 1.0f, 10.0f, 10.0f }, { 1.005f, 40.0f, 10.0f } }, {}, 4 };
    end_drag(world);
    EXPECT_FALSE(world.ball_drag);
    EXPECT_EQ(world.balls[0].state, BallState::Flying);
    EXPECT_EQ(world.balls[0].vx, 0.0f);
    EXPECT_EQ(world.balls[0].vy, 0.0f);

    world.ball_drag = BallDrag { { { 1.0f, 0.0f, 100.0f }, { 1.1f, 24.0f, 68.0f } }, {}, 4 }; // 400 px/s
    end_drag(world);
    // The samples give 24 / 0.1 = 240 px/s across and -320 px/s, which is upward, for a speed of
    // 400. A throw this slow keeps 0.3 of its sideways speed, 72 px/s, and doesn't knock the
    // figure apart.
    EXPECT_FLOAT_EQ(world.balls[0].vx, 0.3f * 240.0f);
    EXPECT_EQ(world.balls[0].vy, 0.0f); // no upward part
    EXPECT_EQ(KNOCKS, 0);

    world.ball_drag = BallDrag { { { 1.0f, 0.0f, 0.0f }, { 1.1f, 500.0f, 0.0f } }, {}, 4 }; // 5000 px/s
    end_drag(world);
    // 500 px in 0.1 s is 5000 px/s, cut down to 3200; only this fast throw calls the knock hook.
    EXPECT_FLOAT_EQ(world.balls[0].vx, 3200.0f);
    EXPECT_EQ(KNOCKS, 1);

    world.ball_drag = BallDrag { {}, {}, 99 }; // a ball that is gone is simply forgotten
    end_drag(world);
    EXPECT_FALSE(world.ball_drag);
}

}
}
