#pragma once
// How long the render thread rests between frames: 60 frames a second
// normally, 30 on battery, in Low Power Mode or when the user has been away
// for five minutes, and 10 once frames stop showing anything new, waking
// within 16 ms of fresh input.

#include "base/clock.h"

#include <cstdint>
#include <functional>

namespace tovrin {

inline constexpr int64_t FRAME_PERIOD_NS = 16'667'000;
inline constexpr int64_t SLOW_FRAME_PERIOD_NS = 33'333'000;
inline constexpr int64_t IDLE_FRAME_PERIOD_NS = 100'000'000;
// Frames in a row that presented nothing before the loop slows to IDLE_FRAME_PERIOD_NS.
inline constexpr uint32_t EMPTY_FRAMES_BEFORE_IDLE = 30;
inline constexpr double AWAY_SECONDS = 300.0;
inline constexpr int64_t SLEEP_SLICE_NS = 16'000'000;
inline constexpr double FRESH_INPUT_SECONDS = 0.016;

int64_t frame_period_ns(uint32_t empty_frames, bool on_battery, bool low_power, double idle_seconds);

// Sleeps for what is left of the period after a frame that began at
// `frame_start`. At the idle period the sleep is sliced and ends early when
// `seconds_since_input` reports input from the last 16 ms. Returns the
// nanoseconds slept.
int64_t sleep_rest_of_frame(Instant frame_start, int64_t period_ns, uint32_t empty_frames,
    const std::function<double()>& seconds_since_input);

}
