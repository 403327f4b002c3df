#pragma once
// The test desktop for tests that run the toolkit in their own process: the
// desktop started, GTK pointed at it with the Adwaita theme and fonts pinned
// by a settings file of the test's own (so screenshots and sizes do not
// depend on the machine), and xdotool to press things.

#include "tests/e2e_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrin {
class GtkToolkit;
}

namespace tovrin::e2e {

class ToolkitDesktop {
public:
    // Starts the desktop and sets DISPLAY, GTK_THEME and XDG_CONFIG_HOME for
    // this process; false with the reason in `error` when it does not come up.
    bool start(std::string& error);
    // The same, then the GTK toolkit opened on it at `scale` (GDK_SCALE, which
    // GDK reads when it opens the display) and made this process's toolkit;
    // nullptr with the reason in `error` when either does not come up.
    GtkToolkit* start_with_toolkit(std::string& error, int scale = 1);
    // Ends what start or start_with_toolkit set up: the toolkit, the desktop, GDK_SCALE.
    void stop();
    const TestDesktop& desktop() const { return desktop_; }
    // Before start: the screen's size and the panel's height (TestDesktop::set_screen).
    void set_screen(std::string size, int panel_height) { desktop_.set_screen(std::move(size), panel_height); }
    // Before start: whether the compositing manager runs (it does by default).
    void set_compositor(Compositor compositor) { compositor_ = compositor; }
    // Before start: the X server keeps its frame buffer (TestDesktop::frame_buffer_picture).
    void keep_frame_buffer() { desktop_.keep_frame_buffer(); }
    // On the running desktop: starts or ends the compositing manager; false when that fails.
    bool switch_compositor(Compositor compositor) { return desktop_.set_compositor(compositor); }

    // Runs GTK's events for a while.
    static void pump(double seconds);

    // The scale GTK opened its display at. GTK opens it once per process, so
    // a test that asks for another scale holds only with the process to itself.
    static int gtk_scale();

private:
    bool toolkit_set_ { false };
    bool scale_set_ { false };
    Compositor compositor_ { Compositor::Running };
    ScratchFolder config_ { "tovrin-gtk-config" };
    TestDesktop desktop_ { config_.path() / "desktop" };
};

}
