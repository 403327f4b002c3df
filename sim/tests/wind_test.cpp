// The wind at a point, the gust envelope and the gust schedule.

#include "sim/wind.h"
#include "sim/tests/test_world.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

using test::test_world;

// The grid reaches beyond the screen on all sides and takes roughly 260,000 samples per scale.
// Only the two maxima are kept, and they are checked once per scale.
TEST(Wind, CalmWindStaysWithinItsBoundsEverywhere)
{
    for (float scale : { 1.0f, 2.0f }) {
        SnowWorld world = test_world(scale);
        float max_x = 0.0f;
        float max_y = 0.0f;
        for (float t = 0.0f; t < 600.0f; t += 7.3f) {
            world.time = t;
            for (float x = -500.0f; x < 8000.0f; x += 97.0f) {
                for (float y = -300.0f; y < 4400.0f; y += 131.0f) {
                    Vec2 wind = sample_wind(world, x, y);
                    max_x = std::max(max_x, std::abs(wind.x));
                    max_y = std::max(max_y, std::abs(wind.y));
                }
            }
        }
        // The limits are per point of scale, so at scale 2 the calm wind may reach 58 px/s
        // sideways and 12 px/s vertically.
        EXPECT_LE(max_x, 29.0f * scale);
        EXPECT_LE(max_y, 6.0f * scale);
        // The calm wind still moves: it is not flat zero.
        EXPECT_GT(max_x, 10.0f * scale);
        EXPECT_GT(max_y, 3.0f * scale);
    }
}

TEST(Wind, FullStormBlowsInTheStormsDirection)
{
    SnowWorld world = test_world(2.0f);
    world.storm = 1.0f;
    for (float direction : { 1.0f, -1.0f }) {
        world.wind_direction = direction;
        for (float t = 0.0f; t < 100.0f; t += 3.1f) {
            world.time = t;
            Vec2 wind = sample_wind(world, 1234.0f, 567.0f);
            // Multiplying by the direction turns both cases into one check: the calm wind's swings
            // must not reverse a full storm.
            EXPECT_GT(wind.x * direction, 0.0f) << t;
            // The storm's own 350 plus the calm wind's limit of 29 raised 3.5 times makes 451.5
            // per point, or 903 px/s at scale 2.
            EXPECT_LT(std::abs(wind.x), (350.0f + 29.0f * 3.5f) * 2.0f);
        }
    }
}

TEST(Wind, GustIsAddedInPixelsPerSecondAndWeatherWindPerPoint)
{
    SnowWorld world = test_world(2.0f);
    // Both samples share this time and point, so the calm part cancels in the subtraction.
    world.time = 12.0f;
    Vec2 calm = sample_wind(world, 100.0f, 100.0f);
    world.gust = 50.0f;
    world.weather_wind = 10.0f;
    Vec2 windy = sample_wind(world, 100.0f, 100.0f);
    // Only the weather wind is multiplied by the scale: 50 + 10 * 2 = 70 px/s.
    EXPECT_NEAR(windy.x - calm.x, 50.0f + 10.0f * 2.0f, 1e-3f);
    EXPECT_EQ(windy.y, calm.y);
}

TEST(Wind, SamplingIsPureAndDrawsNothing)
{
    SnowWorld world = test_world();
    world.time = 3.0f;
    // A copy of the generator's state. One draw inside `sample_wind` would change it, and would
    // shift the later random numbers of a world built from the same seed.
    XorShift64 before = world.rng;
    Vec2 first = sample_wind(world, 10.0f, 20.0f);
    Vec2 second = sample_wind(world, 10.0f, 20.0f);
    EXPECT_EQ(first, second);
    EXPECT_EQ(world.rng, before);
}

TEST(Wind, TiltTermAppliesFromTheLeftAndTopEdgeButNotAtTheRightAndBottom)
{
    SnowWorld world = test_world();
    world.time = 1.0f;
    world.tilt_area = TiltArea { Rect { 100, 200, 300, 400 }, 0.5f, 1.0f, 0.0f };
    world.tilt_wind = 40.0f;
    // Returns the tilt share of the wind at a point by sampling with and without it. The lambda
    // works on the shared `world`, so it must put `tilt_wind` back for the next call.
    auto tilt_part = [&](float x, float y) {
        Vec2 with = sample_wind(world, x, y);
        float saved = world.tilt_wind;
        world.tilt_wind = 0.0f;
        Vec2 without = sample_wind(world, x, y);
        world.tilt_wind = saved;
        return with.x - without.x;
    };
    EXPECT_FLOAT_EQ(tilt_part(100.0f, 200.0f), 40.0f);
    EXPECT_FLOAT_EQ(tilt_part(299.5f, 399.5f), 40.0f);
    // The rectangle is half-open: x = 299.5 is still inside, x = 300 is already outside, so
    // screens that share an edge do not both claim a point on it.
    EXPECT_FLOAT_EQ(tilt_part(300.0f, 250.0f), 0.0f);
    EXPECT_FLOAT_EQ(tilt_part(150.0f, 400.0f), 0.0f);
    EXPECT_FLOAT_EQ(tilt_part(99.9f, 250.0f), 0.0f);
}

