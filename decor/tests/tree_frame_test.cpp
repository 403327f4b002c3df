/*
 * Runs the frame-level tree code against a settings file in a temporary home, with hooks that
 * record what the interface would have been told. Each fixture test starts from a world loaded
 * from that file and run for one frame, then drags, picks or queues a layout and compares the
 * world, the file and the recorded events. The events and the edit state are global, so the
 * fixture resets them before it builds the world.
 */
#include "decor/tree_frame.h"

#include "base/log.h"
#include "base/paths.h"
#include "decor/tree_drag.h"
#include "decor/tree_store.h"
#include "decor/tree_world.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <string>
#include <vector>

namespace tovrin {
namespace {

// Hook calls in the order they came, so tests can check the sequence as well as the number.
// Publishing hit rectangles and taking a command add no entry.
std::vector<std::string> EVENTS;
TreeLayout STORED_COMMAND;
std::optional<TreeLayout> OFFERED_COMMAND;
std::vector<Rect> HIT_RECTS;
std::optional<Rect> AREA;

TreeInterfaceHooks recording_hooks()
{
    TreeInterfaceHooks hooks {};
    hooks.post_refresh_tree_hud = [] { EVENTS.push_back("refresh"); };
    hooks.raise_tree_refresh_pending = [] { EVENTS.push_back("pending"); };
    hooks.clear_tree_undo_snapshot = [] { EVENTS.push_back("undo cleared"); };
    hooks.store_tree_command = [](const TreeLayout& layout) {
        EVENTS.push_back("command");
        STORED_COMMAND = layout;
    };
    // Hands out an offered layout once: the offer is emptied on the way, so a second call returns
    // false and leaves the arguments alone. It never reports an added tree.
    hooks.take_tree_command = [](TreeLayout& layout, bool& has_added, uint64_t& added_index) {
        if (!OFFERED_COMMAND)
            return false;
        layout = *OFFERED_COMMAND;
        OFFERED_COMMAND.reset();
        has_added = false;
        added_index = 0;
        return true;
    };
    // Sets the flag as well, so a test can see the switch to editing in TREE_EDIT_MODE and not
    // just in the events.
    hooks.enter_tree_edit_mode = [] {
        EVENTS.push_back("edit mode");
        TREE_EDIT_MODE = true;
    };
    hooks.publish_tree_hit_rects = [](const std::vector<Rect>& rects) { HIT_RECTS = rects; };
    hooks.publish_tree_area = [](std::optional<Rect> area) {
        EVENTS.push_back("area");
        AREA = area;
    };
    return hooks;
}

// Leaves x at its default, so a caller that places the tree with TreePlaceKind::At sets x
// afterwards.
TreeSettings tree(TreePlaceKind place, float h, TreeStyle style)
{
    TreeSettings settings;
    settings.place = place;
    settings.h = h;
    settings.shown = 1;
    settings.style = style;
    return settings;
}

// Two shown trees in the settings file of a temporary home, a world on a
// 1000 × 1000 tree area.
class TreeFrameTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the temporary home is in place when the
    // settings file is written.
    TreeFrameTest()
    {
        reset_tree_edit_state_for_test();
        reset_tree_output_for_test();
        EVENTS.clear();
        OFFERED_COMMAND.reset();
        HIT_RECTS.clear();
        AREA.reset();
        set_tree_interface_hooks(recording_hooks());

        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // fresh_world() reads it. The first tree has keys without a number, the second has tree2_
        // keys.
        std::ofstream(settings_file()) << "tree=1\ntree_count=2\ntree_place=left\ntree2_place=right\ntree2_h=0.3\ntree2_style=nordic\n";

        world = fresh_world();
    }
    // Leaves no edit mode or published output behind for tests that run later in the same process.
    ~TreeFrameTest() override
    {
        reset_tree_edit_state_for_test();
        reset_tree_output_for_test();
    }

    static std::string settings_file() { return app_data_dir() + "/settings.txt"; }
    static std::string settings_text()
    {
        std::ostringstream text;
        text << std::ifstream(settings_file()).rdbuf();
        return text.str();
    }

    // Loads the trees from the file and runs one frame on flat ground at y = 1000. It uses no
    // fixture member, so a test can call it again to act out a restart.
    static SnowWorld fresh_world()
    {
        SnowWorld world;
        apply_stored_trees(world);
        FrameInput input;
        GroundArea ground;
        ground.rect = Rect { 0, 0, 1000, 1000 };
        ground.usable_r = 1000;
        ground.ground_y = 1000;
        input.ground_areas = { ground };
        input.dt = 0.016f;
        update_trees_for_frame(world, input);
        return world;
    }

