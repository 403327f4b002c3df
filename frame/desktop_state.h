#pragma once
// What desktop tracking shares between threads: the Accessibility permission,
// the Dock's rectangle and its probe countdown, the pause flags, the share
// sign and the intro's windows. Each slot is locked alone, only for a copy.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/rect.h"
#include "base/run_state.h"

namespace tovrin {

// Accessibility is granted.
extern std::atomic<bool> AX_TRUSTED;

// The Dock's rectangle in desktop pixels as the main thread last published it.
struct DockGeometrySlot {
    std::mutex lock;
    std::optional<Rect> rect;
};
extern DockGeometrySlot DOCK_GEOMETRY;
// How many more 0.1 s Dock probes the main thread should make.
extern std::atomic<int32_t> DOCK_PROBE_COUNTDOWN;
// Probing for this many runs covers about two seconds after a change.
inline constexpr int32_t DOCK_PROBE_RUNS = 20;

// A global pause reason is set.
extern std::atomic<bool> PAUSED;
// The pause that is beginning or ending is a shy one (the overlays fade slowly).
extern std::atomic<bool> HIDDEN_BY_SHY;
// When the current screen-share sign was first seen.
extern InstantSlot SHARE_SIGN_SINCE;
// A share sign has lasted long enough.
extern std::atomic<bool> SHARING_DETECTED;

// The intro's windows, which the window scan never takes for other applications'.
struct WindowNumberList {
    std::mutex lock;
    std::vector<int64_t> numbers;
};
extern WindowNumberList INTRO_WINDOW_NUMBERS;
// The tree panel's window (0: none), also left out of the scan.
extern std::atomic<int64_t> TREE_HUD_WINDOW_NUMBER;

// Back to the values at process start.
void reset_desktop_state_for_test();

// A copy of a number list taken under its lock.
std::vector<int64_t> copy_window_numbers(WindowNumberList& list);

}
