#pragma once
// The two desktops a run can use, behind one face: the real X11 desktop and
// the scripted in-memory one. Start-up chooses one at the top and runs the
// same sequence over either.

#include "platform/desktop.h"
#include "platform/overlay_host.h"
#include "platform/pointer_tap.h"
#include "platform/run_loop.h"
#include "platform/toolkit.h"

#include <functional>
#include <memory>
#include <string>

namespace tovrin {

class RunDesktop {
public:
    virtual ~RunDesktop() = default;
    // Every member set; for set_platform.
    virtual Platform& table() = 0;
    virtual OverlayHost& overlay_host() = 0;
    virtual ApplicationWindows& application_windows() = 0;
    virtual RunLoop& run_loop() = 0;
    // The tap that takes snowball clicks; null where the desktop has none.
    virtual PointerTap* pointer_tap() = 0;
    // The interface's windows, menus and status icon.
    virtual Toolkit& toolkit() = 0;
    // Called on the main thread when screens are added, removed or resized.
    virtual void on_screens_changed(std::function<void()> handler) = 0;
};

// Whether this run draws over the real desktop: the command line does not
// ask for the scripted desktop with "--headless".
bool wants_linux_desktop();

// Whether the X display named by $DISPLAY answers; when not, a line for
// standard error in `error` ("cannot open display ..."). Opens and closes one
// connection, so start-up can refuse before it takes the lock or logs.
bool display_reachable(std::string& error);

// The scripted desktop a headless run shows: one 1440 x 900 screen with a
// menu bar and two windows of another application, on a virtual clock that
// moves as fast as the frames are drawn.
std::unique_ptr<RunDesktop> open_headless_desktop();

// The X11 desktop on $DISPLAY; null, with the reason in `error`, when the
// display cannot be opened (or this build has no X11 desktop).
std::unique_ptr<RunDesktop> open_linux_desktop(std::string& error);

}
