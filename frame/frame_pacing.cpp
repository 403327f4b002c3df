// The render thread's frame period and its sleep between frames.

#include "frame/frame_pacing.h"

#include <algorithm>

namespace tovrin {

namespace {

// A frame that took a second or more is followed by the next at once.
constexpr int64_t NO_SLEEP_AFTER_NS = 1'000'000'000;

}

int64_t frame_period_ns(uint32_t empty_frames, bool on_battery, bool low_power, double idle_seconds)
{
    // Tested first, so the idle period also wins on battery: 29 empty frames still run at the
    // normal or slow period, the 30th switches to idle.
    if (empty_frames >= EMPTY_FRAMES_BEFORE_IDLE)
        return IDLE_FRAME_PERIOD_NS;
    if (on_battery || low_power || idle_seconds >= AWAY_SECONDS)
        return SLOW_FRAME_PERIOD_NS;
    return FRAME_PERIOD_NS;
}

int64_t sleep_rest_of_frame(Instant frame_start, int64_t period_ns, uint32_t empty_frames,
    const std::function<double()>& seconds_since_input)
{
    Clock& source = clock();
    Instant current = source.now();
    // A clock reading at or before the frame's start counts as no time elapsed, so the sleep
    // cannot exceed one period.
    int64_t elapsed = current.ns > frame_start.ns ? current.ns - frame_start.ns : 0;
    if (elapsed >= NO_SLEEP_AFTER_NS || elapsed >= period_ns)
        return 0;
    int64_t remaining = period_ns - elapsed;
    if (empty_frames < EMPTY_FRAMES_BEFORE_IDLE) {
        source.sleep_ns(remaining);
        return remaining;
    }
    int64_t slept = 0;
    while (remaining > 0) {
        // A full idle period of 100 ms is slept as six slices of 16 ms and one of 4 ms.
        int64_t slice = std::min(remaining, SLEEP_SLICE_NS);
        source.sleep_ns(slice);
        slept += slice;
        remaining -= slice;
        // Input is asked for between slices only; after the last one the sleep ends anyway.
        if (remaining > 0 && seconds_since_input() < FRESH_INPUT_SECONDS)
            break;
    }
    return slept;
}

}
