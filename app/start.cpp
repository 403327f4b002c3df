// From the process entry to the main thread's run loop.

#include "app/start.h"
#include "app/start_linux.h"

#include "base/clock.h"
#include "app/frame_glue.h"
#include "app/instance_lock.h"
#include "app/launch_settings.h"
#include "base/log.h"
#include "config/options.h"
#include "app/panic.h"
#include "base/paths.h"
#include "frame/desktop_state.h"
#include "frame/dock_geometry.h"
#include "frame/render_thread.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_overlays.h"
#include "platform/headless/headless_run_loop.h"
#include "render/renderer_startup.h"
#include "render/screens.h"

#include <system_error>

namespace tovrin {

namespace {

constexpr double TICK_SECONDS = 2.0;
constexpr double DOCK_TICK_SECONDS = 0.1;

constexpr PointRect HEADLESS_SCREEN { 0, 0, 1440, 900 };
constexpr double HEADLESS_MENU_BAR_POINTS = 25;
constexpr PointRect HEADLESS_WINDOWS[] = { { 120, 220, 560, 360 }, { 780, 420, 520, 300 } };

void script_headless_desktop(HeadlessDesktop& desktop)
{
    ScreenInfo screen;
    screen.frame = HEADLESS_SCREEN;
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

}

int run_headless_app()
{
    // Nothing here waits for a person: time moves as the threads sleep.
    static ManualClock virtual_clock;
    set_clock(&virtual_clock);

    HeadlessDesktop desktop;
    script_headless_desktop(desktop);
    HeadlessOverlayHost host;
    HeadlessRunLoop loop;
    Platform table = desktop.table();
    table.application_windows = &host;
    table.main_queue = &loop;
    set_platform(&table);
    set_overlay_host(&host);
    set_run_loop(&loop);

    LaunchSettings settings = publish_launch_settings();
    install_start_hooks();

    OverlayState overlays;
    std::optional<Rect> dock_rect;
    std::thread render_thread;
    start_renderer(overlays, *table.screens, host, make_renderer_start(settings, table, render_thread, dock_rect));

    loop.add_repeating_timer(TICK_SECONDS, [&] { retire_overlays(overlays, host, host); });
    loop.add_repeating_timer(DOCK_TICK_SECONDS, [&] {
        int32_t countdown = DOCK_PROBE_COUNTDOWN.load();
        if (countdown <= 0)
            return;
        DOCK_PROBE_COUNTDOWN.store(countdown - 1);
        probe_dock_geometry(dock_rect);
    });
    loop.run();

    // The loop only returns on quit; the render thread goes first, so nothing
    // it uses is destroyed under it.
    QUIT_REQUESTED.store(true);
    if (render_thread.joinable())
        render_thread.join();
    set_run_loop(nullptr);
    set_overlay_host(nullptr);
    set_platform(nullptr);
    return 0;
}

int run_app()
{
    install_panic_hook();
    switch (take_instance_lock(app_data_dir())) {
    case InstanceLockOutcome::Taken:
        break;
    case InstanceLockOutcome::Held:
        return 0;
    case InstanceLockOutcome::Unusable:
        // Without the lock nothing keeps a second copy out; refuse to run
        // rather than report success.
        return 1;
    }
    OPTS.get();
#ifdef TOVRIN_HAVE_LINUX_DESKTOP
    if (wants_linux_desktop())
        return run_linux_app();
#endif
    return run_headless_app();
}

}
