// The step as a whole: time, storm, ground, a scripted desktop, and the
// world's limits under hostile input.

#include "sim/step.h"
#include "sim/spawning.h"
#include "sim/tests/test_world.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace tovrin {
namespace {

using test::calm_input;
using test::screen_area;
using test::test_world;
using test::window;

TEST(Step, NonPositiveOrNaNTimeStepChangesNothing)
{
    // NaN belongs here because it passes a plain "dt <= 0" test; a guard has to check that dt is
    // greater than zero.
    for (float dt : { 0.0f, -0.5f, -std::numeric_limits<float>::infinity(), std::nanf("") }) {
        SnowWorld world = test_world();
        // With the storm wanted, a step that ran at all would raise world.storm above zero.
        world.storm_wanted = true;
        FrameInput input = calm_input(1.0f);
        input.dt = dt;
        step_world(world, input);
        EXPECT_EQ(world.time, 0.0f) << dt;
        EXPECT_FALSE(world.parity) << dt;
        EXPECT_EQ(world.storm, 0.0f) << dt;
        EXPECT_FALSE(world.prefilled) << dt;
        // Even the ground handed in with the input is ignored, so the check on dt has to come
        // before any input is taken over.
        EXPECT_TRUE(world.ground_areas.empty()) << dt;
        EXPECT_TRUE(world.particles.empty()) << dt;
    }
}

TEST(Step, LongOrInfiniteTimeStepAdvancesByAtMost50Milliseconds)
{
    for (float dt : { 0.2f, std::numeric_limits<float>::infinity() }) {
        SnowWorld world = test_world();
        FrameInput input = calm_input();
        input.dt = dt;
        step_world(world, input);
        // Compared exactly, because a longer step is replaced by the 0.05 limit itself. frame_dt
        // must hold the limited value too, since code such as track_pointer and the spawners works
        // from it.
        EXPECT_EQ(world.time, 0.05f);
        EXPECT_EQ(world.frame_dt, 0.05f);
        EXPECT_TRUE(world.parity);
    }
}

TEST(Step, StormBuildsUpLinearlyOverThreeSeconds)
{
    SnowWorld world = test_world();
    world.storm_wanted = true;
    FrameInput input = calm_input();
    input.dt = 0.05f;
    for (int i = 1; i <= 60; ++i) {
        step_world(world, input);
        // A step adds 0.05 / 3, so step 30 stands at 0.5 and step 60 at 1.
        EXPECT_NEAR(world.storm, std::min(static_cast<float>(i) * 0.05f / 3.0f, 1.0f), 1e-5f) << i;
    }
    // One more step, because 60 rounded additions may stop a hair below 1. After it the limit
    // makes the value exactly 1.
    step_world(world, input);
    EXPECT_EQ(world.storm, 1.0f);
    world.storm_wanted = false;
    for (int i = 0; i < 30; ++i)
        step_world(world, input);
    // The storm dies down at the rate at which it built up: 30 steps of 0.05 / 3 take it from 1 to
    // 0.5.
    EXPECT_NEAR(world.storm, 0.5f, 1e-4f);
}

TEST(Step, BlockedRectanglesAndShiftAreCopiedFromTheInput)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    input.blocked_rects = { Rect { 1, 2, 3, 4 } };
    input.shift = true;
    step_world(world, input);
    EXPECT_EQ(world.blocked_rects, input.blocked_rects);
    EXPECT_TRUE(world.shift);
}

