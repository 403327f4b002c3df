/*
 * Checks the swing of a hanging decoration frame by frame. Each case passes its own angle and
 * velocity to swing_decoration, which updates them in place. The context starts as still air with
 * only dt set, and cases add pointer, scale or sway as needed.
 */
#include "decor/decoration_swing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

SwingContext still_air(float dt = 1.0f / 60.0f)
{
    SwingContext context;
    context.dt = dt;
    return context;
}

TEST(DecorationSwing, ADisplacedDecorationComesToRestExactly)
{
    float angle = 0.2f;
    float velocity = 0.0f;
    SwingContext context = still_air();
    for (int frame = 0; frame < 600 && (angle != 0.0f || velocity != 0.0f); ++frame)
        swing_decoration(context, angle, velocity, 0, 100.0f, 100.0f);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(velocity, 0.0f);
}

TEST(DecorationSwing, APassingPointerPushesWithinItsReachAndCap)
{
    SwingContext context = still_air(0.01f);
    context.pointer = Vec2 { 130.0f, 100.0f }; // 30 px from the decoration
    context.pointer_velocity_x = 1000.0f;
    float angle = 0.0f;
    float velocity = 0.0f;
    swing_decoration(context, angle, velocity, 0, 100.0f, 100.0f);
    // p = (1 − 30/40) × min(0.075 × 1000, 60) = 15; velocity −= p dt, then the spring.
    float pushed = -15.0f * 0.01f;
    // In numbers: the push gives −0.15 and the spring adds 0.006, leaving −0.144; the angle then
    // moves by this updated velocity, to −0.00144.
    float expected_velocity = pushed + 0.01f * (-4.0f * pushed);
    EXPECT_FLOAT_EQ(velocity, expected_velocity);
    EXPECT_FLOAT_EQ(angle, 0.01f * expected_velocity);

    // The tier's sway moves the decoration away from the pointer.
    context.tier_sway[2] = 20.0f;
    float far_angle = 0.0f;
    float far_velocity = 0.0f;
    // 25 px away would be within the 40 px reach, but the sway of 20 makes it 45.
    context.pointer = Vec2 { 100.0f - 25.0f, 100.0f };
    swing_decoration(context, far_angle, far_velocity, 2, 100.0f, 100.0f);
    EXPECT_EQ(far_velocity, 0.0f);
}

TEST(DecorationSwing, ASlowPointerNeverPushesAndTheSwingIsLimited)
{
    SwingContext context = still_air(0.01f);
    context.scale = 2.0f;
    context.pointer = Vec2 { 101.0f, 100.0f };
    context.pointer_velocity_x = 39.0f; // below 20 × scale
    float angle = 0.0f;
    float velocity = 0.0f;
    swing_decoration(context, angle, velocity, 0, 100.0f, 100.0f);
    EXPECT_EQ(velocity, 0.0f);

    float wild = 0.3f;
    float fast = 50.0f;
    // Unchecked, this step would take the angle to about 0.8; it stops at the limit and loses its
    // velocity.
    swing_decoration(still_air(0.01f), wild, fast, 0, 0.0f, 0.0f);
    EXPECT_EQ(wild, 0.314f);
    EXPECT_EQ(fast, 0.0f);
}

}
}
