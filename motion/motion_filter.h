#pragma once
// Turns raw helper samples into the filtered values the frame loop uses:
// gravity in the screen's plane, the quick part of the acceleration (the
// jolt), the lid's angular speed and the rotation about gravity.

#include "motion/motion_state.h"
#include "motion/sensor_protocol.h"

#include <string>

namespace tovrin {

struct Vector3 {
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
};

// What the filter remembers between the samples of one session.
struct MotionFilter {
    bool started { false };
    double previous_seconds { 0.0 };
    // Lid angle in degrees; 90 until a sample carries one.
    float theta { 90.0f };
    Vector3 slow;
    Vector3 fast;
    float lid_rate { 0.0f };
};

// Filters one sample taken `seconds` after the session began.
Mapped map_motion_sample(MotionFilter& filter, const MotionSample& sample, double seconds);

// "Mapped { gx: 0.0, gy: -1.0, jolt: (0.0, 0.0), lid_rate: 0.0, yaw_rate: 0.0 }".
std::string format_mapped(const Mapped& mapped);

// "[1, -2, 3]".
std::string format_triple(const int32_t (&values)[3]);

}
