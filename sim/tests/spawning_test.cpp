// Spawners, prefill, snowfall and delayed bursts.

#include "sim/spawning.h"
#include "sim/step.h"
#include "sim/tests/test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tovrin {
namespace {

using test::test_world;

// Replaces the whole list with identical flakes. The tests that use it care about the count and
// not about where the flakes are.
void fill_particles(SnowWorld& world, size_t count)
{
    Particle flake;
    flake.state = ParticleState::Flake;
    world.particles.assign(count, flake);
}

// Tells the classes apart by depth alone. That works because their depth ranges leave gaps around
// the borders: far ends at 0.294, mid starts at 0.301 and near starts at 0.802.
TEST(SpawnFlake, DrawsTheClassesInTheirShares)
{
    SnowWorld world = test_world(2.0f);
    int far = 0;
    int mid = 0;
    int near = 0;
    for (int i = 0; i < 20'000; ++i) {
        Particle flake = spawn_flake(world, 10.0f, 20.0f);
        ASSERT_EQ(flake.state, ParticleState::Flake);
        ASSERT_EQ(flake.pos, (Vec2 { 10.0f, 20.0f }));
        ASSERT_EQ(flake.vel, (Vec2 { 0.0f, flake.fall_speed }));
        ASSERT_EQ(flake.life, -1.0f);
        if (flake.depth < 0.3f) {
            ++far;
            EXPECT_LE(flake.depth, 0.294f);
            // Far and near flakes carry no volume; of the three classes, the middle one alone
            // brings snow that could be added to a pile.
            EXPECT_EQ(flake.volume, 0.0f);
            EXPECT_EQ(flake.glow, 0);
        } else if (flake.depth <= 0.8f) {
            ++mid;
            EXPECT_GE(flake.depth, 0.301f);
            EXPECT_GT(flake.volume, 0.0f);
            EXPECT_EQ(flake.sway, 1.0f);
            if (flake.glow) {
                // Glow needs a size above 2 points, which is 4 px at this test's scale of 2.
                EXPECT_GT(flake.size, 2.0f * 2.0f);
            }
        } else {
            ++near;
            EXPECT_GE(flake.depth, 0.802f);
            EXPECT_EQ(flake.volume, 0.0f);
            EXPECT_GE(flake.fall_speed, 105.0f * 2.0f);
        }
    }
    // Of 20,000 draws about 7300, 12,100 and 600 are expected. The tolerances are roughly five
    // standard deviations or more, so chance hardly matters; near gets a tighter one because its
    // share is so small.
    EXPECT_NEAR(far / 20000.0, 0.365, 0.02);
    EXPECT_NEAR(mid / 20000.0, 0.605, 0.02);
    EXPECT_NEAR(near / 20000.0, 0.03, 0.006);
}

// The number of draws is part of the behaviour: one draw more or less would shift the random
// choices that follow from the same seed.
TEST(SpawnFlake, FarFlakeTakesExactlyNineDraws)
{
    // Find a seed state whose first draw picks the far class, then count the draws it used.
    SnowWorld world = test_world();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Peeks with a copy so that the world's own generator still stands before the class draw
        // when spawn_flake runs.
        XorShift64 probe = world.rng;
        if (probe.next_f32() < 0.365f) {
            XorShift64 expected = world.rng;
            for (int i = 0; i < 9; ++i)
                expected.next_u64();
            Particle flake = spawn_flake(world, 0.0f, 0.0f);
            EXPECT_LT(flake.depth, 0.3f);
            EXPECT_EQ(world.rng, expected);
            return;
        }
        // Not a far flake: move the world on by one state and try again. A hundred misses in a row
        // have a chance of about 0.635^100, which is practically nil.
        world.rng.next_u64();
    }
    FAIL() << "no far flake found";
}

