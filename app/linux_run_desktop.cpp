// The real X11 desktop: its window list, overlays, GLib run loop and the
// pointer grab that takes snowball clicks.

#include "app/desktops.h"
#include "app/start.h"
#include "platform/gtk/gtk_toolkit.h"
#include "weather/curl_geocoder.h"
#include "weather/linux/geoclue_locator.h"

// Last: it brings the X11 headers, whose macros (None) would rewrite names above.
#include "platform/linux/linux_platform.h"
#include "platform/linux/x_display.h"
#include "platform/linux/x_pointer_tap.h"

#include <cstdlib>

namespace tovrin {

namespace {

class LinuxRunDesktop final : public RunDesktop {
public:
    LinuxRunDesktop(std::unique_ptr<LinuxPlatform> platform, GtkToolkit& toolkit)
        : platform_(std::move(platform))
        , toolkit_(toolkit)
    {
    }

    Platform& table() override { return platform_->table(); }
    OverlayHost& overlay_host() override { return platform_->overlay_host(); }
    ApplicationWindows& application_windows() override { return platform_->application_windows(); }
    RunLoop& run_loop() override { return platform_->run_loop(); }
    PointerTap* pointer_tap() override
    {
        // The tap thread is detached and may outlive start-up, so its tap
        // lives as long as the process.
        static XPointerTap* const POINTER_TAP = new XPointerTap(std::string {});
        return POINTER_TAP;
    }
    Toolkit& toolkit() override { return toolkit_; }
    void on_screens_changed(std::function<void()> handler) override
    {
        platform_->on_screens_changed(std::move(handler));
    }

private:
    std::unique_ptr<LinuxPlatform> platform_;
    GtkToolkit& toolkit_;
};

}

bool display_reachable(std::string& error)
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        error = "cannot open display: $DISPLAY is not set (start with --headless to run without one)";
        return false;
    }
    if (!open_x_display(name)) {
        error = std::string("cannot open display ") + name;
        return false;
    }
    return true;
}

std::unique_ptr<RunDesktop> open_linux_desktop(std::string& error)
{
    std::unique_ptr<LinuxPlatform> platform = make_linux_platform(LinuxDesktopConfig {}, error);
    if (!platform)
        return nullptr;
    // This computer's position from GeoClue2; places from the geocoding
    // service through curl. Their answers come back on the GLib run loop.
    static LocationServices location_services { make_geoclue_locator,
        [] { return make_curl_geocoder(default_curl_geocoder_setup()); } };
    set_location_services(&location_services);
    // After the platform, which starts Xlib's threads first.
    GtkToolkit* toolkit = open_gtk_toolkit(error);
    if (!toolkit)
        return nullptr;
    // After GDK has installed its own handler, which ends the process
    // without a word.
    end_when_display_goes_away(tidy_up_for_lost_display);
    // The desktop's reduce-motion setting is read and followed here, on the
    // main thread where GLib's main context runs, once GTK has set GLib up;
    // frames read the last value.
    platform->desktop().follow_reduce_motion();
    return std::make_unique<LinuxRunDesktop>(std::move(platform), *toolkit);
}

}
