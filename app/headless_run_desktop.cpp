// The scripted in-memory desktop of a headless run.

#include "app/desktops.h"

#include "base/clock.h"
#include "config/options.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_overlays.h"
#include "platform/headless/headless_run_loop.h"
#include "platform/headless/recording_toolkit.h"

namespace tovrin {

namespace {

// Builds an in-memory desktop with a fixed layout, so a headless run needs no display. Opening it
// installs a virtual clock and then creates one object that owns the scripted windows, overlay
// host, run loop and recording toolkit. Start-up reaches these through the RunDesktop interface,
// or through a platform table pointing at the same objects.
constexpr PointRect HEADLESS_SCREEN { 0, 0, 1440, 900 };
constexpr double HEADLESS_MENU_BAR_POINTS = 25;
constexpr PointRect HEADLESS_WINDOWS[] = { { 120, 220, 560, 360 }, { 780, 420, 520, 300 } };

void script_headless_desktop(HeadlessDesktop& desktop)
{
    ScreenInfo screen;
    screen.frame = HEADLESS_SCREEN;
    // The menu bar's 25 points come off the height, leaving 875 of 900.
    screen.visible_frame = { 0, 0, HEADLESS_SCREEN.width, HEADLESS_SCREEN.height - HEADLESS_MENU_BAR_POINTS };
    screen.display_number = 1;
    desktop.set_screens({ screen });
    desktop.set_idle_seconds(10.0);

    ScriptedWindow menu_bar;
    menu_bar.owner_pid = 88;
    menu_bar.owner_name = "Window Server";
    menu_bar.layer = 24;
    menu_bar.bounds = PointRect { 0, 0, HEADLESS_SCREEN.width, HEADLESS_MENU_BAR_POINTS };
    menu_bar.listed_by_accessibility = false;
    desktop.open_window(menu_bar);
    for (const PointRect& bounds : HEADLESS_WINDOWS) {
        ScriptedWindow window;
        window.owner_pid = 400;
        window.owner_name = "Editor";
        window.bounds = bounds;
        desktop.open_window(window);
    }
}

// The table holds pointers to this object's own host and run loop, so an instance must not be
// copied or moved once built, and the table must not be used after it is gone.
class HeadlessRunDesktop final : public RunDesktop {
public:
    HeadlessRunDesktop()
    {
        script_headless_desktop(desktop_);
        // The scripted desktop supplies the base table. The two entries below are set after this
        // assignment, which would otherwise overwrite them.
        table_ = desktop_.table();
        table_.application_windows = &host_;
        table_.main_queue = &loop_;
    }

    Platform& table() override { return table_; }
    OverlayHost& overlay_host() override { return host_; }
    ApplicationWindows& application_windows() override { return host_; }
    RunLoop& run_loop() override { return loop_; }
    PointerTap* pointer_tap() override { return nullptr; }
    Toolkit& toolkit() override { return toolkit_; }
    // The scripted screens never change during a run.
    void on_screens_changed(std::function<void()>) override { }

private:
    HeadlessDesktop desktop_;
    HeadlessOverlayHost host_;
    HeadlessRunLoop loop_;
    RecordingToolkit toolkit_;
    Platform table_;
};

}

bool wants_linux_desktop()
{
    return !headless_requested();
}

std::unique_ptr<RunDesktop> open_headless_desktop()
{
    // Nothing here waits for a person: time moves as the threads sleep. The
    // clock is never destroyed: the detached worker threads (update, weather,
    // motion) may still read it while the process ends.
    static VirtualClock* const virtual_clock = new VirtualClock;
    // Installed before the desktop is constructed. A second call reuses the same clock, so time
    // does not start over.
    set_clock(virtual_clock);
    return std::make_unique<HeadlessRunDesktop>();
}

#ifndef TOVRIN_HAVE_LINUX_DESKTOP
// These fallbacks are compiled only without the X11 desktop; otherwise they would clash with its
// own definitions of the same functions. Both fail with a reason, so callers need no build check.
bool display_reachable(std::string& error)
{
    error = "cannot open display: this build has no X11 desktop (start it with --headless)";
    return false;
}

std::unique_ptr<RunDesktop> open_linux_desktop(std::string& error)
{
    error = "this build has no X11 desktop";
    return nullptr;
}
#endif

}