TEST(SpawnClump, RefusesNonPositiveVolumesAndBooksOnlyThePositivePart)
{
    SnowWorld world = test_world();
    EXPECT_FALSE(spawn_clump(world, 0, 0, 0, 0, 0.0f));
    EXPECT_FALSE(spawn_clump(world, 0, 0, 0, 0, -3.0f));
    // NaN fails every ordered comparison, so a plain "volume <= 0" test would let it through. The
    // check has to ask whether the volume is greater than zero.
    EXPECT_FALSE(spawn_clump(world, 0, 0, 0, 0, std::nanf("")));
    EXPECT_TRUE(world.particles.empty());
    // Booking the refused -3 would lower the account of lost snow, and booking NaN would spoil it
    // for good.
    EXPECT_EQ(world.lost.cap, 0.0f);
}

TEST(SpawnClump, RefusesAtTheLimitAndBooksTheVolume)
{
    SnowWorld world = test_world();
    fill_particles(world, MAX_PARTICLES);
    EXPECT_FALSE(spawn_clump(world, 0, 0, 0, 0, 7.5f));
    EXPECT_EQ(world.particles.size(), MAX_PARTICLES);
    // A clump that finds no room is booked as lost, so its snow stays accounted for.
    EXPECT_FLOAT_EQ(world.lost.cap, 7.5f);

    // With one slot free the spawn must still succeed, so the list can be filled exactly to the
    // limit.
    fill_particles(world, MAX_PARTICLES - 1);
    EXPECT_TRUE(spawn_clump(world, 0, 0, 0, 0, 1.0f));
    EXPECT_EQ(world.particles.size(), MAX_PARTICLES);
}

TEST(SpawnClump, RadiusIsClampedBetweenItsBounds)
{
    SnowWorld world = test_world(2.0f);
    ASSERT_TRUE(spawn_clump(world, 0, 0, 0, 0, 1e-6f));
    ASSERT_TRUE(spawn_clump(world, 0, 0, 0, 0, 1e6f));
    ASSERT_TRUE(spawn_clump(world, 0, 0, 0, 0, 10.0f));
    EXPECT_FLOAT_EQ(world.particles[0].size, 0.9f * 2.0f);
    EXPECT_FLOAT_EQ(world.particles[1].size, 3.4f * 2.0f);
    // The radius is sqrt(2 × volume / π): a volume of 10 gives about 2.52 px, between the bounds
    // of 1.8 and 6.8 px at scale 2. A volume of 1e-6 is raised to the lower bound, and 1e6, which
    // would give about 798 px, is cut to the upper one.
    EXPECT_FLOAT_EQ(world.particles[2].size, std::sqrt(20.0f / std::numbers::pi_v<float>));
    for (const auto& clump : world.particles) {
        EXPECT_EQ(clump.state, ParticleState::Clump);
        EXPECT_GE(clump.response, 0.85f);
        EXPECT_LT(clump.response, 1.15f);
    }
}

TEST(SpawnClump, LiesJustInFrontOfTheFrontmostWindowTopUnderIt)
{
    SnowWorld world = test_world();
    // The two windows overlap from x = 200 to 500. At 300 the one with the greater depth wins, at
    // 600 just the second lies below, and at 900 there is none, so the clump takes 0.5. The 0.001
    // added to the depth puts the clump in front of the window.
    world.window_tops = { { Rect { 0, 100, 500, 600 }, 1, 0.801f }, { Rect { 200, 50, 700, 600 }, 2, 0.551f } };
    ASSERT_TRUE(spawn_clump(world, 300, 200, 0, 0, 1.0f));
    ASSERT_TRUE(spawn_clump(world, 600, 200, 0, 0, 1.0f));
    ASSERT_TRUE(spawn_clump(world, 900, 200, 0, 0, 1.0f));
    EXPECT_FLOAT_EQ(world.particles[0].depth, 0.802f);
    EXPECT_FLOAT_EQ(world.particles[1].depth, 0.552f);
    EXPECT_FLOAT_EQ(world.particles[2].depth, 0.5f);
}

