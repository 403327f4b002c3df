#pragma once
// Process start-up: the panic hook, the single-instance lock, the desktop,
// the settings, the renderer and the render thread, then the main thread's
// run loop.

#include <string>

namespace tovrin {

class RunDesktop;
struct AppDelegateState;

// Runs the application; returns the process's exit status: 0 when a second
// instance finds the lock held, 1 when the lock file cannot be opened (the
// instance could not make sure it is the only one) or the display cannot be.
int run_app();

// The launcher beside the bundle: counts the start of a version on trial (or
// rolls it back), then becomes the bundle's executable with the same
// arguments; returns only when that cannot be started.
int run_launcher(const std::string& bundle);

// The launch: the updater's answer, the live settings, the motion and
// weather threads, the interface language, the controller, the window keys,
// then the interface start.
void finish_launching(AppDelegateState& state);

// What the first-run wizard asks of the application: the snowball
// permission and the login item, as the settings window has them, and
// whether the tray holds `state`'s status icon.
void install_wizard_hooks(AppDelegateState& state);

// The start-up sequence over a chosen desktop, until the run loop ends.
int run_on_desktop(RunDesktop& desktop);

// The quit's last steps for a process that ends without its run loop's end:
// the show socket removed (and never made again), no hand-over to the main
// thread from now on, and the fetches' children ended and reaped as a quit
// ends them (a partial archive removed, an unzip let finish). On the thread
// that ends the process, right before it does.
void end_fetches_and_show_socket();

// What is still done when the display has gone, on whichever thread noticed,
// right before the process ends: the unsaved settings are written unless
// another thread holds the settings, then end_fetches_and_show_socket. Never
// the normal quit, which needs the display.
void tidy_up_for_lost_display();

}
