// The tree panel on the recording toolkit: when it shows and hides, what its
// pull-downs show checked and enabled, where it stands beside the tree, and
// what its controls and keys do to the stored trees.

#include "ui/tree_hud.h"

#include "base/log.h"
#include "base/paths.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "decor/tree_interface.h"
#include "frame/desktop_state.h"
#include "frame/frame_function.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/recording_toolkit.h"
#include "render/screens.h"
#include "texts/localisation.h"
#include "ui/interface_controller.h"
#include "ui/tree_actions.h"
#include "ui/tree_slots.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Lets the refresh hook, which captures nothing, reach the current fixture's desktop. Set in the
// constructor and cleared at the end of the destructor.
HeadlessDesktop* DESKTOP = nullptr;

class TreeHud : public ::testing::Test {
protected:
    // Starts from empty slots and an unbuilt panel, then creates the controller, without which
    // refresh_tree_hud does nothing.
    TreeHud()
        : language_(Lang::En)
        , installed_(desktop_.table())
    {
        DESKTOP = &desktop_;
        set_toolkit(&toolkit_);
        reset_tree_slots_for_test();
        reset_tree_actions_for_test();
        reset_tree_edit_state_for_test();
        reset_tree_hud_for_test();
        UI_CONTROLLER = std::make_shared<TovrinUi>();
        // One pixel per point, so tree boxes in pixels and panel frames in points can be compared
        // without scaling.
        MAX_BACKING_SCALE.store(1.0f);
        set_screen(1440);
        TreeInterfaceHooks hooks {};
        // The refresh is queued rather than run at once, so after a control is used the panel
        // changes only when a test drains the main queue.
        hooks.post_refresh_tree_hud = [] { DESKTOP->post(refresh_tree_hud); };
        set_tree_interface_hooks(hooks);
        set_tree_action_hooks({ [this] { ++settings_refreshes_; }, [] { return false; } });
        std::lock_guard guard(TREE_AREA.lock);
        TREE_AREA.rect = Rect { 0, 0, 1440, 875 };
    }
    // Queued refreshes run first, while the controller, the hooks and the toolkit are still in
    // place. After that the globals are cleared before the members they refer to are destroyed.
    ~TreeHud() override
    {
        desktop_.drain_main_queue();
        set_tree_interface_hooks({});
        reset_tree_actions_for_test();
        reset_tree_edit_state_for_test();
        reset_tree_hud_for_test();
        reset_interface_controller_for_test();
        set_toolkit(nullptr);
        {
            std::lock_guard guard(TREE_AREA.lock);
            TREE_AREA.rect.reset();
        }
        DESKTOP = nullptr;
    }

    // The visible frame is 25 points shorter than the screen and both start at y 0, so with y
    // pointing up the missing strip is at the top. The new size reaches the panel at its next
    // refresh.
    void set_screen(double width)
    {
        ScreenInfo screen;
        screen.frame = { 0, 0, width, 900 };
        screen.visible_frame = { 0, 0, width, 875 };
        desktop_.set_screens({ screen });
    }
    // Builds the order 0, 1, 2 and so on, so the last tree given is the top one.
    static void store(std::vector<TreeSettings> trees)
    {
        std::vector<size_t> order;
        for (size_t index = 0; index < trees.size(); ++index)
            order.push_back(index);
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.trees = std::move(trees);
        settings.tree_order = std::move(order);
        write_settings(settings);
    }
    static TreeSettings tree(float height = 0.26f)
    {
        TreeSettings settings;
        settings.set_tree_place(TreePlace::right());
        settings.shown = 1;
        settings.h = height;
        return settings;
    }
    // The frame loop's part: the front tree and its box (y down, pixels), then a refresh.
    void publish(const TreeSettings& settings, Rect box = { 1000, 500, 1200, 860 }, bool covered = false)
    {
        {
            std::lock_guard guard(TREE_HUD_STATE.lock);
            // The inner block frees the lock before refresh_tree_hud runs, which takes its tree
            // from this same state.
            TREE_HUD_STATE.state = TreeHudState { settings, box, static_cast<uint8_t>(covered ? 1 : 0) };
        }
        refresh_tree_hud();
    }
    // Sets the mode flag directly instead of entering edit mode through the tree actions, so the
    // stored trees aren't consulted and the hint counter stays untouched.
    void edit(const TreeSettings& settings, Rect box = { 1000, 500, 1200, 860 }, bool covered = false)
    {
        TREE_EDIT_MODE.store(true);
        publish(settings, box, covered);
    }
    // Needs a panel that was built already, so call edit first. EXPECT_NE records a null but does
    // not stop the function.
    const TreeHudViews& hud()
    {
        const TreeHudViews* views = tree_hud();
        EXPECT_NE(views, nullptr);
        return *views;
    }
    // Pull-downs are stored by their position in the panel, while tests name them by code. The
    // code matches the tens of the item tags: size is code 4 and holds tags 40 to 42.
    RecordedView& pull_down(int64_t code)
    {
        for (size_t slot = 0; slot < HUD_PULL_DOWN_CODES.size(); ++slot)
            if (HUD_PULL_DOWN_CODES[slot] == code)
                return dynamic_cast<RecordedView&>(*hud().pull_downs[slot]);
        throw std::logic_error("no such pull-down");
    }
    // Starts at 1 because item 0 is the pull-down's heading and not a choice.
    static std::vector<int64_t> checked_tags(const View& view)
    {
        std::vector<int64_t> tags;
        for (size_t index = 1; index < view.item_count(); ++index)
            if (view.item_checked(index))
                tags.push_back(view.item_tag(index));
        return tags;
    }
    // Separators are passed over so that their tag can't be taken for a choice. Callers
    // dereference the result directly and so must ask for tags that exist.
    static std::optional<size_t> item_with_tag(const View& view, int64_t tag)
    {
        for (size_t index = 1; index < view.item_count(); ++index)
            if (!view.item_is_separator(index) && view.item_tag(index) == tag)
                return index;
        return std::nullopt;
    }
    static TreeHudRect rect()
    {
        std::lock_guard guard(TREE_HUD_RECT.lock);
        return TREE_HUD_RECT.value;
    }