TEST(GroundSurfaces, SameListKeepsTheSnowAndAnyChangeDiscardsIt)
{
    SnowWorld world = test_world();
    std::vector<GroundArea> areas { screen_area(0, 0, 1920, 1080, 1060), screen_area(1920, 0, 3840, 1200, 1200) };
    set_ground_surfaces(world, areas);
    ASSERT_EQ(world.ground_piles.size(), 2u);
    // A column is 2 px wide at this scale, so 1920 px give 960 columns.
    EXPECT_EQ(world.ground_piles[0].columns.size(), 960u);
    EXPECT_EQ(world.ground_piles[1].origin, 1920);
    EXPECT_EQ(world.ground_piles[1].ground_y, 1200);
    // The bounds are the rectangle around both screens, so they take the right and bottom edges
    // from the larger second one.
    EXPECT_EQ(world.bounds, (Rect { 0, 0, 3840, 1200 }));

    // A marked column shows whether the piles were kept or rebuilt.
    world.ground_piles[1].columns[5] = 7.0f;
    set_ground_surfaces(world, areas);
    EXPECT_EQ(world.ground_piles[1].columns[5], 7.0f);

    // The change touches the first screen alone and neither its width nor its ground line, yet the
    // second screen's snow goes too: the list is compared as a whole.
    areas[0].usable_t = 25;
    set_ground_surfaces(world, areas);
    EXPECT_EQ(world.ground_piles[1].columns[5], 0.0f);

    set_ground_surfaces(world, {});
    EXPECT_TRUE(world.ground_piles.empty());
    EXPECT_EQ(world.bounds, Rect {});
}

TEST(GroundSurfaces, NarrowAreaKeepsOneColumn)
{
    SnowWorld world = test_world();
    // The first area is 1 px wide, less than a column, and the second has its right edge left of
    // its left edge. Both still get one column, so a pile is never empty.
    set_ground_surfaces(world, { screen_area(10, 0, 11, 100, 90), screen_area(50, 0, 40, 100, 90) });
    EXPECT_EQ(world.ground_piles[0].columns.size(), 1u);
    EXPECT_EQ(world.ground_piles[1].columns.size(), 1u);
}

TEST(GroundSurfaces, StandingFiguresOnTheGroundFallWhenTheScreensChange)
{
    SnowWorld world = test_world();
    set_ground_surfaces(world, { screen_area(0, 0, 1920, 1080, 1060), screen_area(1920, 0, 3840, 1080, 1060) });
    world.balls.resize(3);
    // Figures refer to their balls by id and not by position, so the ids have to be set before the
    // figures can find them.
    for (int i = 0; i < 3; ++i)
        world.balls[static_cast<size_t>(i)].id = i + 1;
    Figure standing;
    standing.balls = { 1 };
    standing.support = FigureSupport::GroundPile;
    // For a figure on the ground, the key is the index of its ground pile. It has to be put right
    // whenever the list of screens changes.
    standing.key = 0;
    Figure away = standing;
    away.balls = { 2 };
    away.mode = FigureMode::Away;
    away.key = 1;
    Figure carried = standing;
    carried.balls = { 3 };
    carried.support = FigureSupport::Carried;
    world.figures = { standing, away, carried };

    set_ground_surfaces(world, { screen_area(0, 0, 1920, 1080, 1060) });
    // The standing figure is gone and its ball flies. The one that is away survives with its ball
    // at rest, and its key drops from 1 to 0 because the second screen no longer exists.
    ASSERT_EQ(world.figures.size(), 2u);
    EXPECT_EQ(world.balls[0].state, BallState::Flying);
    EXPECT_EQ(world.figures[0].key, 0u);
    EXPECT_EQ(world.balls[1].state, BallState::Resting);

    set_ground_surfaces(world, {});
    // With no ground left there is no pile for the away figure to stand on, so it falls as well.
    // The carried figure does not depend on the ground and stays, although its key is also 0.
    ASSERT_EQ(world.figures.size(), 1u);
    EXPECT_EQ(world.figures[0].support, FigureSupport::Carried);
    EXPECT_EQ(world.balls[1].state, BallState::Flying);
}

