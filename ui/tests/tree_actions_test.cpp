// The interface's tree actions against a settings file in a temporary home:
// what they store, what they hand the render thread, the undo step and the
// hint counter.

#include "ui/tree_actions.h"

#include "base/log.h"
#include "base/paths.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "decor/tree_geometry.h"
#include "decor/tree_interface.h"
#include "frame/frame_function.h"
#include "ui/tree_slots.h"

#include <gtest/gtest.h>

#include <deque>

namespace tovrin {
namespace {

// Stands outside the fixture because the hook that counts it captures nothing. It therefore
// survives from test to test, and SetUp sets it back to zero.
int HUD_REFRESHES = 0;

class TreeActions : public ::testing::Test {
protected:
    // Slots, actions and edit state are process-wide, so they are emptied before each test. The
    // action hooks capture this and must not be called after the fixture is gone.
    void SetUp() override
    {
        reset_tree_slots_for_test();
        reset_tree_actions_for_test();
        reset_tree_edit_state_for_test();
        HUD_REFRESHES = 0;
        TreeInterfaceHooks hooks {};
        hooks.post_refresh_tree_hud = [] { ++HUD_REFRESHES; };
        set_tree_interface_hooks(hooks);
        // The first hook counts refreshes of the settings window, the second tells whether that
        // window exists. It reads window_built at the time of the call, so a test can change the
        // answer midway.
        set_tree_action_hooks({ [this] { ++settings_refreshes; }, [this] { return window_built; } });
        std::lock_guard guard(TREE_AREA.lock);
        // The round width of 2000 is what the place fractions and gap centres in the tests below
        // are worked out from.
        TREE_AREA.rect = Rect { 0, 0, 2000, 1000 };
    }
    // Clears the hooks and the area, so a later test in the same process starts with neither.
    void TearDown() override
    {
        set_tree_interface_hooks({});
        reset_tree_actions_for_test();
        std::lock_guard guard(TREE_AREA.lock);
        TREE_AREA.rect.reset();
    }

    // Loads, changes and writes under one hold of SETTINGS_LOCK, so no other holder can write in
    // between. The order lists tree indexes from back to front, which makes its last entry the top
    // tree. The lock is released on return, before the action under test runs.
    void store(const std::vector<TreeSettings>& trees, std::vector<size_t> order)
    {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.trees = trees;
        settings.tree_order = std::move(order);
        write_settings(settings);
    }
    static TreeSettings shown_tree(TreePlace place)
    {
        TreeSettings tree;
        tree.set_tree_place(place);
        tree.shown = 1;
        return tree;
    }
    // Returns a copy and leaves the command in its slot, so a test may look at it several times.
    static TreeCommand pending()
    {
        std::lock_guard guard(PENDING_TREE_COMMAND.lock);
        return PENDING_TREE_COMMAND.command;
    }
    // Empty when there is no undo step to go back to.
    static std::optional<TreeLayout> snapshot()
    {
        std::lock_guard guard(TREE_UNDO_SNAPSHOT.lock);
        return TREE_UNDO_SNAPSHOT.layout;
    }