    TemporaryHome home_;
    ScopedUiLanguage language_;
    // Declared before installed_, which is built from its table. Members are destroyed in reverse,
    // so the platform is uninstalled while the desktop still exists.
    HeadlessDesktop desktop_;
    ScopedPlatform installed_;
    RecordingToolkit toolkit_;
    LogCapture log_;
    int settings_refreshes_ { 0 };
};

TEST_F(TreeHud, ShowsOnlyInEditModeWithAFrontTreeAndHidesDroppingTheUndoStep)
{
    // A hide before the panel was ever built changes nothing.
    {
        std::lock_guard guard(TREE_UNDO_SNAPSHOT.lock);
        TREE_UNDO_SNAPSHOT.layout = TreeLayout {};
    }
    // Edit mode is off here, so no panel gets built, and the undo step survives because there was
    // no visible panel to hide.
    publish(tree());
    EXPECT_EQ(tree_hud(), nullptr);
    EXPECT_TRUE(TREE_UNDO_SNAPSHOT.layout.has_value());

    store({ tree() });
    edit(tree());
    ASSERT_NE(tree_hud(), nullptr);
    // The same window is checked through the whole test, since hiding keeps it for the next
    // showing.
    auto panel = recorded_window(hud().panel);
    EXPECT_TRUE(panel->visible());
    EXPECT_TRUE(panel->key());
    EXPECT_TRUE(panel->spec().dark_appearance);
    EXPECT_TRUE(panel->spec().above_overlays);
    EXPECT_EQ(rect().shown, 1u);
    EXPECT_EQ(toolkit_.event_monitor_count(), 1u);
    EXPECT_EQ(TREE_HUD_WINDOW_NUMBER.load(), panel->number());
    EXPECT_TRUE(log_.contains("ui: tree hud #" + std::to_string(panel->number())));

    // Refreshes while shown re-lay it out without a second monitor or log line.
    edit(tree(), { 900, 500, 1100, 860 });
    EXPECT_EQ(toolkit_.event_monitor_count(), 1u);
    EXPECT_EQ(toolkit_.windows().size(), 1u) << "built once";

    // Leaving edit mode hides the panel at the next refresh, which also removes the event monitor,
    // marks the published rectangle as not shown and drops the undo step.
    TREE_EDIT_MODE.store(false);
    publish(tree());
    EXPECT_FALSE(panel->visible());
    EXPECT_EQ(rect().shown, 0u);
    EXPECT_EQ(toolkit_.event_monitor_count(), 0u);
    EXPECT_FALSE(TREE_UNDO_SNAPSHOT.layout.has_value());

    // No front tree hides it too.
    edit(tree());
    // Edit mode stays on in this case; the published state alone says that there is no front tree.
    edit(no_tree_hud_state().settings);
    EXPECT_FALSE(panel->visible());
}

