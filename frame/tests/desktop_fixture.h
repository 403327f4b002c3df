#pragma once
// A scripted desktop for the desktop-tracking tests: the headless desktop
// installed as the platform, a manual clock, a log capture, and the
// process-wide state reset before and after each test.

#include <gtest/gtest.h>

#include <ostream>

#include "base/clock.h"
#include "base/log.h"
#include "frame/click_input.h"
#include "frame/desktop_state.h"
#include "platform/headless/headless_desktop.h"
#include "render/screens.h"

namespace tovrin {

inline void PrintTo(const Rect& rect, std::ostream* out) { *out << debug_rect(rect); }

class DesktopTest : public ::testing::Test {
protected:
    DesktopTest()
        : installed_platform(desktop.table())
        , installed_clock(clock)
    {
        reset_all();
    }
    ~DesktopTest() override { reset_all(); }

    // Desktop state, screens, clicks, shy mode "share" with the snow hidden
    // too, and no command-line options.
    static void reset_all();

    // The live shy settings (kept out of this header: the settings' and the
    // snow world's headers cannot be included together yet).
    static void set_shy_mode(uint8_t mode);
    static void set_shy_snow(uint8_t hide_snow);

    void advance_seconds(double seconds) { clock.advance_seconds(seconds); }

    // One screen of 1920 x 1080 desktop pixels at scale 1 with a 25 px menu bar
    // and a 70 px Dock at the bottom, its overlay window numbered 1.
    static ScreensMessage one_screen()
    {
        ScreensMessage screens;
        screens.rects.push_back(ScreenRects { Rect { 0, 0, 1920, 1080 }, Rect { 0, 25, 1920, 1010 } });
        screens.overlay_numbers.push_back(1);
        screens.dock_edges.push_back(DockEdge::Bottom);
        return screens;
    }

    // That screen and a second one of 1920 x 1080 to its right, without a Dock.
    static ScreensMessage two_screens()
    {
        ScreensMessage screens = one_screen();
        screens.rects.push_back(ScreenRects { Rect { 1920, 0, 3840, 1080 }, Rect { 1920, 25, 3840, 1080 } });
        screens.overlay_numbers.push_back(2);
        screens.dock_edges.push_back(DockEdge::None);
        return screens;
    }

    HeadlessDesktop desktop;
    ScopedPlatform installed_platform;
    ManualClock clock;
    ScopedClock installed_clock;
    LogCapture log;
};

}