    TemporaryHome home;
    int settings_refreshes { 0 };
    // Cleared by the test that checks that the settings window's controls do nothing before the
    // window is built.
    bool window_built { true };
};

TEST_F(TreeActions, EditModeNeedsShownTreesAndCountsTheHintOncePerEntry)
{
    // A default tree is not shown, so the attempt is refused and uses up none of the counted
    // hints.
    store({ TreeSettings {} }, { 0 });
    enter_tree_edit_mode();
    EXPECT_FALSE(TREE_EDIT_MODE.load());
    EXPECT_EQ(load_settings().tree_hints, 0);

    store({ shown_tree(TreePlace::right()) }, { 0 });
    enter_tree_edit_mode();
    // The second call finds edit mode already on, so neither the hint counter nor the panel
    // refresh count moves past 1.
    enter_tree_edit_mode();
    EXPECT_TRUE(TREE_EDIT_MODE.load());
    EXPECT_TRUE(TREE_HINTS_VISIBLE.load());
    EXPECT_EQ(load_settings().tree_hints, 1);
    EXPECT_EQ(HUD_REFRESHES, 1);
}

TEST_F(TreeActions, TheHintShowsForTheFirstThreeEntriesOnly)
{
    store({ shown_tree(TreePlace::right()) }, { 0 });
    std::vector<bool> shown;
    for (int entry = 0; entry < 5; ++entry) {
        enter_tree_edit_mode();
        shown.push_back(TREE_HINTS_VISIBLE.load());
        // Cleared by hand so that the next call counts as a new entry and not as a repeat within
        // the same one.
        TREE_EDIT_MODE.store(false);
    }
    EXPECT_EQ(shown, (std::vector<bool> { true, true, true, false, false }));
    // The stored counter stops at 3 although edit mode was entered five times.
    EXPECT_EQ(load_settings().tree_hints, 3);
}

TEST_F(TreeActions, PickSetsOneAttributeByTagAndKeepsAnUndoStep)
{
    // The tens of a tag pick the attribute and the units pick the choice. For 13 that is attribute
    // 1, lights, and choice 3, off. For 59 it is attribute 5, style, and choice 9, which is past
    // the end and becomes the last style. Tens of 9 have no attribute of their own and fall to the
    // size, so 92 gives the same 0.36 as size choice 2.
    struct Case {
        int64_t tag;
        std::function<bool(const TreeSettings&)> holds;
    };
    const Case cases[] = {
        { 2, [](const TreeSettings& t) { return t.needles == Needles::Frosted; } },
        { 13, [](const TreeSettings& t) { return t.lights == Lights::Off; } },
        { 19, [](const TreeSettings& t) { return t.lights == Lights::Off; } },  // clamped to the last choice
        { 21, [](const TreeSettings& t) { return t.ornaments == Ornaments::Candy; } },
        { 32, [](const TreeSettings& t) { return t.topper == Topper::Angel; } },
        { 40, [](const TreeSettings& t) { return t.h == 0.18f; } },
        { 59, [](const TreeSettings& t) { return t.style == TreeStyle::Storybook; } },
        { 63, [](const TreeSettings& t) { return t.garland == Garland::Pearls; } },
        { 70, [](const TreeSettings& t) { return t.pattern == LightPattern::Steady; } },
        { 92, [](const TreeSettings& t) { return t.h == 0.36f; } },
        { -5, [](const TreeSettings& t) { return t.needles == Needles::Pine; } },  // counts as 0
    };
    for (const Case& test : cases) {
        TreeSettings start = shown_tree(TreePlace::right());
        // Spruce and Chase differ from what tags -5 and 70 should set; with the defaults those
        // cases could pass without any change being made.
        start.needles = Needles::Spruce;
        start.pattern = LightPattern::Chase;
        store({ start }, { 0 });
        pick_tree_decoration(test.tag);
        Settings stored = load_settings();
        EXPECT_TRUE(test.holds(stored.trees[0])) << "tag " << test.tag;
        EXPECT_EQ(pending().kind, TreeCommandKind::NewLayout);
        // The render thread gets the very trees that were written to the settings, so picture and
        // file agree.
        EXPECT_EQ(pending().layout.trees, stored.trees);
    }
}

TEST_F(TreeActions, PickingTheChosenItemWritesAndStoresButKeepsTheEarlierUndoStep)
{
    store({ shown_tree(TreePlace::right()) }, { 0 });
    pick_tree_decoration(1);  // spruce
    std::optional<TreeLayout> before_first = snapshot();
    ASSERT_TRUE(before_first);
    EXPECT_EQ(before_first->trees[0].needles, Needles::Pine);
    {
        std::lock_guard guard(PENDING_TREE_COMMAND.lock);
        // Emptied so that the NewLayout seen below can come only from the second pick.
        PENDING_TREE_COMMAND.command = {};
    }
    pick_tree_decoration(1);
    // The second pick leaves the tree as it was, so taking a new snapshot would replace the useful
    // step, back to pine, with one that undoes nothing.
    EXPECT_EQ(snapshot(), before_first);
    EXPECT_EQ(pending().kind, TreeCommandKind::NewLayout);
    EXPECT_EQ(settings_refreshes, 2);
}

TEST_F(TreeActions, ShuffleAlwaysChangesOneOfTheFourVisibleChoices)
{
    TreeSettings base = shown_tree(TreePlace::at(0.3f));
    // A source that redraws exactly the base's choices every time.
    RandomSource same = [] { return uint64_t { 0 }; };
    // With all draws equal to the base, the needles are moved on by one, here from pine to spruce.
    // Place, height and the shown flag are never drawn and stay as they were.
    TreeSettings drawn = random_decoration(base, same);
    EXPECT_EQ(drawn.needles, Needles::Spruce);
    EXPECT_EQ(drawn.tree_place(), base.tree_place());
    EXPECT_EQ(drawn.h, base.h);
    EXPECT_EQ(drawn.shown, base.shown);
    // The last choices drawn again: the needles wrap round to the first.
    TreeSettings last = base;
    last.needles = Needles::Gold;
    last.lights = Lights::Off;
    last.ornaments = Ornaments::None;
    last.topper = Topper::None;
    EXPECT_EQ(random_decoration(last, [] { return uint64_t { 0xFFFFFFFFFFFFFFFFull }; }).needles, Needles::Pine);
    // Repeated with real random numbers, because the four choices matching the base at once is a
    // matter of chance. A round fails only if all four are equal; a few matching ones are fine.
    for (int round = 0; round < 200; ++round) {
        TreeSettings result = random_decoration(base, fresh_random_source());
        EXPECT_FALSE(result.needles == base.needles && result.lights == base.lights
            && result.ornaments == base.ornaments && result.topper == base.topper);
    }
}

TEST_F(TreeActions, WidestGapTable)
{
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> boxes;
        int32_t centre;
    };
    // Boxes are left and right edges within 0 to 2000. For 100 to 300 and 1800 to 1900 the gaps
    // are 100, 1500 and 100 wide, so the centre is (300 + 1800) / 2 = 1050. In the nested case the
    // right-hand gap must start at 1000, the furthest edge so far; starting at 900, the end of the
    // inner box, would give 1450 instead of 1500.
    const Case cases[] = {
        { {}, 1000 },
        { { { 0, 300 } }, 1150 },                      // a tree in the left corner
        { { { 0, 300 }, { 1700, 2000 } }, 1000 },      // trees in both corners
        { { { 100, 300 }, { 1800, 1900 } }, 1050 },    // the middle gap beats the edges
        { { { 0, 1200 }, { 1300, 2000 } }, 1250 },     // the only real gap between two trees
        { { { 500, 1000 }, { 1500, 2000 } }, 250 },    // equal gaps: the leftmost wins
        { { { -50, 2100 } }, 1000 },                   // no gap at all: the middle
        { { { 600, 900 }, { 500, 1000 } }, 1500 },     // unsorted and nested
    };
    for (const Case& test : cases)
        EXPECT_EQ(widest_gap_centre(0, 2000, test.boxes), test.centre);
}

TEST_F(TreeActions, AddStandsTheNewTreeInTheWidestGapOnTop)
{
    store({ shown_tree(TreePlace::left()) }, { 0 });
    add_tree();
    Settings stored = load_settings();
    ASSERT_EQ(stored.trees.size(), 2u);
    // The new index goes to the end of the order, which is the front, so the added tree becomes
    // the top one.
    EXPECT_EQ(stored.tree_order, (std::vector<size_t> { 0, 1 }));
    const TreeSettings& added = stored.trees[1];
    EXPECT_EQ(added.place, TreePlaceKind::At);
    EXPECT_EQ(added.h, TREE_HEIGHT_DEFAULT);
    EXPECT_EQ(added.shown, 1);
    Rect area { 0, 0, 2000, 1000 };
    // The expected place comes from the same layout function the trees are drawn by. The free gap
    // runs from the left tree's right edge to 2000, and its centre is stored as a fraction of the
    // area's width. If the box ended at 400, the centre would be 1200 and x would be 0.6.
    TreeGeom left = lay_out_tree(stored.trees[0], area, area.b);
    EXPECT_FLOAT_EQ(added.x, static_cast<float>((left.box.r + 2000) / 2) / 2000.0f);
    EXPECT_EQ(pending().kind, TreeCommandKind::NewLayoutWithAddedTree);
    EXPECT_EQ(pending().added_index, 1u);
}

TEST_F(TreeActions, AddDoesNothingWithoutAnAreaOrWithFourTrees)
{
    // No area yet, or one without width: nowhere to stand a tree (a zero
    // width would also make the place fraction NaN, a negative one flip it).
    const std::optional<Rect> no_areas[] = { std::nullopt, Rect { 500, 0, 500, 1000 }, Rect { 900, 0, 100, 1000 },
        Rect { 0, 0, -1, 1000 } };
    for (const std::optional<Rect>& area : no_areas) {
        // Names the area in a failure message, since all passes share the same expectations.
        SCOPED_TRACE(area ? debug_rect(*area) : "none");
        {
            std::lock_guard guard(TREE_AREA.lock);
            TREE_AREA.rect = area;
        }
        store({ shown_tree(TreePlace::left()) }, { 0 });
        add_tree();
        EXPECT_EQ(load_settings().trees.size(), 1u);
        EXPECT_EQ(pending().kind, TreeCommandKind::Empty);
        // A refused add must leave no undo step, or the next undo would restore a layout that
        // never changed.
        EXPECT_FALSE(snapshot());
    }

    {
        std::lock_guard guard(TREE_AREA.lock);
        TREE_AREA.rect = Rect { 0, 0, 2000, 1000 };
    }
    std::vector<TreeSettings> four(4, shown_tree(TreePlace::right()));
    store(four, { 0, 1, 2, 3 });
    add_tree();
    EXPECT_EQ(load_settings().trees.size(), 4u);
    // Unlike the case without an area, a full set of four still hands the unchanged layout to the
    // render thread; there is just no added tree in it and no undo step.
    EXPECT_EQ(pending().kind, TreeCommandKind::NewLayout);
    EXPECT_FALSE(snapshot());
}

TEST_F(TreeActions, RemoveRenumbersTheOrderAndNeedsTwoTrees)
{
    store({ shown_tree(TreePlace::left()) }, { 0 });
    // The last tree can't be removed, so the list never becomes empty this way.
    remove_top_tree();
    EXPECT_EQ(load_settings().trees.size(), 1u);

    TreeSettings a = shown_tree(TreePlace::left());
    TreeSettings b = shown_tree(TreePlace::right());
    TreeSettings c = shown_tree(TreePlace::at(0.5f));
    // Back to front: c, a, b; the top tree (b, index 1) goes.
    store({ a, b, c }, { 2, 0, 1 });
    // Taking out index 1 moves c from index 2 to 1, so its entry in the order has to drop by one
    // as well. The order 2, 0, 1 first loses its last entry and then becomes 1, 0, which still
    // means c behind a.
    remove_top_tree();
    Settings stored = load_settings();
    EXPECT_EQ(stored.trees, (std::vector<TreeSettings> { a, c }));
    EXPECT_EQ(stored.tree_order, (std::vector<size_t> { 1, 0 }));
}

TEST_F(TreeActions, UndoRestoresTheLayoutBeforeTheLastPanelChangeOnce)
{
    store({ shown_tree(TreePlace::left()) }, { 0 });
    add_tree();
    ASSERT_EQ(load_settings().trees.size(), 2u);
    EXPECT_TRUE(undo_tree_edit());
    Settings stored = load_settings();
    EXPECT_EQ(stored.trees.size(), 1u);
    EXPECT_EQ(pending().kind, TreeCommandKind::NewLayout);
    EXPECT_EQ(pending().layout.trees, stored.trees);
    // The step is used up by the first undo, so there is no redo by undoing twice.
    EXPECT_FALSE(undo_tree_edit());
}

TEST_F(TreeActions, UndoAfterASettingsWindowChangeGoesBackBeforeTheLastPanelAction)
{
    store({ shown_tree(TreePlace::right()) }, { 0 });
    // This pick takes the snapshot: star topper, right corner, default height.
    pick_tree_decoration(31);  // snowflake topper
    TreeControls controls;
    controls.shown = true;
    controls.size_tag = 2;
    controls.place_tag = 0;
    controls.topper_index = 1;
    // Changes from the settings window take no snapshot of their own. The undo below therefore
    // jumps back over both changes, and the new size and place are lost along with the topper.
    apply_tree_controls(controls);
    EXPECT_EQ(load_settings().trees[0].h, 0.36f);
    EXPECT_TRUE(undo_tree_edit());
    TreeSettings restored = load_settings().trees[0];
    EXPECT_EQ(restored.topper, Topper::Star);
    EXPECT_EQ(restored.place, TreePlaceKind::Right);
    EXPECT_EQ(restored.h, TREE_HEIGHT_DEFAULT);
}

TEST_F(TreeActions, SettingsWindowControlsTable)
{
    TreeSettings start = shown_tree(TreePlace::at(0.4f));
    start.h = 0.5f;
    struct Case {
        TreeControls controls;
        TreePlace place;
        float height;
        TreeStyle style;
    };
    // The numbers after the flag are size, place and style. Size -1 is clamped to small, 0.18, and
    // style 9 to the last one, Storybook. Size 3 and place 2 stand for custom and leave the stored
    // values alone.
    const Case cases[] = {
        { { true, 3, 2, 0, 0, 0, 0, 0, 0, 0 }, TreePlace::at(0.4f), 0.5f, TreeStyle::Fir },   // custom keeps both
        { { true, -1, 1, 9, 0, 0, 0, 0, 0, 0 }, TreePlace::right(), 0.18f, TreeStyle::Storybook },
        { { false, 1, 0, 1, 0, 0, 0, 0, 0, 0 }, TreePlace::left(), 0.26f, TreeStyle::Nordic },
    };
    for (const Case& test : cases) {
        // The order 1, 0 puts tree 0 on top, and that is the tree the controls act on. Both trees
        // start out equal, so a change that reached tree 1 by mistake would show.
        store({ start, start }, { 1, 0 });
        apply_tree_controls(test.controls);
        Settings stored = load_settings();
        EXPECT_EQ(stored.trees[0].tree_place(), test.place);
        EXPECT_EQ(stored.trees[0].h, test.height);
        EXPECT_EQ(stored.trees[0].style, test.style);
        // The shown flag goes to every tree; the others keep their choices.
        EXPECT_EQ(stored.trees[1].shown, test.controls.shown ? 1 : 0);
        EXPECT_EQ(stored.trees[1].h, 0.5f);
        EXPECT_FALSE(snapshot());
    }
    // Before the window exists its controls hold no choices to apply, so the stored tree must come
    // through unchanged even with controls that would alter it.
    window_built = false;
    store({ start }, { 0 });
    apply_tree_controls(cases[1].controls);
    EXPECT_EQ(load_settings().trees[0], start);
}

}
}
