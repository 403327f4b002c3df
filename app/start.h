#pragma once
// Process start-up: the panic hook, the single-instance lock, the settings,
// the renderer and the render thread, then the main thread's run loop.

namespace tovrin {

// Runs the application; returns the process's exit status: 0 when a second
// instance finds the lock held, 1 when the lock file cannot be opened (the
// instance could not make sure it is the only one).
int run_app();

// The scripted desktop a headless run shows: one 1440 x 900 screen with a
// menu bar and two windows of another application, on a virtual clock that
// moves as fast as the frames are drawn.
int run_headless_app();

}
