#pragma once
// The test desktop for tests that run the toolkit in their own process: the
// desktop started, GTK pointed at it with the Adwaita theme and fonts pinned
// by a settings file of the test's own (so screenshots and sizes do not
// depend on the machine), and xdotool to press things.

#include "tests/e2e_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrin::e2e {

class ToolkitDesktop {
public:
    // Starts the desktop and sets DISPLAY, GTK_THEME and XDG_CONFIG_HOME for
    // this process; false with the reason in `error` when it does not come up.
    bool start(std::string& error);
    void stop();
    const TestDesktop& desktop() const { return desktop_; }

    // Runs GTK's events for a while.
    static void pump(double seconds);

private:
    ScratchFolder config_ { "tovrin-gtk-config" };
    TestDesktop desktop_ { config_.path() / "desktop" };
};

}