TEST(ScriptedDesktop, TwoMinutesOfSnowCoverBothWindowTopsAndTheGround)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input(1.0f);
    input.windows = {
        window(DOCK_WINDOW_ID, { 400, 1000, 1520, 1080 }),
        window(11, { 200, 300, 900, 800 }),
        window(12, { 1000, 450, 1700, 950 }),
    };
    // 7200 frames make up the two minutes, so the volumes below come from ordinary falling and
    // landing, with nothing placed by hand.
    for (int frame = 0; frame < 120 * 60; ++frame)
        step_world(world, input);

    EXPECT_NEAR(world.time, 120.0f, 0.05f);
    double first = test::pile_volume(world.window_piles.at(11).columns);
    double second = test::pile_volume(world.window_piles.at(12).columns);
    double ground = test::pile_volume(world.ground_piles[0].columns);
    double dock = test::pile_volume(world.window_piles.at(window_key(DOCK_WINDOW_ID)).columns);
    EXPECT_GT(first, 100.0);
    EXPECT_GT(second, 100.0);
    EXPECT_GT(ground, 100.0);
    EXPECT_GT(dock, 10.0);
    EXPECT_GT(world.landed_flakes, 1000u);
    EXPECT_GT(world.particles.size(), 300u);
    // Snow lies on the open ground left of the windows, and none where the Dock shelters it.
    const auto& columns = world.ground_piles[0].columns;
    // Columns are 2 px wide, so 20 to 90 cover x = 40 to 180, left of the first window at 200.
    // Columns 300 to 700 cover x = 600 to 1400, well inside the Dock's 400 to 1520, which keeps
    // sideways drift from reaching them.
    double open = 0.0;
    double sheltered = 0.0;
    for (size_t i = 20; i < 90; ++i)
        open += columns[i];
    for (size_t i = 300; i < 700; ++i)
        sheltered += columns[i];
    EXPECT_GT(open, 50.0);
    EXPECT_EQ(sheltered, 0.0);
}

// A failed ASSERT in a helper returns from the helper alone. The calling test is marked as failed
// but goes on with its next frame.
void expect_finite_state(const SnowWorld& world)
{
    ASSERT_TRUE(std::isfinite(world.time));
    ASSERT_TRUE(std::isfinite(world.storm));
    ASSERT_TRUE(std::isfinite(world.gust));
    ASSERT_TRUE(std::isfinite(world.spawn_credit));
    // Checking the total is enough: a part that is NaN or infinite makes the sum non-finite too.
    ASSERT_TRUE(std::isfinite(world.lost.total()));
    for (const auto& p : world.particles) {
        ASSERT_TRUE(std::isfinite(p.pos.x) && std::isfinite(p.pos.y));
        ASSERT_TRUE(std::isfinite(p.vel.x) && std::isfinite(p.vel.y));
        ASSERT_TRUE(std::isfinite(p.volume) && std::isfinite(p.depth) && std::isfinite(p.size));
    }
    // Heights must also not be negative, since a pile cannot hold less than no snow.
    for (const auto& [id, pile] : world.window_piles) {
        for (float height : pile.columns)
            ASSERT_TRUE(std::isfinite(height) && height >= 0.0f);
    }
    for (const auto& pile : world.ground_piles) {
        for (float height : pile.columns)
            ASSERT_TRUE(std::isfinite(height) && height >= 0.0f);
    }
}