TEST_F(TreeHud, SizeHeadingAndCheckedItemsFollowTheTree)
{
    struct Case {
        float height;
        std::string heading;
        std::vector<int64_t> checked;
    };
    // A height counts as a named size when it lies close enough: 0.262 and 0.255 still read as
    // 0.26, and 0.3649 as 0.36. A distance of 0.01, as with 0.25 and 0.27, is already custom, and
    // then no item is checked.
    const Case cases[] = {
        { 0.18f, "Small", { 40 } },
        { 0.262f, "Medium", { 41 } },
        // The settings window's size pop-up draws the same lines.
        { 0.255f, "Medium", { 41 } },
        { 0.25f, "Custom", {} },
        { 0.27f, "Custom", {} },
        { 0.3649f, "Large", { 42 } },
    };
    for (const Case& entry : cases) {
        edit(tree(entry.height));
        EXPECT_EQ(pull_down(4).item_title(0), entry.heading) << entry.height;
        EXPECT_EQ(checked_tags(pull_down(4)), entry.checked) << entry.height;
    }
    TreeSettings settings = tree();
    settings.needles = Needles::Gold;
    settings.topper = Topper::None;
    settings.style = static_cast<TreeStyle>(7);  // out of range: shown as the last style
    edit(settings);
    // The tags follow the tens and units scheme: gold is needle choice 3, no topper is 33, and the
    // style value 7 ends up at 52, the last style item.
    EXPECT_EQ(checked_tags(pull_down(0)), (std::vector<int64_t> { 3 }));
    EXPECT_EQ(pull_down(0).item_title(0), "Gold");
    EXPECT_EQ(checked_tags(pull_down(3)), (std::vector<int64_t> { 33 }));
    EXPECT_EQ(checked_tags(pull_down(5)), (std::vector<int64_t> { 52 }));
}

TEST_F(TreeHud, PatternsAreDisabledWhileTheLightsAreOff)
{
    TreeSettings settings = tree();
    settings.lights = Lights::Off;
    settings.pattern = LightPattern::Breathe;
    edit(settings);
    RecordedView& lights = pull_down(1);
    // The lights pull-down holds two groups, the lights themselves and the patterns at 70 to 73,
    // so two marks are right. The chosen pattern keeps its mark while disabled and is not lost
    // when the lights come back on.
    EXPECT_EQ(checked_tags(lights), (std::vector<int64_t> { 13, 72 }));
    for (int64_t tag = 70; tag <= 73; ++tag)
        EXPECT_FALSE(lights.item_enabled(*item_with_tag(lights, tag))) << tag;
    EXPECT_EQ(lights.item_image(0)->icon_name, pull_down(1).item_image(0)->icon_name);
    settings.lights = Lights::Icy;
    edit(settings);
    for (int64_t tag = 70; tag <= 73; ++tag)
        EXPECT_TRUE(lights.item_enabled(*item_with_tag(lights, tag))) << tag;
}

TEST_F(TreeHud, ANarrowScreenMakesTheSixRightPullDownsIconsOnly)
{
    edit(tree());
    EXPECT_GT(pull_down(5).frame().width, 44);
    // The same panel is laid out again for the smaller screen. 500 points are too few for all the
    // titles, so six pull-downs shrink to 44 points, while the size one keeps its text.
    set_screen(500);
    edit(tree(), { 100, 500, 300, 860 });
    for (int64_t code : { 5, 0, 1, 2, 6, 3 }) {
        EXPECT_DOUBLE_EQ(pull_down(code).frame().width, 44) << code;
        EXPECT_TRUE(pull_down(code).image_only());
    }
    EXPECT_FALSE(pull_down(4).image_only());
    EXPECT_GT(pull_down(4).frame().width, 44);
}

