/*
 * Runs the frame loop against scripted windows and a clock that tests move by hand, so a minute of
 * frames need not take a minute. The loop keeps its settings, screens and quit flag in globals,
 * which is why both SetUp and TearDown reset them. A test arranges screens and windows first, then
 * publishes the overlays or starts the renderer, then runs frames, and finally reads the log or
 * the shown layer. A derived fixture that overrides SetUp or TearDown has to call these as well.
 */
#pragma once
// A headless desktop with two windows on one screen, its overlay windows and
// an injected clock, for running the frame loop in tests.

#include "base/clock.h"
#include "base/log.h"
#include "config/options.h"
#include "base/paths.h"
#include "frame/click_input.h"
#include "frame/desktop_state.h"
#include "frame/frame_hooks.h"
#include "frame/render_thread.h"
#include "frame/tests/live_settings_access.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_overlays.h"
#include "render/screens.h"

#include <gtest/gtest.h>

namespace tovrin::testing {

class FrameLoopTest : public ::testing::Test {
protected:
    static constexpr PointRect FIRST_WINDOW { 100, 200, 500, 300 };
    static constexpr PointRect SECOND_WINDOW { 700, 350, 400, 250 };

    void SetUp() override
    {
        reset_screens_for_test();
        reset_desktop_state_for_test();
        reset_live_settings();
        reset_frame_tree_hooks_for_test();
        reset_click_input();
        // A quit asked for in one test must not carry over into the next run.
        QUIT_REQUESTED.store(false);
        reset_frame_function_for_test();
        OPTS.set_for_test(Opts {});
        // Ten seconds is far below the 300 s of idleness at which the frame period gets longer.
        desktop.set_idle_seconds(10.0);
        set_screen(1280, 800);
    }

    void TearDown() override
    {
        OPTS.set_for_test();
        reset_screens_for_test();
        reset_desktop_state_for_test();
        reset_live_settings();
        reset_click_input();
        reset_frame_function_for_test();
        QUIT_REQUESTED.store(false);
    }

    void set_screen(double width, double height)
    {
        ScreenInfo screen;
        screen.frame = { 0, 0, width, height };
        screen.visible_frame = { 0, 0, width, height - 25 };
        desktop.set_screens({ screen });
    }

    // A menu bar along the top of a 1280-point screen and two windows of another application.
    void open_two_windows()
    {
        ScriptedWindow menu_bar;
        menu_bar.owner_pid = 88;
        menu_bar.owner_name = "Window Server";
        menu_bar.layer = 24;
        menu_bar.bounds = PointRect { 0, 0, 1280, 25 };
        // Unlike the two editor windows, the menu bar is known only from the window list.
        menu_bar.listed_by_accessibility = false;
        desktop.open_window(menu_bar);
        for (PointRect bounds : { FIRST_WINDOW, SECOND_WINDOW }) {
            ScriptedWindow window;
            window.owner_pid = 400;
            window.owner_name = "Editor";
            window.bounds = bounds;
            desktop.open_window(window);
        }
    }

    void publish_screens() { ASSERT_TRUE(rebuild_overlays(overlays, desktop, host)); }

    void run_with(Opts opts)
    {
        // The options must be in place before the loop starts, and they should end it: the callers
        // pass quit_after.
        OPTS.set_for_test(opts);
        RenderThreadConfig config;
        config.desktop = &desktop.table();
        // An empty function keeps the end of the loop from ending the test process.
        config.end_process = [] { };
        run_render_thread(config);
    }

    // The newest "stats:" line's value of `key`.
    std::string stats_value(const std::string& key) const
    {
        std::string found;
        for (const std::string& line : log.lines()) {
            if (!line.starts_with("stats: "))
                continue;
            // The leading space and the "=" keep a key from matching the tail of a longer one; the
            // 2 added below steps over both.
            auto start = line.find(" " + key + "=");
            if (start == std::string::npos)
                continue;
            start += key.size() + 2;
            // For the last key on the line find() returns npos, and substr() then stops at the end
            // of the line.
            found = line.substr(start, line.find(' ', start) - start);
        }
        return found;
    }

    // Needs at least one overlay, so publish or start first.
    const HeadlessSurfaceLayer& shown_layer() const { return *host.overlays().front().layer; }

    ManualClock clock;
    ScopedClock scoped_clock { clock };
    TemporaryHome home;
    HeadlessDesktop desktop;
    HeadlessOverlayHost host { 16 };
    OverlayState overlays;
    LogCapture log;
};

}
