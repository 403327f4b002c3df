// The test desktop for in-process toolkit tests.

#include "tests/toolkit_test_desktop.h"

#include "platform/gtk/gtk_toolkit.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

namespace tovrin::e2e {

bool ToolkitDesktop::start(std::string& error)
{
    if (!desktop_.start(error, compositor_))
        return false;
    pin_gtk_appearance(config_.path());
    ::setenv("DISPLAY", desktop_.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // No session bus for GTK, GSettings and the programs started from here,
    // whatever the machine has: unset, GLib would start one through
    // dbus-launch where dbus-x11 is installed.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return true;
}

GtkToolkit* ToolkitDesktop::start_with_toolkit(std::string& error, int scale)
{
    if (!start(error))
        return nullptr;
    if (scale != 1) {
        ::setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
        scale_set_ = true;
    }
    GtkToolkit* toolkit = open_gtk_toolkit(error);
    if (!toolkit)
        return nullptr;
    set_toolkit(toolkit);
    toolkit_set_ = true;
    return toolkit;
}

void ToolkitDesktop::stop()
{
    if (toolkit_set_)
        set_toolkit(nullptr);
    toolkit_set_ = false;
    desktop_.stop();
    if (scale_set_)
        ::unsetenv("GDK_SCALE");
    scale_set_ = false;
}

int ToolkitDesktop::gtk_scale() { return gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0)); }

void ToolkitDesktop::pump(double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10'000);
    }
}

}

// Fontconfig keeps its font caches for the life of the process; a toolkit
// test ends with them still held. (Read by the leak checker of sanitizer builds.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