TEST(SpawnChunks, ShortIciclesNeverBecomeChunks)
{
    SnowWorld world = test_world(2.0f);
    std::vector<Icicle> icicles(3);
    icicles[0] = { 10.0f, 3.9f, 8.0f, 1.5f, 0.0f, 0.0f };
    icicles[1] = { 20.0f, 4.0f, 8.0f, 1.5f, 0.0f, 0.0f };
    icicles[2] = { 30.0f, 12.0f, 20.0f, 2.5f, 0.0f, 0.0f };
    spawn_chunks(world, 100.0f, 500.0f, icicles, 0.0f, 0.0f);
    ASSERT_EQ(world.particles.size(), 2u);
    EXPECT_EQ(world.particles[0].state, ParticleState::Chunk);
    // The chunk is centred on its icicle: x is 100 + 20, and y is 500 plus half the length of 4.
    // The icicle of length 3.9 is just too short at scale 2.
    EXPECT_EQ(world.particles[0].pos, (Vec2 { 120.0f, 502.0f }));
    // The icicle's length becomes the chunk's diameter, and its fourth value becomes the size.
    EXPECT_EQ(world.particles[1].diameter, 12.0f);
    EXPECT_EQ(world.particles[1].size, 2.5f);
}

TEST(Snowfall, IntensityZeroResetsTheCredit)
{
    SnowWorld world = test_world();
    FrameInput input = test::calm_input(1.0f);
    step_world(world, input);
    step_world(world, input);
    // The credit carries the unspent part of a flake from frame to frame, so that low rates still
    // add up to whole flakes.
    EXPECT_GT(world.spawn_credit, 0.0f);
    input.intensity = 0.0f;
    step_world(world, input);
    EXPECT_EQ(world.spawn_credit, 0.0f);
    // A NaN intensity counts as no snowfall. If it entered the credit, the credit would stay NaN.
    input.intensity = std::nanf("");
    step_world(world, input);
    EXPECT_EQ(world.spawn_credit, 0.0f);
}

TEST(Snowfall, RateFollowsWidthIntensityAndStorm)
{
    SnowWorld world = test_world();
    set_ground_surfaces(world, { test::screen_area(0, 0, 1920, 1080, 1060) });
    EXPECT_NEAR(spawn_rate(world, 1.0f), 36.36f, 0.01f);
    world.storm = 1.0f;
    // A full storm multiplies the rate by four. It is set directly here because building it up
    // through steps takes three seconds.
    EXPECT_NEAR(spawn_rate(world, 1.0f), 4.0f * 36.36f, 0.05f);
}

TEST(Snowfall, WorldWithoutGroundSpawnsNothingAndPrefillsOnceGroundComes)
{
    SnowWorld world = test_world();
    FrameInput input = test::calm_input(1.0f);
    input.ground_areas.clear();
    for (int i = 0; i < 10; ++i)
        step_world(world, input);
    EXPECT_TRUE(world.particles.empty());
    // The prefill must not count as done while there is no ground, or the sky would start empty
    // once a screen appears.
    EXPECT_FALSE(world.prefilled);

    input.ground_areas = test::calm_input().ground_areas;
    step_world(world, input);
    EXPECT_TRUE(world.prefilled);
    // About 36 flakes a second for 1080 px at 45 px of fall per second.
    EXPECT_GT(world.particles.size(), 600u);
    // 36.36 flakes per second × 1080 / 45 seconds of fall is about 873, just under this bound.
    EXPECT_LT(world.particles.size(), 900u);
}

TEST(Snowfall, PrefillIsLimitedTo8000Flakes)
{
    SnowWorld world = test_world();
    FrameInput input = test::calm_input(50.0f);
    step_world(world, input);
    EXPECT_TRUE(world.prefilled);
    // Without the cap, intensity 50 would ask for about 43,600 flakes. The extra 200 leave room
    // for the same frame's ordinary snowfall: 1818 per second over at most 0.05 s is about 91.
    EXPECT_LE(world.particles.size(), MAX_PREFILL_FLAKES + 200);
    EXPECT_GT(world.particles.size(), 7000u);
}