TEST(GustEnvelope, RisesAndFallsSmoothlyWithAPlateauOnlyForLongGusts)
{
    // Zero at both ends.
    EXPECT_EQ(gust_envelope(100.0f, 0.0f, 6.0f), 0.0f);
    EXPECT_EQ(gust_envelope(100.0f, 6.0f, 6.0f), 0.0f);
    EXPECT_EQ(gust_envelope(100.0f, 9.0f, 9.0f), 0.0f);
    // Outside the gust.
    EXPECT_EQ(gust_envelope(100.0f, -0.1f, 6.0f), 0.0f);
    EXPECT_EQ(gust_envelope(100.0f, 6.1f, 6.0f), 0.0f);
    // A 6 s gust peaks at 3 s and never holds.
    EXPECT_FLOAT_EQ(gust_envelope(100.0f, 3.0f, 6.0f), 100.0f);
    EXPECT_LT(gust_envelope(100.0f, 2.5f, 6.0f), 100.0f);
    EXPECT_LT(gust_envelope(100.0f, 3.5f, 6.0f), 100.0f);
    // Halfway through the 3 s rise the smooth step gives 0.5, hence half the strength.
    EXPECT_FLOAT_EQ(gust_envelope(100.0f, 1.5f, 6.0f), 50.0f);
    // A 9 s gust holds full strength from 3 s to 6 s.
    for (float e : { 3.0f, 4.0f, 5.0f, 6.0f })
        EXPECT_FLOAT_EQ(gust_envelope(-120.0f, e, 9.0f), -120.0f) << e;
    // One second into the final 3 s fall. The absolute value is needed because the gust blows in
    // the negative direction.
    EXPECT_LT(std::abs(gust_envelope(-120.0f, 7.0f, 9.0f)), 120.0f);
}

TEST(GustEnvelope, SmoothStepClampsAndTreatsNaNAsZero)
{
    // NaN fails all ordered comparisons and can slip through a plain clamp, so it needs its own
    // expectation.
    EXPECT_EQ(smooth_step(std::nanf("")), 0.0f);
    EXPECT_EQ(smooth_step(-3.0f), 0.0f);
    EXPECT_EQ(smooth_step(7.0f), 1.0f);
    EXPECT_FLOAT_EQ(smooth_step(0.5f), 0.5f);
}

TEST(GustSchedule, FirstGustStartsBetween15And45SecondsWithFourDraws)
{
    SnowWorld world = test_world(1.5f);
    EXPECT_GE(world.next_gust, 15.0f);
    EXPECT_LT(world.next_gust, 45.0f);
    world.time = world.next_gust - 0.01f;
    // Just before the due time a step must leave the generator alone.
    XorShift64 before = world.rng;
    step_gusts(world);
    EXPECT_EQ(world.rng, before);
    EXPECT_EQ(world.gust, 0.0f);

    world.time = world.next_gust;
    // The copy replays the draws the step is about to make. Their order is part of the contract:
    // duration, sign, size, then the pause until the next gust.
    XorShift64 expected = world.rng;
    float u1 = expected.next_f32();
    float u2 = expected.next_f32();
    float u3 = expected.next_f32();
    float u4 = expected.next_f32();
    float start = world.time;
    step_gusts(world);
    EXPECT_EQ(world.rng, expected);
    // A draw below 0.25 would give less than 6 s and is raised to 6, so durations run from 6 to 9
    // s.
    EXPECT_FLOAT_EQ(world.gust_duration, std::max(5.0f + 4.0f * u1, 6.0f));
    // Before scaling the strength lies between 70 and 170; at scale 1.5 that is 105 to 255 px/s in
    // either direction.
    EXPECT_FLOAT_EQ(world.gust_strength, (u2 < 0.5f ? -1.0f : 1.0f) * (70.0f + 100.0f * u3) * 1.5f);
    EXPECT_EQ(world.gust_start, start);
    // The pause of 20 to 60 s counts from the gust's end, not from its start.
    EXPECT_FLOAT_EQ(world.next_gust, start + world.gust_duration + 20.0f + 40.0f * u4);
    // The envelope is zero at the moment a gust begins.
    EXPECT_EQ(world.gust, 0.0f);

    // No new gust while this one blows, even if the clock passes `next_gust`.
    world.next_gust = start + 1.0f;
    // Two seconds in is inside the gust, which lasts at least 6 s, and past the due time forced to
    // one second.
    world.time = start + 2.0f;
    before = world.rng;
    step_gusts(world);
    EXPECT_EQ(world.rng, before);
    EXPECT_NE(world.gust, 0.0f);
}

}
}
