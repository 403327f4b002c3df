// The machine moves the snow: the lid's wind and shedding, bumps and their
// cooldown, piles sliding on a tilted screen, snow heaped against the screen
// edge, and swipes.

#include "sim/tilt.h"
#include "sim/wind.h"
#include "sim/tests/piles_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrin {
namespace {

using test::FRAME_S;
using test::SnowyDesktop;

// Same rectangle as the one screen of `calm_input`, so the tilt area covers that whole desktop.
constexpr Rect SCREEN { 0, 0, 1920, 1080 };

// Call this before overriding a single sensor field, because it overwrites all of them except
// `yaw`, which keeps its old value.
void sense(FrameInput& input, float lid_rate = 0.0f, float gravity_x = 0.0f, float jolt_x = 0.0f, float jolt = 0.0f)
{
    input.sensor_screen = SCREEN;
    input.lid_rate = lid_rate;
    input.gravity_x = gravity_x;
    // Gravity keeps unit length: a sideways part of 0.6 leaves 0.8 downwards. A `gravity_x` beyond
    // ±1 would put a negative number under the root and yield NaN.
    input.gravity_y = std::sqrt(1.0f - gravity_x * gravity_x);
    input.jolt_x = jolt_x;
    input.jolt = jolt;
}

// Plants leftover tilt state by hand and expects one step without sensor or swipe to clear it
// outright. The comparisons with zero are exact because the values are reset, not faded out.
TEST(Tilt, WithoutSensorOrSwipeNothingTilts)
{
    SnowyDesktop desk;
    desk.world.tilt_wind = 50.0f;
    desk.world.tilt_area = TiltArea { SCREEN, 0.5f, 1.0f, 0.0f };
    desk.pile().tilt_velocity = 30.0f;
    desk.pile().tilt_rest = 1.0f;
    double before = desk.volume();
    desk.step();
    EXPECT_FALSE(desk.world.tilt_area.has_value());
    EXPECT_EQ(desk.world.tilt_wind, 0.0f);
    EXPECT_EQ(desk.pile().tilt_velocity, 0.0f);
    EXPECT_EQ(desk.pile().tilt_rest, 0.0f);
    EXPECT_EQ(desk.volume(), before);
    EXPECT_TRUE(desk.world.delayed_bursts.empty());
}

// The wind grows by 2 for each unit of lid rate beyond 6 and stops at 260: a rate of 10 gives (10
// - 6) * 2 = 8, and 136 is the first rate to reach the cap. The sign follows the lid's direction.
TEST(Tilt, LidRateBlowsACappedSidewaysWind)
{
    struct Case {
        float lid_rate;
        float wind; // px/s per point of scale
    };
    const Case cases[] = { { 5.0f, 0.0f }, { 6.0f, 0.0f }, { 10.0f, 8.0f }, { -10.0f, -8.0f }, { 136.0f, 260.0f },
        { 500.0f, 260.0f }, { -900.0f, -260.0f } };
    for (const auto& c : cases) {
        for (float scale : { 1.0f, 2.0f }) {
            // A fresh world for each case, since wind left by the previous case would decay into
            // this one instead of starting from zero.
            SnowWorld world = test::test_world(scale);
            FrameInput input = test::calm_input();
            sense(input, c.lid_rate);
            step_world(world, input);
            EXPECT_FLOAT_EQ(world.tilt_wind, c.wind) << c.lid_rate;
            // The wind is felt inside the tilted screen only, times the scale.
            Vec2 inside = sample_wind(world, 100.0f, 100.0f);
            // Sampling again at the same point and time with the tilt wind removed cancels the
            // calm wind, so the difference is the tilt part alone: 8 at scale 2 must show up as 16
            // px/s.
            world.tilt_wind = 0.0f;
            Vec2 calm = sample_wind(world, 100.0f, 100.0f);
            EXPECT_NEAR(inside.x - calm.x, c.wind * scale, 1e-3f) << c.lid_rate;
        }
    }
}

TEST(Tilt, TiltWindDecaysOnceTheLidStops)
{
    SnowWorld world = test::test_world();
    FrameInput input = test::calm_input();
    sense(input, 100.0f);
    step_world(world, input);
    // (100 - 6) * 2 = 188, below the cap of 260, so the decay starts from an unclipped value.
    EXPECT_FLOAT_EQ(world.tilt_wind, 188.0f);
    input.lid_rate = 0.0f;
    step_world(world, input);
    // Exponential decay with a time constant of 1.5 s: one frame of 1/60 s keeps about 98.9 % of
    // the wind.
    EXPECT_FLOAT_EQ(world.tilt_wind, 188.0f * std::exp(-FRAME_S / 1.5f));
    for (int frame = 0; frame < 60 * 10; ++frame)
        step_world(world, input);
    // Decay alone would still leave about 0.24 after ten seconds, so an exact zero requires the
    // step to drop a small remainder.
    EXPECT_EQ(world.tilt_wind, 0.0f);
}

TEST(Tilt, LidShedSnowReappearsBelowTheWindowAfterItsFall)
{
    SnowyDesktop desk(6.0f);
    double before = desk.volume();
    sense(desk.input, 75.0f); // slow enough not to count as a bump
    desk.step();
    // One step of lid motion is enough. With the rate and the sensor cleared, the later steps shed
    // nothing more and the queue can run empty.
    desk.input.lid_rate = 0.0f;
    desk.input.sensor_screen.reset();
    double shed = before - desk.volume();
    ASSERT_GT(shed, 0.0);
    ASSERT_FALSE(desk.world.delayed_bursts.empty());

    const Rect& rect = test::SNOWY_RECT;
    // Free fall over the window's height at 1500 px/s². A window 300 px tall would give sqrt(600 /
    // 1500), about 0.63 s, and a final speed near 949 px/s, which the check on `vy` cuts to 900.
    float fall_time = std::sqrt(2.0f * static_cast<float>(rect.b - rect.t) / 1500.0f);
    double queued = 0.0;
    for (const auto& burst : desk.world.delayed_bursts) {
        queued += burst.volume;
        EXPECT_FLOAT_EQ(burst.timer, fall_time);
        EXPECT_EQ(burst.y, static_cast<float>(rect.b) + 2.0f);
        EXPECT_GE(burst.x, static_cast<float>(rect.l));
        EXPECT_LT(burst.x, static_cast<float>(rect.r));
        EXPECT_FLOAT_EQ(burst.vy, std::min(1500.0f * fall_time, 900.0f));
        // 0.801 is the exposure of a window with nothing in front of it.
        EXPECT_FLOAT_EQ(burst.depth, 0.801f - 0.002f); // just behind the window
    }
    // What left the pile must equal what is queued; a burst dropped without being booked would
    // show here.
    EXPECT_NEAR(queued, shed, 1e-3);

    // Nothing shows while the snow falls behind the window; then it comes out below it.
    float elapsed = 0.0f;
    while (!desk.world.delayed_bursts.empty()) {
        // Checked before the step, because the step that empties the queue is also the one that
        // may create the clumps.
        EXPECT_EQ(test::count_state(desk.world, ParticleState::Clump), 0u);
        desk.step();
        elapsed += FRAME_S;
        // Ends the loop with a failure if a timer does not run down.
        ASSERT_LT(elapsed, 2.0f);
    }
    EXPECT_GE(elapsed, fall_time - FRAME_S);
    EXPECT_GT(test::count_state(desk.world, ParticleState::Clump), 0u);
    for (const auto& particle : desk.world.particles) {
        if (particle.state == ParticleState::Clump) {
            EXPECT_GE(particle.pos.y, static_cast<float>(rect.b)) << "a shed clump showed above the window's bottom";
        }
    }
}

TEST(Tilt, LidSnowRefusedByAFullBurstQueueIsBookedAsFull)
{
    SnowyDesktop desk(6.0f);
    // Fills the queue to its limit, so the shed snow finds no free place. The size check below
    // also shows that none of these bursts came due during the step.
    desk.world.delayed_bursts.assign(MAX_DELAYED_BURSTS, DelayedBurst { 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f });
    double before = desk.volume();
    sense(desk.input, 75.0f); // slow enough not to count as a bump
    desk.step();
    double shed = before - desk.volume();
    ASSERT_GT(shed, 0.0);
    EXPECT_EQ(desk.world.delayed_bursts.size(), MAX_DELAYED_BURSTS);
    // Refused snow goes to `lost.full`, which keeps the total volume accountable.
    EXPECT_NEAR(desk.world.lost.full, shed, 1e-3);
}

TEST(Tilt, UpsideDownTheLidThrowsSnowInFrontOfTheWindow)
{
    SnowyDesktop desk(6.0f);
    sense(desk.input, 75.0f); // slow enough not to count as a bump
    // Has to follow `sense`, which has just set `gravity_y` to 1. A negative value means the
    // machine is held upside down.
    desk.input.gravity_y = -0.5f;
    double before = desk.volume();
    desk.step();
    EXPECT_TRUE(desk.world.delayed_bursts.empty());
    double thrown = test::volume_of(desk.world, ParticleState::Clump);
    EXPECT_GT(thrown, 0.0);
    // Thrown snow becomes clumps within the same step, so clumps plus the remaining pile already
    // add up to the starting volume.
    EXPECT_NEAR(thrown + desk.volume(), before, 1e-3);
}

// `first_gap_s` is the time from the first bump to the second; `second_acts` says whether the
// second one should get through the cooldown.
struct BumpCase {
    const char* name;
    float first_gap_s;
    bool second_acts;
};

TEST(Tilt, BumpCooldownLetsOneBumpActPerThreeTenthsOfASecond)
{
    const BumpCase cases[] = { { "0.2 s apart", 0.2f, false }, { "0.35 s apart", 0.35f, true } };
    for (const auto& c : cases) {
        SnowyDesktop desk(6.0f);
        sense(desk.input, 0.0f, 0.0f, 0.0f, 0.3f);
        desk.step();
        EXPECT_FLOAT_EQ(desk.world.bump_cooldown, 0.3f) << c.name;
        // The input persists between steps, so a jolt left in place would strike again in each
        // quiet frame.
        desk.input.jolt = 0.0f;
        // The step with the second jolt is part of the gap, hence the minus one: 0.2 s is 12
        // frames, so 11 quiet steps and the jolt on the 12th.
        int quiet = static_cast<int>(std::lround(c.first_gap_s / FRAME_S)) - 1;
        for (int frame = 0; frame < quiet; ++frame)
            desk.step();
        desk.input.jolt = 0.3f;
        float cooldown_before = desk.world.bump_cooldown;
        desk.step();
        // An accepted bump sets the cooldown to exactly 0.3, while a refused one leaves a smaller,
        // partly elapsed value. That makes the exact comparison a reliable sign.
        bool acted = desk.world.bump_cooldown == 0.3f;
        EXPECT_EQ(acted, c.second_acts) << c.name << " cooldown before " << cooldown_before;
    }
}

TEST(Tilt, NoBumpDuringMotionHoldOrASwipe)
{
    for (bool swipe : { false, true }) {
        SnowyDesktop desk(6.0f);
        // The rectangle starts at x = 5000, far right of the 1920 px screen, so this swipe can
        // suppress the bump without pushing the pile itself.
        if (swipe)
            desk.world.swipe = Swipe { Rect { 5000, 0, 6000, 100 }, 0.0f, 1.5f };
        else
            desk.world.motion_hold = 2.0f;
        sense(desk.input, 0.0f, 0.0f, 0.5f, 0.5f);
        double before = desk.volume();
        desk.step();
        // A bump that acts starts the cooldown, so zero proves the jolt was ignored, not merely
        // too weak to move snow.
        EXPECT_EQ(desk.world.bump_cooldown, 0.0f) << swipe;
        EXPECT_EQ(desk.volume(), before) << swipe;
        EXPECT_TRUE(desk.world.particles.empty()) << swipe;
    }
}

TEST(Tilt, HarderBumpsShakeMoreSnowLoose)
{
    // A bump just over the threshold lifts nothing; one of strength 0.45 or
    // more lifts the whole pile and raises powder.
    struct Case {
        float jolt;
        double remaining_share_at_least;
        double remaining_share_at_most;
    };
    const Case cases[] = { { 0.1001f, 1.0, 1.0 }, { 0.3f, 0.0, 1.0 }, { 0.45f, 0.0, 0.0 }, { 3.0f, 0.0, 0.0 } };
    // Above the largest possible share of 1, so the first case passes the comparison with its
    // predecessor.
    double previous = 2.0;
    for (const auto& c : cases) {
        SnowyDesktop desk(6.0f);
        sense(desk.input, 0.0f, 0.0f, 0.0f, c.jolt);
        double before = desk.volume();
        desk.step();
        double share = desk.volume() / before;
        EXPECT_GE(share, c.remaining_share_at_least) << c.jolt;
        EXPECT_LE(share, c.remaining_share_at_most) << c.jolt;
        EXPECT_LE(share, previous) << c.jolt;
        previous = share;
        if (share < 1.0) {
            EXPECT_GT(test::count_state(desk.world, ParticleState::Dust), 0u) << c.jolt;
        }
    }
}

TEST(Tilt, PilesSlideAlongATiltedScreenOnlyPastTheirFriction)
{
    struct Case {
        float gravity_x;
        bool slides;
    };
    const Case cases[] = { { 0.05f, false }, { 0.1f, false }, { 0.6f, true }, { -0.6f, true } };
    for (const auto& c : cases) {
        SnowyDesktop desk(6.0f);
        sense(desk.input, 0.0f, c.gravity_x);
        // Sliding builds up over time; a second of steps lets the snow clear the upper end.
        for (int frame = 0; frame < 60; ++frame)
            desk.step();
        bool moved = desk.pile().tilt_velocity != 0.0f;
        EXPECT_EQ(moved, c.slides) << c.gravity_x;
        if (!c.slides)
            continue;
        EXPECT_EQ(desk.pile().tilt_velocity > 0.0f, c.gravity_x > 0.0f);
        // The snow has left the upper end and gone over the lower one.
        const auto& columns = desk.pile().columns;
        // Positive `gravity_x` pulls to the right, which makes the left end, `columns.front()`,
        // the upper one.
        float upper_end = c.gravity_x > 0.0f ? columns.front() : columns.back();
        EXPECT_EQ(upper_end, 0.0f) << c.gravity_x;
        EXPECT_GT(test::count_state(desk.world, ParticleState::Clump), 0u) << c.gravity_x;
    }
}

TEST(Tilt, GroundSnowHeapsAgainstTheScreenEdgeUpTo78PerColumn)
{
    // `shift` is in columns, positive to the right. A shift of -30 expects the same heap as 12, so
    // the shift is limited to 12 columns: 20 + 12 * 20 / 40 = 26.
    struct Case {
        const char* name;
        float height;
        int32_t shift;
        float heaped_height;
    };
    // 100 columns; 12 columns' snow passes the end and spreads over the last 40.
    const Case cases[] = {
        { "room to heap", 20.0f, 12, 20.0f + 12.0f * 20.0f / 40.0f },
        { "left end", 20.0f, -30, 20.0f + 12.0f * 20.0f / 40.0f },
        { "at the cap", 76.0f, 12, 78.0f },
    };
    for (const auto& c : cases) {
        SnowWorld world = test::test_world();
        GroundPile pile;
        pile.columns.assign(100, c.height);
        double before = test::pile_volume(pile.columns);
        shift_ground_columns(world, pile, c.shift);
        const auto& columns = pile.columns;
        bool to_right = c.shift > 0;
        // Indices are mirrored so that `i` counts from the end the snow is pushed against; the
        // next loop counts from the end it leaves.
        for (size_t i = 0; i < 40; ++i)
            EXPECT_FLOAT_EQ(to_right ? columns[99 - i] : columns[i], c.heaped_height) << c.name;
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(to_right ? columns[i] : columns[99 - i], 0.0f) << c.name;
        // In the capped case 12 * 76 = 912 units pass the end, 40 columns take 2 each, and the
        // other 832 must appear in `lost.full`.
        EXPECT_NEAR(test::pile_volume(columns) + world.lost.full, before, 1e-2) << c.name;
        for (float height : columns)
            EXPECT_LE(height, 78.0f) << c.name;
    }
}

TEST(Tilt, SwipePushesPilesOnItsScreenAndEnds)
{
    SnowyDesktop desk(6.0f);
    // `sense` is not called here: the swipe alone has to create the tilt area.
    desk.world.swipe = Swipe { SCREEN, 20'000.0f, 1.5f };
    desk.step();
    EXPECT_TRUE(desk.world.tilt_area.has_value());
    EXPECT_GT(desk.pile().tilt_velocity, 0.0f);
    // Starts at one for the step already taken above. The swipe's 1.5 s come to about 90 frames,
    // with two frames of tolerance.
    int frames = 1;
    while (desk.world.swipe) {
        desk.step();
        ++frames;
        ASSERT_LT(frames, 200);
    }
    EXPECT_NEAR(static_cast<float>(frames) * FRAME_S, 1.5f, 2.0f * FRAME_S);
}

TEST(Tilt, SensorValuesOffTheNumberLineLeaveTheWorldFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    SnowyDesktop desk(10.0f);
    for (int frame = 0; frame < 120; ++frame) {
        FrameInput& input = desk.input;
        input.sensor_screen = SCREEN;
        // The fields cycle with periods of 2, 3 and 4 frames, so the mix of NaN, infinity and huge
        // values repeats after 12 frames and the run goes through it ten times.
        input.gravity_x = frame % 3 == 0 ? nan : (frame % 3 == 1 ? inf : -1e30f);
        input.gravity_y = frame % 2 == 0 ? nan : -inf;
        input.lid_rate = frame % 2 == 0 ? inf : nan;
        input.yaw = -inf;
        input.jolt_x = frame % 4 == 0 ? 1e30f : nan;
        input.jolt = inf;
        desk.step();
    }
    EXPECT_TRUE(std::isfinite(desk.world.tilt_wind));
    // Stops the test here if the area is missing, because the next two lines dereference the
    // optional.
    ASSERT_TRUE(desk.world.tilt_area.has_value());
    EXPECT_TRUE(std::isfinite(desk.world.tilt_area->push));
    EXPECT_TRUE(std::isfinite(desk.world.tilt_area->depth_push));
    EXPECT_TRUE(std::isfinite(desk.pile().tilt_velocity));
    for (const auto& particle : desk.world.particles) {
        ASSERT_TRUE(std::isfinite(particle.pos.x) && std::isfinite(particle.pos.y));
        ASSERT_TRUE(std::isfinite(particle.vel.x) && std::isfinite(particle.vel.y));
    }
    for (const auto& burst : desk.world.delayed_bursts)
        ASSERT_TRUE(std::isfinite(burst.timer) && std::isfinite(burst.vy));
}

}
}
