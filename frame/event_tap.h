#pragma once
// The snowball event tap: a thread of its own decides within the system's
// time limit whether a left press lands on snow, a ball or (while editing) a
// tree, from rectangles the frame published, and queues the presses it takes
// for the render thread. Two time-outs within a minute remove the tap and
// switch snowballs off for five minutes.

#include "platform/pointer_tap.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

enum class TapDecision : uint8_t {
    Take,    // swallow the press and queue it; the release too
    Pass,    // let it through
    EndEdit, // let it through and leave tree edit mode
};

std::string_view format_tap_decision(TapDecision decision);

TapDecision decide_tap(bool editing, bool own, bool over_tree, bool over_snow);

// What the tap needs of the interface and the crash reports above it; until
// they are filled in: no menu open, no panel, no own windows, no reports.
struct TapHooks {
    bool (*menu_tracking)();
    // Whether the point lies in the shown tree panel; none when the panel's
    // slot cannot be read.
    std::optional<bool> (*in_tree_hud)(float x, float y);
    bool (*is_own_window)(int64_t window);
    void (*report_once)(std::string_view text);
};
const TapHooks& tap_hooks();
void set_tap_hooks(const TapHooks& hooks);

extern std::atomic<bool> EVENT_TAP_RUNNING;
extern std::atomic<uint32_t> TAP_CREATE_ATTEMPTS;
// Seconds since process start plus 1 of the last time-out; 0 = none.
extern std::atomic<uint64_t> LAST_TAP_TIMEOUT;
// Seconds since process start before which no tap is started.
extern std::atomic<uint64_t> SNOWBALLS_OFF_UNTIL;

// Whole seconds of the monotonic clock since the first call.
uint64_t tap_seconds();

// The tap callback: decides, queues a taken click and arms or disarms the
// taken press. The log line waits for finish_tap_event.
TapVerdict handle_tap_event(const TapEvent& event, PointerTap& tap);

// After the event was let through or swallowed: logs the decision and, for
// EndEdit, leaves tree edit mode.
void finish_tap_event();

// The body of the "event-tap" thread: runs the tap until it is removed.
void run_event_tap(PointerTap& tap);

// Starts the "event-tap" thread unless snowballs are off or it runs already.
void start_event_tap_thread(PointerTap& tap);

// Whether a tap is installed and running now.
bool event_tap_installed();

// Removes the running tap (its thread then ends); false when none runs. Used
// when the Accessibility permission is withdrawn.
bool stop_event_tap();

// Back to process start: no tap, no time-outs, default hooks, the clock's first instant forgotten.
void reset_event_tap_for_test();

}