TEST_F(TreeHud, ThePanelStaysInsideTheVisibleFrame)
{
    struct Case {
        Rect box;  // pixels, y down
        std::function<void(const PointRect&)> check;
    };
    // Boxes count y downward from the top of the screen and panel frames count upward from the
    // bottom, so one turns into the other through the screen height of 900. A panel held 8 points
    // below the visible top ends at 867, and one held at the right side ends at 1432.
    const Case cases[] = {
        // Above a tree in the middle: centred, 20 pt over the box's top.
        { { 500, 400, 700, 860 },
            [](const PointRect& panel) {
                EXPECT_NEAR(panel.x + panel.width / 2, 600, 0.5);
                EXPECT_DOUBLE_EQ(panel.y, 900 - 412 + 20);
            } },
        // Near the top: 8 pt below the visible frame's top.
        { { 500, 0, 700, 300 }, [](const PointRect& panel) { EXPECT_DOUBLE_EQ(panel.y + panel.height, 875 - 8); } },
        // Near the right and left sides: 8 pt inside.
        { { 1400, 400, 1440, 860 },
            [](const PointRect& panel) { EXPECT_DOUBLE_EQ(panel.x + panel.width, 1440 - 8); } },
        { { 0, 400, 40, 860 }, [](const PointRect& panel) { EXPECT_DOUBLE_EQ(panel.x, 8); } },
        // Below the screen: never under the visible frame.
        { { 500, 2000, 700, 2100 }, [](const PointRect& panel) { EXPECT_GE(panel.y, 0); } },
    };
    for (const Case& entry : cases) {
        edit(tree(), entry.box);
        PointRect frame = hud().panel->frame();
        entry.check(frame);
        // The rectangle published for other threads is in whole pixels with y down again, so the
        // panel's lower edge becomes 900 minus its frame's y.
        TreeHudRect published = rect();
        EXPECT_EQ(published.rect.l, std::lround(frame.x));
        EXPECT_EQ(published.rect.b, std::lround(900 - frame.y));
    }
    // The flag is read at the refresh, so each change is followed by edit. The hint line adds 20
    // points of height, 44 to 64, and the panel must be at least 28 points wider than the hint
    // text.
    TREE_HINTS_VISIBLE.store(false);
    edit(tree());
    EXPECT_DOUBLE_EQ(hud().panel->frame().height, 44);
    EXPECT_TRUE(hud().hint_label->hidden());
    TREE_HINTS_VISIBLE.store(true);
    edit(tree());
    EXPECT_DOUBLE_EQ(hud().panel->frame().height, 64);
    EXPECT_FALSE(hud().hint_label->hidden());
    EXPECT_GE(hud().panel->frame().width, hud().hint_label->frame().width + 28);
}

TEST_F(TreeHud, ACoveredTreeShowsTheSignInTheSameSlot)
{
    edit(tree());
    // Remembered to show that the sign takes exactly the room of the size pull-down: the first
    // separator, and what follows it, must not move when the tree gets covered.
    const double separator = hud().separators[0]->frame().x;
    edit(tree(), { 1000, 500, 1200, 860 }, true);
    EXPECT_TRUE(pull_down(4).hidden());
    EXPECT_FALSE(hud().covered_icon->hidden());
    EXPECT_FALSE(hud().covered_label->hidden());
    EXPECT_EQ(hud().covered_label->text(), "Covered by a window");
    EXPECT_DOUBLE_EQ(hud().separators[0]->frame().x, separator);
    edit(tree());
    EXPECT_FALSE(pull_down(4).hidden());
    EXPECT_TRUE(hud().covered_label->hidden());
}

TEST_F(TreeHud, AddAndRemoveFollowTheNumberOfTrees)
{
    struct Case {
        size_t trees;
        bool add;
        bool remove;
    };
    // The published tree is the same in every pass and only the stored list changes, so the
    // buttons go by the settings. One tree is the fewest allowed and four the most, which disables
    // remove and add in turn.
    for (const Case& entry : { Case { 1, true, false }, Case { 2, true, true }, Case { 4, false, true } }) {
        store(std::vector<TreeSettings>(entry.trees, tree()));
        edit(tree());
        EXPECT_EQ(hud().add_button->enabled(), entry.add) << entry.trees;
        EXPECT_EQ(hud().remove_button->enabled(), entry.remove) << entry.trees;
    }
}

