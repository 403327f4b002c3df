#pragma once
// Switching motion reactions on or off from anywhere (settings window,
// wizard, helper installation, the motion client itself), and the flags that
// tell the tick about it.

#include <atomic>
#include <cstdint>

namespace tovrin {

// Goes up by one at every switch; a running helper session ends when it changes.
extern std::atomic<uint32_t> HELPER_GENERATION;
// Motion or the helper's state changed; the tick takes it and refreshes the settings window.
extern std::atomic<bool> MOTION_CHANGED;
// The helper speaks another protocol version; the tick offers to reinstall it.
extern std::atomic<bool> HELPER_OTHER_BUILD;

// MOTION_ENABLED = on, HELPER_GENERATION + 1, MOTION_CHANGED raised, then the
// live settings are saved, so the settings file says what the client does.
void switch_motion(bool on);

// The completion of a successful helper installation: motion on.
void enable_motion();

// Takes MOTION_CHANGED: true when it was raised since the last take.
bool take_motion_changed();

void reset_motion_switch_for_test();

}