    TemporaryHome home;
    SnowWorld world;
};

// Leaves out running state such as appear and geometry, so two worlds can be compared by what
// would be stored.
std::vector<TreeSettings> settings_of(const SnowWorld& world)
{
    std::vector<TreeSettings> result;
    for (const Tree& tree : world.trees)
        result.push_back(tree.settings);
    return result;
}

TEST_F(TreeFrameTest, StoredTreesStandOnTheGroundAtOnce)
{
    ASSERT_EQ(world.trees.size(), 2u);
    EXPECT_EQ(world.trees[1].settings.style, TreeStyle::Nordic);
    // Trees from the file skip the growing and are full size after the first frame.
    EXPECT_EQ(world.trees[0].appear, 1.0f);
    ASSERT_TRUE(world.trees[0].geom); // the ground piles were made for them
    EXPECT_EQ(world.trees[0].geom->box.b, 1000);
}

TEST_F(TreeFrameTest, AFinishedDragWritesTheTreeKeysAndAReloadGivesTheSameTrees)
{
    LogCapture log;
    TREE_EDIT_MODE = true;
    world.edit_mode = true;
    ASSERT_TRUE(start_tree_drag(world, 880.0f, 950.0f)); // the right tree, in front
    std::vector<WindowEntry> no_windows;
    // One step with the pointer 480 pixels further left is enough to turn the place from right
    // into a free position.
    update_trees_before_step(world, no_windows, Vec2 { 400.0f, 950.0f }, 0.016f);
    end_drag(world);
    publish_tree_output(world);

    // The panel hears of the ended drag twice: from the write-back, and as a
    // panel state that must be published after a drag.
    EXPECT_EQ(EVENTS, (std::vector<std::string> { "undo cleared", "command", "pending", "refresh", "area", "refresh" }));
    TreeLayout stored = load_tree_layout_from_settings();
    ASSERT_EQ(stored.trees.size(), 2u);
    EXPECT_EQ(stored.trees[1].place, TreePlaceKind::At);
    // Exact equality means that the position in the world is one the file's text can hold; an x
    // with more digits would differ after loading.
    EXPECT_EQ(stored.trees[1], world.trees[1].settings);
    EXPECT_EQ(stored.order, (std::vector<uint64_t> { 0, 1 }));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "tree: dragged tree 1 to h=0.30 place=" + format_tree_place(stored.trees[1].tree_place()));
    // The newlines on both sides make this match a whole line and not the start of a longer value.
    EXPECT_NE(settings_text().find("\ntree2_place=" + format_tree_fraction(stored.trees[1].x) + "\n"), std::string::npos);
    EXPECT_NE(settings_text().find("\ntree2_style=nordic\n"), std::string::npos);

    // The queued command and a fresh start both show exactly the stored trees.
    EXPECT_EQ(STORED_COMMAND, stored);
    OFFERED_COMMAND = STORED_COMMAND;
    apply_pending_tree_command(world);
    EXPECT_EQ(settings_of(world), stored.trees);
    // The queued command and the file must lead to the same trees, or a tree would jump at the
    // next start.
    EXPECT_EQ(settings_of(fresh_world()), settings_of(world));
}

// The file holds two trees, so index 3 has nowhere to go. The first tree has no style key and
// loads as Fir, so Storybook there would mean that the drag had leaked into it.
TEST_F(TreeFrameTest, ADragOfATreeTheFileNoLongerHoldsStoresNothingButReloads)
{
    world.dragged_tree = DraggedTree { 3, tree(TreePlaceKind::At, 0.5f, TreeStyle::Storybook) };
    world.dragged_tree.settings.x = 0.5f;
    EXPECT_TRUE(write_back_dragged_tree(world));
    TreeLayout stored = load_tree_layout_from_settings();
    EXPECT_EQ(stored.trees.size(), 2u);
    EXPECT_EQ(stored.trees[0].style, TreeStyle::Fir);
    EXPECT_EQ(STORED_COMMAND, stored);
    // Place None marks the drag as dealt with, which is why the second write-back returns false.
    EXPECT_EQ(world.dragged_tree.settings.place, TreePlaceKind::None);
    EXPECT_FALSE(write_back_dragged_tree(world));
}

