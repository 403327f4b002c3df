/*
 * Feeds raw accelerometer, gyroscope and lid readings through map_motion_sample and checks the
 * gravity, jolt, lid rate and yaw rate that come out. The filter carries its low-pass state, lid
 * angle and sample time from one call to the next, so each scenario starts with a fresh one and
 * passes its times in seconds. Expected values after a step follow 1 - exp(-dt / tau), the
 * response of a first-order low pass.
 */
#include "motion/motion_filter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

MotionSample sample(int32_t lid, std::array<int32_t, 3> accel, std::array<int32_t, 3> gyro = { 0, 0, 0 })
{
    MotionSample result;
    result.lid = lid;
    for (int axis = 0; axis < 3; ++axis) {
        result.accel[axis] = accel[axis];
        result.gyro[axis] = gyro[axis];
    }
    return result;
}

TEST(MotionFilterTest, FirstSampleStartsBothLowPassesSoThereIsNoJolt)
{
    MotionFilter filter;
    // Lid flat open (0 degrees): the screen's plane is the sensor's x-y plane.
    Mapped first = map_motion_sample(filter, sample(0, { 300, -400, -900 }, { 0, 0, 0 }), 0.05);
    EXPECT_FLOAT_EQ(first.jolt_x, 0.0f);
    EXPECT_FLOAT_EQ(first.jolt_y, 0.0f);
    EXPECT_FLOAT_EQ(first.lid_rate, 0.0f);
    // x is negated into the client's axes and negated again for gravity.
    EXPECT_FLOAT_EQ(first.gx, 0.3f);
    EXPECT_FLOAT_EQ(first.gy, 0.4f);
}

TEST(MotionFilterTest, LowPassTimeConstantsOverOneTenthOfASecond)
{
    MotionFilter filter;
    map_motion_sample(filter, sample(0, { 0, 0, -1000 }), 0.0);
    Mapped next = map_motion_sample(filter, sample(10, { 500, 0, -1000 }), 0.1);
    // The raw 500 is 0.5 g, negated into the client's axes. The fast pass (0.1 s) reaches -0.316
    // and the slow one (0.2 s) -0.197, so the jolt is what the fast pass has not yet followed,
    // -0.184, and gx is the slow value negated, 0.197.
    float b = -0.5f;
    float fast = b * (1.0f - std::exp(-0.1f / 0.1f));
    float slow = b * (1.0f - std::exp(-0.1f / 0.2f));
    EXPECT_NEAR(next.jolt_x, b - fast, 1e-6f);
    EXPECT_NEAR(next.gx, -slow, 1e-6f);
    // Ten degrees in a tenth of a second is 100 degrees per second, low-passed.
    EXPECT_NEAR(next.lid_rate, 100.0f * (1.0f - std::exp(-0.1f / 0.15f)), 1e-3f);
}

TEST(MotionFilterTest, StepBetweenSamplesIsClampedAndAMissingLidKeepsTheAngle)
{
    struct Case {
        const char* name;
        int32_t second_lid;
        double second_seconds;
        float lid_rate;
    };
    // The filter divides the change of angle by the clamped step: 1 degree over 0.001 s is 1000
    // degrees per second, and 10 degrees over 0.2 s is 50. The low pass uses the same clamped
    // step, which leaves about 6.6 and 36.8.
    const Case cases[] = {
        { "no time between samples counts as a millisecond", 101, 0.5, 1000.0f * (1.0f - std::exp(-0.001f / 0.15f)) },
        { "a five-second gap counts as 0.2 s", 110, 5.5, 50.0f * (1.0f - std::exp(-0.2f / 0.15f)) },
        { "no lid sensor keeps the last angle", -1, 0.6, 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionFilter filter;
        map_motion_sample(filter, sample(100, { 0, 0, -1000 }), 0.5);
        Mapped mapped = map_motion_sample(filter, sample(c.second_lid, { 0, 0, -1000 }), c.second_seconds);
        // The tolerance grows with the expected rate; the fixed part keeps it above zero for the
        // case that expects 0.
        EXPECT_NEAR(mapped.lid_rate, c.lid_rate, std::abs(c.lid_rate) * 1e-4f + 1e-6f);
    }
}

TEST(MotionFilterTest, WithoutALidSensorTheAngleStaysAtNinetyDegrees)
{
    MotionFilter filter;
    for (int step = 0; step < 5; ++step) {
        Mapped mapped = map_motion_sample(filter, sample(-1, { 0, -1000, 0 }), 0.1 * step);
        EXPECT_EQ(mapped.lid_rate, 0.0f);
        // At 90 degrees the screen's vertical is the sensor's -z: gravity
        // along the sensor's y axis lies across the screen's plane.
        EXPECT_NEAR(mapped.gy, 0.0f, 1e-6f);
        EXPECT_EQ(filter.theta, 90.0f);
    }
}

TEST(MotionFilterTest, YawIsTheRotationAboutGravityWithAFloorOnItsLength)
{
    struct Case {
        const char* name;
        int32_t accel_z;
        int32_t gyro_z;
        float yaw_rate;
    };
    // Yaw is the rotation projected on gravity and divided by gravity's length, taken as at least
    // 0.1. A raw gyro value of 100 counts as 10, so half a g gives -0.5 * 10 / 0.5 = -10, while
    // 0.05 g gives -0.05 * 10 / 0.1 = -5.
    const Case cases[] = {
        { "one g", -1000, 100, -10.0f },
        { "half a g", -500, 100, -10.0f },
        { "weak gravity counts as 0.1 g", -50, 100, -5.0f },
        { "no gravity at all", 0, 100, 0.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionFilter filter;
        Mapped mapped = map_motion_sample(filter, sample(0, { 0, 0, c.accel_z }, { 0, 0, c.gyro_z }), 0.0);
        EXPECT_NEAR(mapped.yaw_rate, c.yaw_rate, 1e-5f);
    }
}

TEST(MotionFilterTest, DebugFormNamesEveryFieldInOrder)
{
    Mapped mapped;
    mapped.gx = 0.5f;
    mapped.gy = -1.0f;
    mapped.jolt_x = 0.25f;
    mapped.lid_rate = 12.0f;
    mapped.yaw_rate = -2.5f;
    // jolt_y was left at its default and still prints, and whole numbers keep their ".0".
    EXPECT_EQ(format_mapped(mapped), "Mapped { gx: 0.5, gy: -1.0, jolt: (0.25, 0.0), lid_rate: 12.0, yaw_rate: -2.5 }");
    const int32_t triple[3] = { 1, -2, 300 };
    EXPECT_EQ(format_triple(triple), "[1, -2, 300]");
}

}
}