// A frame input another application could wreck: absurd windows by the
// thousand, inverted and empty rectangles, screens that come and go.
FrameInput hostile_input(int frame, XorShift64& chaos)
{
    FrameInput input;
    // Frame 0 satisfies both conditions and gets NaN, because 97 is tested first. The remaining
    // frames run at the normal rate, so the world really moves on between the bad ones.
    input.dt = frame % 97 == 0 ? std::nanf("") : (frame % 89 == 0 ? std::numeric_limits<float>::infinity() : 1.0f / 60.0f);
    input.intensity = frame % 53 == 0 ? std::numeric_limits<float>::infinity() : 10.0f;
    // For the last 10 of every 200 frames there are no screens, so the ground is thrown away and
    // rebuilt while the air is full.
    if (frame % 200 < 190) {
        input.ground_areas = { screen_area(0, 0, 3840, 2160, 2140), screen_area(3840, 0, 7680, 2160, 2100) };
    }
    input.pointer = Vec2 { std::nanf(""), 500.0f };
    input.windows.push_back(window(DOCK_WINDOW_ID, { 1000, 2080, 2800, 2160 }));
    // The width of this window is 2^32 - 1, which does not fit in 32 bits, so sizes have to be
    // worked out in a wider type. Its last argument flips from frame to frame.
    input.windows.push_back(window(1, { INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX }, frame % 2 == 0));
    input.windows.push_back(window(2, { 500, 900, 100, 300 }));
    input.windows.push_back(window(3, { 700, 700, 700, 700 }));
    input.windows.push_back(window(4, { -100'000, 400, 100'000, 500 }));
    int count = frame % 50 == 0 ? 3000 : 30;
    for (int i = 0; i < count; ++i) {
        // Gives values from about -range / 4 to 3 × range / 4. Used as a width, a quarter of them
        // are negative, so many of the random windows are inverted: for 2000 the width runs from
        // -500 to 1499.
        auto coordinate = [&](int32_t range) {
            return static_cast<int32_t>(static_cast<int64_t>(chaos.next_f32() * static_cast<float>(range)) - range / 4);
        };
        int32_t l = coordinate(9000);
        int32_t t = coordinate(2600);
        input.windows.push_back(window(100 + i, { l, t, l + coordinate(2000), t + coordinate(1500) }, chaos.next_f32() < 0.8f));
    }
    input.keep_ids = { 5, 6, 7, 100, 101 };
    // The second rectangle is inverted in both directions, with its right edge at 800 left of its
    // left edge at 900.
    input.blocked_rects = { Rect { 300, 0, 800, 200 }, Rect { 900, 900, 800, 800 } };
    return input;
}

TEST(HostileInput, BlizzardNeverExceedsTheLimitsOrLetsANaNIn)
{
    SnowWorld world = test_world(2.0f);
    world.storm_wanted = true;
    world.corner_radius = 12.0f;
    // A fixed seed makes the chaos repeatable, so a failure comes back at the same frame.
    XorShift64 chaos = make_rng(99);
    size_t most_particles = 0;
    for (int frame = 0; frame < 400; ++frame) {
        FrameInput input = hostile_input(frame, chaos);
        // Every few frames a burst of delayed clumps and puffs tries to overflow their lists.
        if (frame % 25 == 0) {
            // The bound on the list's size lets the test fill it exactly to the limit but not
            // beyond, so an excess found after the step was caused by the step. The timers run
            // from 0 to 0.06 s, which spreads the releases over several frames.
            for (int i = 0; i < 5000 && world.delayed_bursts.size() < MAX_DELAYED_BURSTS; ++i)
                world.delayed_bursts.push_back({ 0.01f * static_cast<float>(i % 7), 100.0f + static_cast<float>(i), 10.0f, 50.0f, 3.0f, 0.5f });
        }
        // The pointer state the world keeps may be garbage too.
        if (frame % 3 == 0) {
            world.pointer = Vec2 { std::nanf(""), 500.0f };
            world.pointer_velocity = Vec2 { std::nanf(""), std::numeric_limits<float>::infinity() };
        } else {
            world.pointer = Vec2 { 700.0f, 600.0f };
        }
        // Puts a wake with a NaN position and strengths of 1e30 into a different slot each frame,
        // so that all 16 get one in turn. Particles must stay finite although such a wake is
        // marked active.
        world.wakes[frame % 16] = Wake { Vec2 { 900.0f, std::nanf("") }, Vec2 {}, 1e30f, 1e30f, 0.0f, true };
        step_world(world, input);
        ASSERT_LE(world.particles.size(), MAX_PARTICLES) << frame;
        ASSERT_LE(world.delayed_bursts.size(), MAX_DELAYED_BURSTS) << frame;
        ASSERT_LE(world.puffs.size(), MAX_PUFFS) << frame;
        expect_finite_state(world);
        most_particles = std::max(most_particles, world.particles.size());
    }
    // The blizzard really did fill the world up to its limit; what a frame
    // spawns at the limit, the windows hiding the desktop's top (where flakes
    // spawn) may take away again in the same frame's pass.
    EXPECT_GE(most_particles, MAX_PARTICLES - MAX_PARTICLES / 1000);
}