TEST_F(TreeHud, ControlsChangeTheStoredTreesAndCtrlZUndoes)
{
    store({ tree() });
    edit(tree());
    // A pull-down choice: spruce needles, stored, handed to the render thread, the panel refreshed.
    RecordedView& needles = pull_down(0);
    ASSERT_TRUE(needles.choose_item(*item_with_tag(needles, 1)));
    EXPECT_EQ(load_settings().trees[0].needles, Needles::Spruce);
    // Taking the command empties the slot, so the later checks see what the later actions handed
    // over and not this one.
    TreeCommand command = take_pending_tree_command();
    EXPECT_EQ(command.kind, TreeCommandKind::NewLayout);
    EXPECT_EQ(command.layout.trees[0].needles, Needles::Spruce);
    // The choice queued a panel refresh through the hook; draining runs it.
    EXPECT_GE(desktop_.drain_main_queue(), 1u);

    // Add, then Ctrl-Z in the panel takes the added tree away again.
    ASSERT_TRUE(std::dynamic_pointer_cast<RecordedView>(hud().add_button)->press());
    EXPECT_EQ(load_settings().trees.size(), 2u);
    EXPECT_EQ(take_pending_tree_command().kind, TreeCommandKind::NewLayoutWithAddedTree);
    RecordedWindow& panel = *recorded_window(hud().panel);
    // The key code is -1, so the match has to rest on the character and the Ctrl flag.
    const UiEvent ctrl_z { UI_EVENT_KEY_DOWN, -1, "z", true };
    // Not undo: Ctrl-Shift-Z in the panel, and Ctrl-Z typed in another of our
    // windows (the settings window's city field, say), which keeps the key.
    WindowHandle other = toolkit_.make_window({ { 100, 100, 400, 300 }, WINDOW_TITLED, false, false, "other" });
    other->order_front(true);
    EXPECT_FALSE(toolkit_.press_key(panel, { UI_EVENT_KEY_DOWN, -1, "Z", true, true }));
    EXPECT_FALSE(toolkit_.press_key(*recorded_window(other), ctrl_z));
    EXPECT_EQ(load_settings().trees.size(), 2u);
    // True means that the panel consumed the key. The undo removes the added tree and hands over a
    // plain new layout.
    EXPECT_TRUE(toolkit_.press_key(panel, ctrl_z));
    EXPECT_EQ(load_settings().trees.size(), 1u);
    EXPECT_EQ(take_pending_tree_command().kind, TreeCommandKind::NewLayout);
    // Nothing more to undo: the key is not consumed; a plain z never undoes.
    EXPECT_FALSE(toolkit_.press_key(panel, ctrl_z));
    EXPECT_FALSE(toolkit_.press_key(panel, { UI_EVENT_KEY_DOWN, -1, "z", false }));

    // Shuffle changes a visible decoration.
    TreeSettings before = load_settings().trees[0];
    ASSERT_TRUE(std::dynamic_pointer_cast<RecordedView>(hud().surprise_button)->press());
    EXPECT_NE(load_settings().trees[0], before);
}

TEST_F(TreeHud, EscapeAndDoneLeaveEditMode)
{
    // Escape must work with Ctrl held as well as without it.
    for (bool ctrl : { false, true }) {
        store({ tree() });
        edit(tree());
        EXPECT_TRUE(toolkit_.send_event({ UI_EVENT_KEY_DOWN, 53, "\x1b", ctrl }));
        EXPECT_FALSE(TREE_EDIT_MODE.load());
        // Edit mode ends at once, but the panel is hidden by the queued refresh, so the queue has
        // to run before the window is checked.
        desktop_.drain_main_queue();
        EXPECT_FALSE(hud().panel->visible());
        EXPECT_FALSE(toolkit_.send_event({ UI_EVENT_KEY_DOWN, 53, "\x1b", false })) << "no monitor once hidden";
    }
    edit(tree());
    EXPECT_EQ(hud().done_button->text(), "Done");
    ASSERT_TRUE(std::dynamic_pointer_cast<RecordedView>(hud().done_button)->press());
    EXPECT_FALSE(TREE_EDIT_MODE.load());
}

TEST_F(TreeHud, APendingFrameLoopRefreshRefreshesTheSettingsWindowOnce)
{
    // The first refresh passes the request on to the settings window and clears the flag, so the
    // second one finds nothing pending and the count stays at 1.
    TREE_REFRESH_PENDING.store(true);
    edit(tree());
    edit(tree());
    EXPECT_EQ(settings_refreshes_, 1);
    EXPECT_FALSE(TREE_REFRESH_PENDING.load());
}

TEST_F(TreeHud, OffTheMainThreadOrWithoutAControllerNothingHappens)
{
    TREE_EDIT_MODE.store(true);
    {
        std::lock_guard guard(TREE_HUD_STATE.lock);
        // Filled in by hand instead of through publish, which would refresh on the main thread and
        // build the panel too early.
        TREE_HUD_STATE.state = TreeHudState { tree(), { 1000, 500, 1200, 860 }, 0 };
    }
    // Everything needed to show the panel is in place except the right thread, so the call must
    // return without building it. Joining first makes sure that it has finished before the check.
    std::thread other(refresh_tree_hud);
    other.join();
    EXPECT_EQ(tree_hud(), nullptr);
    // Now the thread is right and the controller is gone, which on its own is also enough to keep
    // the panel from being built.
    reset_interface_controller_for_test();
    refresh_tree_hud();
    EXPECT_EQ(tree_hud(), nullptr);
}

TEST_F(TreeHud, MenuTrackingFollowsTheMenus)
{
    edit(tree());
    // A menu that has nothing to do with the panel, so the flag follows any menu opened through
    // the toolkit and not just the panel's own pull-downs.
    RecordedMenu menu;
    toolkit_.open_menu(menu);
    EXPECT_TRUE(MENU_TRACKING.load());
    toolkit_.close_menu();
    EXPECT_FALSE(MENU_TRACKING.load());
}

}
}
