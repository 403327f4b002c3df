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
    // xdotool with these arguments on the desktop; its exit status.
    int xdotool(const std::vector<std::string>& arguments) const;
    // A screenshot of the whole screen under the build's test output folder.
    std::string screenshot(const std::string& name) const;

private:
    ScratchFolder config_ { "tovrin-gtk-config" };
    TestDesktop desktop_ { config_.path() / "desktop" };
};

}