TEST(HostileInput, NoScreensAtAllSpawnsNothing)
{
    SnowWorld world = test_world();
    FrameInput input;
    input.dt = 1.0f / 60.0f;
    input.intensity = 5.0f;
    // A window alone gives no place to snow on: ground_areas is left empty, so neither the
    // snowfall nor the prefill may start.
    input.windows = { window(1, { 100, 100, 500, 500 }) };
    for (int i = 0; i < 100; ++i)
        step_world(world, input);
    EXPECT_TRUE(world.particles.empty());
    EXPECT_FALSE(world.prefilled);
}

TEST(ParticleLimit, ParticlesBornDuringThePassCountWithTheOnesStillWaiting)
{
    // Nearly 16,000 heavy clumps about to crash into deep ground snow: every
    // burst spawns fragments and dust while the pass is still walking the rest.
    SnowWorld world = test_world();
    set_ground_surfaces(world, { screen_area(0, 0, 1920, 1080, 1060) });
    world.prefilled = true;
    std::fill(world.ground_piles[0].columns.begin(), world.ground_piles[0].columns.end(), 2.0f);
    // Dry powder has the lowest cohesion and breakup of the kinds, which suits a test that needs
    // the clumps to burst.
    world.snow = *lookup_snow_kind("dry_powder");
    world.particles.clear();
    XorShift64 placement = make_rng(5);
    for (size_t i = 0; i < MAX_PARTICLES - 1; ++i) {
        Particle clump;
        clump.state = ParticleState::Clump;
        // The clumps start at y = 1050 and the snow surface lies at 1058, 2 px above the ground
        // line. At 2500 px per second they move almost 42 px in this frame, so all of them hit in
        // the same pass.
        clump.pos = { 20.0f + 1880.0f * placement.next_f32(), 1050.0f };
        clump.vel = { 0.0f, 2500.0f };
        clump.volume = 30.0f;
        clump.size = 3.0f;
        clump.alpha = 1.0f;
        clump.response = 1.0f;
        clump.depth = 0.5f;
        clump.life = -1.0f;
        world.particles.push_back(clump);
    }
    FrameInput input = calm_input();
    input.dt = 1.0f / 60.0f;
    step_world(world, input);
    // A new particle must be counted together with the survivors and those not yet visited.
    // Counting just the finished part of the list would let the fragments take places that waiting
    // clumps still hold.
    EXPECT_LE(world.particles.size(), MAX_PARTICLES);
    // The bursts did make new particles up to the limit.
    EXPECT_GT(world.particles.size(), MAX_PARTICLES - 100);
    size_t newcomers = 0;
    for (const auto& particle : world.particles) {
        // The clumps placed above all moved downwards and none was Dust, so either sign marks a
        // particle born from a burst. Fragments that fall are not counted, which makes this a
        // lower estimate.
        if (particle.state == ParticleState::Dust || particle.vel.y < 0.0f)
            ++newcomers;
    }
    EXPECT_GT(newcomers, 1000u);
}

TEST(ClearAllSnow, EmptiesAirAndPilesButKeepsThePiles)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input(2.0f);
    input.windows = { window(11, { 200, 300, 900, 800 }) };
    for (int frame = 0; frame < 600; ++frame)
        step_world(world, input);
    // Makes sure there is snow to clear; without it the zero below would prove nothing.
    ASSERT_GT(total_pile_snow(world), 0.0);
    // A burst still waiting must go as well, or its clump would bring snow back half a second
    // after the clearing.
    world.delayed_bursts.push_back(DelayedBurst { 0.5f, 300.0f, 100.0f, 0.0f, 40.0f, 0.5f });
    clear_all_snow(world);
    EXPECT_TRUE(world.particles.empty());
    EXPECT_TRUE(world.delayed_bursts.empty());
    EXPECT_TRUE(world.puffs.empty());
    EXPECT_EQ(total_pile_snow(world), 0.0);
    // The heights go to zero while the window and ground piles themselves remain, so snow can
    // gather on them again without their being set up anew.
    EXPECT_TRUE(world.window_piles.contains(11));
    EXPECT_EQ(world.ground_piles.size(), 1u);
}

}
}
