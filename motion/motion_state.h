#pragma once
// The filtered motion-sensor values the motion client publishes for the frame
// loop. Empty until the motion client runs.

#include "base/clock.h"

#include <mutex>
#include <optional>

namespace tovrin {

// The filtered values of one sensor sample.
struct Mapped {
    // Gravity direction in the screen's plane, in g (low-passed).
    float gx { 0.0f };
    float gy { 0.0f };
    // The quick part of the acceleration in the screen's plane, in g.
    float jolt_x { 0.0f };
    float jolt_y { 0.0f };
    // Lid angle change, degrees per second (low-passed).
    float lid_rate { 0.0f };
    // Rotation about the gravity axis, degrees per second.
    float yaw_rate { 0.0f };
};

struct MotionState {
    // When the last sample was published; none before the first one and after every session.
    std::optional<Instant> last_sample;
    Mapped mapped;
    // The frame loop has taken the current jolt.
    bool jolt_taken { false };
};

struct MotionStateSlot {
    std::mutex lock;
    MotionState state;
};
extern MotionStateSlot MOTION_STATE;

struct MotionReading {
    Mapped mapped;
    Instant sampled_at;
};

// The frame loop's read: when a sample is there, marks its jolt as taken and
// copies it out with its instant.
std::optional<MotionReading> take_motion_reading();

void reset_motion_state_for_test();

}