TEST(Snowfall, NearFlakesAreNotSpawnedAboveTheFrontWindow)
{
    SnowWorld world = test_world();
    set_ground_surfaces(world, { test::screen_area(0, 0, 1920, 1080, 1060) });
    world.front_window = Rect { 0, 300, 1920, 900 };
    // Marks the prefill as done, so that the flakes counted below come from the ordinary snowfall
    // at the top edge.
    world.prefilled = true;
    world.frame_dt = 0.05f;
    for (int i = 0; i < 400; ++i) {
        world.spawn_credit = 0.0f;
        spawn_snowfall(world, 20.0f);
    }
    int near = 0;
    int far_or_mid = 0;
    for (const auto& flake : world.particles) {
        if (flake.depth > 0.8f)
            ++near;
        else
            ++far_or_mid;
    }
    // A call asks for about 36 flakes, so 400 calls ask for some 14,500. At a share of 3 % over
    // 400 of them would be near ones, so zero cannot be luck.
    EXPECT_EQ(near, 0);
    EXPECT_GT(far_or_mid, 1000);
}

TEST(Snowfall, BlockedTopEdgeSpawnsNothingThere)
{
    SnowWorld world = test_world();
    set_ground_surfaces(world, { test::screen_area(0, 0, 1920, 1080, 1060) });
    world.prefilled = true;
    world.blocked_rects = { Rect { 0, 0, 960, 50 } };
    world.frame_dt = 0.05f;
    for (int i = 0; i < 100; ++i)
        spawn_snowfall(world, 10.0f);
    ASSERT_GT(world.particles.size(), 100u);
    // The bound holds for pos.x plus 0.6 × gust, not for pos.x itself: with wind from the left a
    // flake may start left of 960.
    for (const auto& flake : world.particles)
        EXPECT_GE(flake.pos.x + 0.6f * world.gust, 960.0f);
}

TEST(Snowfall, FullListDropsTheCredit)
{
    SnowWorld world = test_world();
    set_ground_surfaces(world, { test::screen_area(0, 0, 1920, 1080, 1060) });
    fill_particles(world, MAX_PARTICLES);
    world.frame_dt = 0.05f;
    spawn_snowfall(world, 5.0f);
    EXPECT_EQ(world.particles.size(), MAX_PARTICLES);
    // About 9 flakes were due. Keeping them as credit would release a sudden burst as soon as the
    // list has room again.
    EXPECT_EQ(world.spawn_credit, 0.0f);
}

TEST(DelayedBursts, ReleaseAsClumpsAtTheBurstPointAfterOneMove)
{
    SnowWorld world = test_world();
    world.frame_dt = 0.02f;
    // The first value is the time left. 0.01 s runs out within this 0.02 s frame, while 0.5 s
    // drops to 0.48 s and stays in the list.
    world.delayed_bursts = { { 0.01f, 100.0f, 200.0f, 300.0f, 4.0f, 0.61f }, { 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 0.5f } };
    release_delayed_bursts(world);
    ASSERT_EQ(world.delayed_bursts.size(), 1u);
    EXPECT_FLOAT_EQ(world.delayed_bursts[0].timer, 0.48f);
    ASSERT_EQ(world.particles.size(), 1u);
    const Particle& clump = world.particles[0];
    EXPECT_EQ(clump.depth, 0.61f);
    EXPECT_FLOAT_EQ(clump.pos.x, 100.0f);
    // The clump starts one frame's move short of the burst point, so that its first move brings it
    // exactly there. At 300 px per second that would be 6 px above.
    EXPECT_FLOAT_EQ(clump.pos.y + clump.vel.y * 0.02f, 200.0f);
}

TEST(DelayedBursts, AtTheLimitTheBurstLeavesAndItsVolumeIsBooked)
{
    SnowWorld world = test_world();
    fill_particles(world, MAX_PARTICLES);
    world.frame_dt = 0.02f;
    world.delayed_bursts = { { 0.0f, 100.0f, 200.0f, 300.0f, 4.0f, 0.61f } };
    release_delayed_bursts(world);
    // The burst must leave the list even though its clump is refused. Otherwise it would be tried,
    // and its volume booked, again in the next frame.
    EXPECT_TRUE(world.delayed_bursts.empty());
    EXPECT_FLOAT_EQ(world.lost.cap, 4.0f);
}

}
}
