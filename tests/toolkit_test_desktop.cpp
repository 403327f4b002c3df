// The test desktop for in-process toolkit tests.

#include "tests/toolkit_test_desktop.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>

namespace tovrin::e2e {

bool ToolkitDesktop::start(std::string& error)
{
    if (!desktop_.start(error))
        return false;
    pin_gtk_appearance(config_.path());
    ::setenv("DISPLAY", desktop_.display().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}

void ToolkitDesktop::stop() { desktop_.stop(); }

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
