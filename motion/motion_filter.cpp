// The low-pass filters over the helper's samples.

#include "motion/motion_filter.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tovrin {

namespace {

// Smooths the acceleration twice with first-order low-pass filters: the slow copy serves as
// gravity, and what the fast copy has not yet caught up with is the jolt. Both are then turned by
// the lid angle into the screen's plane. The state lives in the caller's MotionFilter, and each
// time step is measured from the previous call, so samples must come in time order with one filter
// per session.
constexpr double MIN_STEP_SECONDS = 0.001;
constexpr double MAX_STEP_SECONDS = 0.2;
constexpr float SLOW_TAU_SECONDS = 0.2f;
constexpr float FAST_TAU_SECONDS = 0.1f;
constexpr float LID_RATE_TAU_SECONDS = 0.15f;
constexpr float MILLI_G_PER_G = 1000.0f;
constexpr float GYRO_UNITS_PER_DEGREE = 10.0f;
constexpr float MIN_GRAVITY_LENGTH_G = 0.1f;
constexpr float UNKNOWN_LID_DEGREES = 90.0f;
constexpr float DEGREES_TO_RADIANS = 3.14159265358979323846f / 180.0f;

Vector3 approach(Vector3 from, Vector3 to, float k)
{
    return { from.x + k * (to.x - from.x), from.y + k * (to.y - from.y), from.z + k * (to.z - from.z) };
}

}

Mapped map_motion_sample(MotionFilter& filter, const MotionSample& sample, double seconds)
{
    // The lower bound keeps the division by dt usable when two samples arrive together. The upper
    // one tames gaps: after 5 s the slow filter still moves only 1 - 1/e, about 63 %, of the way.
    float dt = static_cast<float>(std::clamp(seconds - filter.previous_seconds, MIN_STEP_SECONDS, MAX_STEP_SECONDS));
    // The client's axes: x and z point the other way than the sensor's.
    Vector3 b { -static_cast<float>(sample.accel[0]) / MILLI_G_PER_G, static_cast<float>(sample.accel[1]) / MILLI_G_PER_G,
        -static_cast<float>(sample.accel[2]) / MILLI_G_PER_G };
    float previous_theta = filter.started ? filter.theta : UNKNOWN_LID_DEGREES;
    // Without a lid reading the last angle holds, so the raw lid rate is 0 and the filtered one
    // decays.
    float theta = sample.lid >= 0 ? static_cast<float>(sample.lid) : previous_theta;

    // Starting at the first value makes its jolt zero; starting from zero would show gravity
    // itself as a jolt.
    if (!filter.started) {
        filter.slow = b;
        filter.fast = b;
        filter.lid_rate = 0.0f;
    } else {
        auto k = [dt](float tau) { return 1.0f - std::exp(-dt / tau); };
        filter.slow = approach(filter.slow, b, k(SLOW_TAU_SECONDS));
        filter.fast = approach(filter.fast, b, k(FAST_TAU_SECONDS));
        // From 90 to 93 degrees in 0.1 s the raw rate is 30; k is about 0.49, so a filtered rate
        // of 0 rises to about 14.6.
        filter.lid_rate += k(LID_RATE_TAU_SECONDS) * ((theta - previous_theta) / dt - filter.lid_rate);
    }
    Vector3 quick { b.x - filter.fast.x, b.y - filter.fast.y, b.z - filter.fast.z };
    // At 90 degrees c is about 0 and s is 1, which leaves jolt_y = -quick.z and gy = slow.z.
    float c = std::cos(theta * DEGREES_TO_RADIANS);
    float s = std::sin(theta * DEGREES_TO_RADIANS);
    const Vector3& slow = filter.slow;

    Mapped mapped;
    mapped.jolt_x = quick.x;
    mapped.jolt_y = quick.y * c - quick.z * s;
    mapped.gx = -slow.x;
    mapped.gy = -(slow.y * c - slow.z * s);
    mapped.lid_rate = filter.lid_rate;
    Vector3 w { static_cast<float>(sample.gyro[0]) / GYRO_UNITS_PER_DEGREE, static_cast<float>(sample.gyro[1]) / GYRO_UNITS_PER_DEGREE,
        static_cast<float>(sample.gyro[2]) / GYRO_UNITS_PER_DEGREE };
    float slow_length = std::sqrt(slow.x * slow.x + slow.y * slow.y + slow.z * slow.z);
    // Projects the rotation onto the gravity direction; the floor avoids dividing by almost zero
    // when the slow vector nearly vanishes.
    mapped.yaw_rate = -(w.x * slow.x + w.y * slow.y + w.z * slow.z) / std::max(slow_length, MIN_GRAVITY_LENGTH_G);

    filter.started = true;
    filter.previous_seconds = seconds;
    filter.theta = theta;
    return mapped;
}

std::string format_mapped(const Mapped& mapped)
{
    return fmt::format("Mapped {{ gx: {}, gy: {}, jolt: ({}, {}), lid_rate: {}, yaw_rate: {} }}", debug_f32(mapped.gx),
        debug_f32(mapped.gy), debug_f32(mapped.jolt_x), debug_f32(mapped.jolt_y), debug_f32(mapped.lid_rate),
        debug_f32(mapped.yaw_rate));
}

std::string format_triple(const int32_t (&values)[3])
{
    return fmt::format("[{}, {}, {}]", values[0], values[1], values[2]);
}

}