// The byte 0xEF opens a three-byte sequence in UTF-8 and the v after it cannot continue one, so
// the file is not valid UTF-8. The old text must survive the save in a file of its own.
TEST_F(TreeFrameTest, ATreePickedAfterTheFileTurnedUnreadableKeepsTheUsersText)
{
    // A hand edit saved in Latin-1 while the trees stand.
    const std::string user_text = "tree=1\ntree_count=2\ncity=Ky\xefv\nintensity=3\nreview_days=12\nwelcomed=1\n";
    // Binary mode here and when reading back keeps the bytes as they are, so the two texts can be
    // compared directly.
    std::ofstream(settings_file(), std::ios::trunc | std::ios::binary) << user_text;
    const Rect trunk = world.trees[0].geom->trunk;
    ASSERT_TRUE(pick_tree_at(world, static_cast<float>(trunk.l), static_cast<float>(trunk.b - 1)));
    save_picked_tree(world);
    std::ostringstream kept;
    kept << std::ifstream(settings_file() + ".unreadable", std::ios::binary).rdbuf();
    EXPECT_EQ(kept.str(), user_text);
}

// The last tree in the order is the front one, so picking tree 0 turns { 0, 1 } into { 1, 0 }. The
// command goes out before edit mode opens.
TEST_F(TreeFrameTest, APickedTreeBecomesTheTopOfTheStoredOrderAndOpensEditing)
{
    const Rect trunk = world.trees[0].geom->trunk;
    ASSERT_TRUE(pick_tree_at(world, static_cast<float>(trunk.l), static_cast<float>(trunk.b - 1)));
    save_picked_tree(world);
    EXPECT_FALSE(world.picked_tree);
    EXPECT_EQ(load_tree_layout_from_settings().order, (std::vector<uint64_t> { 1, 0 }));
    EXPECT_EQ(STORED_COMMAND.order, (std::vector<uint64_t> { 1, 0 }));
    EXPECT_EQ(EVENTS, (std::vector<std::string> { "command", "pending", "refresh", "edit mode" }));
    EXPECT_TRUE(TREE_EDIT_MODE);
}

TEST_F(TreeFrameTest, ThePanelAndTheTreeAreaArePublishedWhenTheyChange)
{
    publish_tree_output(world);
    EXPECT_EQ(EVENTS, std::vector<std::string> { "area" });
    EXPECT_EQ(AREA, (Rect { 0, 0, 1000, 1000 }));
    EXPECT_TRUE(HIT_RECTS.empty());
    // Nothing has changed since the last call, so no event may be added.
    publish_tree_output(world);
    EXPECT_EQ(EVENTS.size(), 1u);

    world.edit_mode = true;
    publish_tree_output(world);
    EXPECT_EQ(EVENTS.back(), "refresh");
    EXPECT_FALSE(HIT_RECTS.empty());
    {
        // The block releases the lock before the next publish_tree_output, so the test does not
        // hold it while the state is being published.
        std::lock_guard guard(TREE_HUD_STATE.lock);
        EXPECT_EQ(TREE_HUD_STATE.state.settings, world.trees[1].settings);
    }
    size_t count = EVENTS.size();
    publish_tree_output(world);
    EXPECT_EQ(EVENTS.size(), count);

    world.edit_mode = false;
    publish_tree_output(world);
    EXPECT_EQ(EVENTS.size(), count + 1); // the panel learns once that there is no tree
}

TEST_F(TreeFrameTest, APendingLayoutOfHiddenTreesEndsEditMode)
{
    TREE_EDIT_MODE = true;
    TreeLayout hidden = load_tree_layout_from_settings();
    for (TreeSettings& settings : hidden.trees)
        settings.shown = 0;
    OFFERED_COMMAND = hidden;
    apply_pending_tree_command(world);
    EXPECT_FALSE(TREE_EDIT_MODE);
    // A hidden tree may stay in the list while it is being removed, so either state counts as
    // gone.
    EXPECT_TRUE(std::all_of(world.trees.begin(), world.trees.end(), [](const Tree& t) { return t.removing || !t.settings.shown; }));
}

// An index that names no tree is dropped and trees the order leaves out are filled in, so { 5 }
// with two trees ends as { 0, 1 }.
TEST(LayoutFromSettings, KeepsTheOrderAndDropsIndexesOutOfRange)
{
    std::vector<TreeSettings> trees(2);
    EXPECT_EQ(layout_from_settings(trees, { 1, 0 }).order, (std::vector<uint64_t> { 1, 0 }));
    EXPECT_EQ(layout_from_settings(trees, { 5 }).order, (std::vector<uint64_t> { 0, 1 }));
}

}
}
