// From the instance lock to the GLib run loop on the X11 desktop.

#include "app/start_linux.h"

#include "app/frame_glue.h"
#include "app/launch_settings.h"
#include "base/log.h"
#include "config/options.h"
#include "app/panic.h"
#include "frame/desktop_state.h"
#include "frame/dock_geometry.h"
#include "frame/event_tap.h"
#include "frame/render_thread.h"
#include "render/renderer_startup.h"
#include "render/screens.h"
// Last: it brings the X11 headers, whose macros (None) would rewrite names above.
#include "platform/linux/linux_platform.h"
#include "platform/linux/x_pointer_tap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace tovrin {

namespace {

constexpr double TICK_SECONDS = 2.0;
constexpr double DOCK_TICK_SECONDS = 0.1;
constexpr std::string_view HEADLESS_OPTION = "--headless";

}

bool wants_linux_desktop()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    std::vector<std::string> arguments = process_arguments();
    return std::find(arguments.begin(), arguments.end(), HEADLESS_OPTION) == arguments.end();
}

int run_linux_app()
{
    std::string error;
    std::unique_ptr<LinuxPlatform> desktop = make_linux_platform(LinuxDesktopConfig {}, error);
    if (!desktop) {
        log_line("x11: " + error);
        std::fprintf(stderr, "tovrin: %s\n", error.c_str());
        return 1;
    }
    Platform& table = desktop->table();
    OverlayHost& host = desktop->overlay_host();
    ApplicationWindows& windows = desktop->application_windows();
    RunLoop& loop = desktop->run_loop();
    set_platform(&table);
    set_overlay_host(&host);
    set_run_loop(&loop);

    LaunchSettings settings = publish_launch_settings();
    install_start_hooks();

    OverlayState overlays;
    std::optional<Rect> dock_rect;
    std::thread render_thread;
    start_renderer(overlays, *table.screens, host, make_renderer_start(settings, table, render_thread, dock_rect));
    // The tap thread is detached and may outlive this scope, so its tap lives as long as the process.
    static XPointerTap* const POINTER_TAP = new XPointerTap(std::string {});
    if (AX_TRUSTED.load())
        start_event_tap_thread(*POINTER_TAP);

    // A monitor added, removed or resized gets a new set of overlay windows.
    desktop->on_screens_changed([&] {
        if (rebuild_overlays(overlays, *table.screens, host)) {
            dock_rect.reset();
            probe_dock_geometry(dock_rect);
        }
    });
    loop.add_repeating_timer(TICK_SECONDS, [&] {
        retire_overlays(overlays, host, windows);
        probe_dock_geometry(dock_rect);
        if (AX_TRUSTED.load())
            start_event_tap_thread(*POINTER_TAP);
    });
    loop.add_repeating_timer(DOCK_TICK_SECONDS, [&] {
        int32_t countdown = DOCK_PROBE_COUNTDOWN.load();
        if (countdown <= 0)
            return;
        DOCK_PROBE_COUNTDOWN.store(countdown - 1);
        probe_dock_geometry(dock_rect);
    });
    loop.run();

    // The render thread goes first, so nothing it uses is destroyed under it.
    QUIT_REQUESTED.store(true);
    if (render_thread.joinable())
        render_thread.join();
    set_run_loop(nullptr);
    set_overlay_host(nullptr);
    set_platform(nullptr);
    return 0;
}

}
