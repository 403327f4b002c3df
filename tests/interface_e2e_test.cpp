// The interface's windows with the GTK toolkit on the test desktop: every
// wizard page, a news notice and the tree panel are shown and photographed;
// the tree panel decorates a tree through its pull-down and Ctrl-Z undoes it
// in the settings file.

#include "tests/toolkit_test_desktop.h"

#include "base/paths.h"
#include "config/options.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "platform/gtk/gtk_toolkit.h"
#include "platform/headless/headless_desktop.h"
#include "texts/localisation.h"
#include "ui/notices.h"
#include "ui/tree_actions.h"
#include "ui/tree_hud.h"
#include "ui/tree_slots.h"
#include "ui/wizard.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

namespace tovrin::e2e {
namespace {

class InterfaceOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(desktop_.start(error)) << error;
        toolkit_ = open_gtk_toolkit(error);
        ASSERT_TRUE(toolkit_) << error;
        set_toolkit(toolkit_);
        GdkRectangle area {};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
        screen_ = { static_cast<double>(area.width), static_cast<double>(area.height) };
        ScreenInfo screen;
        screen.frame = { 0, 0, screen_.width, screen_.height };
        screen.visible_frame = screen.frame;
        screens_.set_screens({ screen });
        set_platform(&screens_.table());
        UI_CONTROLLER = std::make_shared<TovrinUi>();
    }
    void TearDown() override
    {
        reset_interface_controller_for_test();
        reset_tree_hud_for_test();
        set_tree_interface_hooks({});
        OPTS.set_for_test();
        set_platform(nullptr);
        set_toolkit(nullptr);
        desktop_.stop();
    }

    TemporaryHome home_;
    ScopedUiLanguage english_ { Lang::En };
    ToolkitDesktop desktop_;
    GtkToolkit* toolkit_ { nullptr };
    HeadlessDesktop screens_;
    PointSize screen_;
};

TEST_F(InterfaceOnTheDesktop, EveryWizardPageAndANewsNoticeShow)
{
    Opts opts;
    opts.show = "wizard";
    OPTS.set_for_test(opts);
    TovrinUi& ui = *UI_CONTROLLER;
    show_wizard_window(ui, 1);
    for (size_t page = 0; page < ui.state.pages.size(); ++page) {
        ToolkitDesktop::pump(page == 0 ? 1.5 : 0.6);
        EXPECT_TRUE(ui.state.wizard_window->visible());
        desktop_.screenshot("wizard-" + std::string(wizard_page_name(ui.state.pages[page])) + ".png");
        advance_wizard(ui);
    }
    ui.state.wizard_window->close();

    NewsNotice news { "w1", "Snow days are here",
        "Trees can now wear pearls. Pick them in the tree panel's garland menu.", std::string("https://tovrin.app/news") };
    show_notice_panel(ui, Notice { news });
    ToolkitDesktop::pump(1.0);
    EXPECT_TRUE(is_notice_visible(ui));
    desktop_.screenshot("notice-news.png");
    PointRect frame = ui.state.notice_panel->frame();
    EXPECT_NEAR(frame.x + frame.width, screen_.width - 16, 1);
    close_notice(ui);
    EXPECT_EQ(load_settings().news_seen, "w1");
}

TEST_F(InterfaceOnTheDesktop, TheTreePanelDecoratesATreeAndCtrlZUndoesIt)
{
    TreeSettings tree;
    tree.set_tree_place(TreePlace::right());
    tree.shown = 1;
    tree.needles = Needles::Gold;
    {
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.trees = { tree };
        settings.tree_order = { 0 };
        write_settings(settings);
    }
    TreeInterfaceHooks hooks {};
    hooks.post_refresh_tree_hud = [] { refresh_tree_hud(); };
    set_tree_interface_hooks(hooks);
    TREE_EDIT_MODE.store(true);
    TREE_HINTS_VISIBLE.store(true);
    {
        std::lock_guard guard(TREE_HUD_STATE.lock);
        const auto w = static_cast<int32_t>(screen_.width);
        const auto h = static_cast<int32_t>(screen_.height);
        TREE_HUD_STATE.state = TreeHudState { tree, Rect { w - 320, h - 420, w - 80, h - 20 }, 0 };
    }
    refresh_tree_hud();
    ToolkitDesktop::pump(1.5);
    const TreeHudViews* hud = tree_hud();
    ASSERT_NE(hud, nullptr);
    ASSERT_TRUE(hud->panel->visible());
    desktop_.screenshot("tree-panel.png");

    // The needles pull-down, clicked at its middle in X's top-down coordinates.
    const ViewHandle& needles = hud->pull_downs[2];
    const PointRect panel = hud->panel->frame();
    const PointRect button = needles->frame();
    const std::string x = std::to_string(static_cast<int>(panel.x + button.x + button.width / 2));
    const std::string y
        = std::to_string(static_cast<int>(screen_.height - (panel.y + button.y + button.height / 2)));
    ASSERT_EQ(desktop_.xdotool({ "mousemove", x, y, "click", "1" }), 0);
    ToolkitDesktop::pump(0.8);
    desktop_.screenshot("tree-panel-needles.png");
    ASSERT_EQ(desktop_.xdotool({ "key", "Down", "Return" }), 0);
    ToolkitDesktop::pump(0.8);
    EXPECT_EQ(load_settings().trees.at(0).needles, Needles::Pine);

    ASSERT_EQ(desktop_.xdotool({ "key", "ctrl+z" }), 0);
    ToolkitDesktop::pump(0.8);
    EXPECT_EQ(load_settings().trees.at(0).needles, Needles::Gold);

    ASSERT_EQ(desktop_.xdotool({ "key", "Escape" }), 0);
    ToolkitDesktop::pump(0.5);
    EXPECT_FALSE(TREE_EDIT_MODE.load());
}

}
}
