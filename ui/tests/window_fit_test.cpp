// Every window of the interface on small screens, on the recording toolkit:
// each settings pane, wizard page, notice and the tree panel stands inside
// the work area of its screen, title bar included, in every language; a pane
// taller than the work area scrolls, and the self-check says nothing about
// the window.

#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "decor/tree_interface.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/recording_toolkit.h"
#include "render/screens.h"
#include "texts/localisation.h"
#include "ui/interface_controller.h"
#include "ui/layout_checks.h"
#include "ui/notices.h"
#include "ui/settings_window.h"
#include "ui/tree_actions.h"
#include "ui/tree_hud.h"
#include "ui/wizard.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tovrin {
namespace {

struct SmallScreen {
    const char* name;
    ScreenInfo screen;
    // The Tree pane's rows, as this toolkit measures them, are taller than the work area.
    bool tree_pane_scrolls;
};

ScreenInfo screen_of(PointRect frame, double panel_points, double scale)
{
    ScreenInfo screen;
    screen.frame = frame;
    screen.visible_frame = { frame.x, frame.y + panel_points, frame.width, frame.height - panel_points };
    screen.backing_scale = scale;
    return screen;
}

// 1366 x 768 with a 32-pixel panel at scale 1; 1920 x 1080 with a 40-pixel
// panel at scale 2 (960 x 540 points).
const SmallScreen SMALL_SCREENS[] = {
    { "1366x768 at scale 1", screen_of({ 0, 0, 1366, 768 }, 32, 1), false },
    { "1920x1080 at scale 2", screen_of({ 0, 0, 960, 540 }, 20, 2), true },
};

class WindowsFitSmallScreens : public ::testing::Test {
protected:
    WindowsFitSmallScreens()
        : installed_(desktop_.table())
    {
        set_toolkit(&toolkit_);
        reset_live_settings_for_test();
        // Every row there is: the motion rows, the login row.
        set_settings_environment_for_test(SettingsEnvironment { [] { return true; }, [] { return true; } });
    }
    ~WindowsFitSmallScreens() override
    {
        set_tree_interface_hooks({});
        reset_tree_edit_state_for_test();
        reset_tree_hud_for_test();
        reset_wizard_for_test();
        reset_settings_window_for_test();
        reset_interface_controller_for_test();
        reset_live_settings_for_test();
        OPTS.set_for_test();
        MAX_BACKING_SCALE.store(1.0f);
        set_toolkit(nullptr);
    }

    // Where `window` stands against the work area, "" when inside; the
    // self-check's line about the window must agree.
    static std::string outside(UiWindow& window, const ScreenInfo& screen, const std::string& tag)
    {
        const PointRect outer = window.outer_frame();
        const PointRect& work = screen.visible_frame;
        LogCapture log;
        check_window_layout(window, tag);
        bool check_says_outside = false;
        for (const std::string& line : log.lines())
            check_says_outside = check_says_outside || line.find("WINDOW-OUTSIDE-WORK-AREA") != std::string::npos;
        const bool inside = outer.x >= work.x && outer.y >= work.y && outer.x + outer.width <= work.x + work.width
            && outer.y + outer.height <= work.y + work.height;
        std::string found;
        if (!inside)
            found = fmt::format("{} at ({}, {}) {}x{}", tag, outer.x, outer.y, outer.width, outer.height);
        if (check_says_outside == inside)
            found += " (the self-check disagrees)";
        return found;
    }

    TemporaryHome home_;
    HeadlessDesktop desktop_;
    ScopedPlatform installed_;
    RecordingToolkit toolkit_;
};

TEST_F(WindowsFitSmallScreens, EverySettingsPaneFitsAndTheTallOnesScroll)
{
    for (const SmallScreen& small : SMALL_SCREENS) {
        desktop_.set_screens({ small.screen });
        for (Lang lang : ALL_LANGS) {
            SCOPED_TRACE(fmt::format("{} {}", small.name, lang_code(lang)));
            ScopedUiLanguage language(lang);
            AUTO_AMOUNT.store(1);
            USE_TYPED_CITY.store(1);
            auto controller = std::make_shared<TovrinUi>();
            open_settings_window(controller);
            SettingsWindow& w = *controller->state.settings_window;
            auto& window = dynamic_cast<RecordedWindow&>(*w.window);
            for (uint64_t pane = 0; pane < SETTINGS_PANES.size(); ++pane) {
                select_settings_pane(*controller, pane, true);
                const std::string tag = "settings:" + std::string(SETTINGS_PANES[pane].identifier);
                EXPECT_EQ(outside(window, small.screen, tag), "");
                const double room = small.screen.visible_frame.height - RECORDED_TITLE_BAR_HEIGHT - RECORDED_TOOLBAR_HEIGHT;
                EXPECT_DOUBLE_EQ(window.shown_content_height(), std::min(window.frame().height, room)) << tag;
            }
            select_settings_pane(*controller, 1, false);
            EXPECT_EQ(window.shown_content_height() < window.frame().height, small.tree_pane_scrolls)
                << "the Tree pane scrolls";
        }
    }
}

TEST_F(WindowsFitSmallScreens, EveryWizardPageNoticeAndTheTreePanelFit)
{
    Opts every_page;
    every_page.show = "wizard";
    OPTS.set_for_test(every_page);
    for (const SmallScreen& small : SMALL_SCREENS) {
        desktop_.set_screens({ small.screen });
        MAX_BACKING_SCALE.store(static_cast<float>(small.screen.backing_scale));
        for (Lang lang : ALL_LANGS) {
            SCOPED_TRACE(fmt::format("{} {}", small.name, lang_code(lang)));
            ScopedUiLanguage language(lang);
            UI_CONTROLLER = std::make_shared<TovrinUi>();
            TovrinUi& ui = *UI_CONTROLLER;
            show_wizard_window(ui, 1);
            for (size_t page = 0; page < ui.state.pages.size(); ++page) {
                ui.state.page_index = page;
                build_wizard_page(ui);
                EXPECT_EQ(outside(*ui.state.wizard_window, small.screen, "wizard"), "")
                    << wizard_page_name(ui.state.pages[page]);
            }

            const Notice notices[] = {
                { UpdateAvailableNotice { "1.3.0", std::string(600, 'w') } },
                { UpdateReadyNotice { "1.3.0" } },
            };
            for (const Notice& notice : notices) {
                show_notice_panel(ui, notice);
                EXPECT_EQ(outside(*ui.state.notice_panel, small.screen, "notice"), "");
            }

            // The tree panel beside a tree near the top left of the screen.
            TreeSettings tree;
            tree.set_tree_place(TreePlace::left());
            tree.shown = 1;
            TREE_EDIT_MODE.store(true);
            TREE_HINTS_VISIBLE.store(true);
            {
                std::lock_guard guard(TREE_HUD_STATE.lock);
                TREE_HUD_STATE.state = TreeHudState { tree, Rect { 10, 0, 300, 400 }, 0 };
            }
            refresh_tree_hud();
            ASSERT_NE(tree_hud(), nullptr);
            EXPECT_EQ(outside(*tree_hud()->panel, small.screen, "tree panel"), "");
            TREE_EDIT_MODE.store(false);
            refresh_tree_hud();
            reset_tree_hud_for_test();
            reset_interface_controller_for_test();
        }
    }
}

}
}
