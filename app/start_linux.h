#pragma once
// Start-up on the real X11 desktop: the same launch as the headless run,
// with the X11 desktop, its overlay windows and the GLib run loop.

#include <string>

namespace tovrin {

// Whether this run draws over the real desktop: $DISPLAY is set and the
// command line does not ask for the scripted desktop with "--headless".
bool wants_linux_desktop();

// Runs the application on $DISPLAY until it quits; returns the process's
// exit status (1 when the display cannot be opened).
int run_linux_app();

}
