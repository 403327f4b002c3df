// The particle pass: landing by depth, hiding behind windows, frozen
// particles, short-lived ones, clumps and their source pile, and the
// bookkeeping of lost snow.

#include "sim/particles.h"
#include "sim/spawning.h"
#include "sim/step.h"
#include "sim/tests/test_world.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::calm_input;
using test::test_world;
using test::window;

// Runs the particle pass on hand-placed particles and checks where they and their snow end up. A
// Scene first takes one whole step, so that the window pile, the ground pile and the surfaces
// exist. Most tests then replace the particle list, call run_particle_pass directly and compare
// the surviving particles with the pile volumes and the world's counters. Calling the pass alone
// keeps the other phases, such as snowfall and pile weather, out of the result.
constexpr float FRAME = 1.0f / 60.0f;

// One screen with one window at {600, 300, 1000, 700}; no snowfall.
struct Scene {
    SnowWorld world = test_world();
    FrameInput input = calm_input();

    Scene()
    {
        // The step turns this window into the pile with key 7 that window_snow looks up; at()
        // would throw if the step had not run.
        input.windows = { window(7, { 600, 300, 1000, 700 }) };
        step_world(world, input);
    }

    double window_snow() { return test::pile_volume(world.window_piles.at(7).columns); }
    double ground_snow() { return test::pile_volume(world.ground_piles[0].columns); }
};

Particle flake_at(float x, float y, float depth)
{
    Particle flake;
    flake.state = ParticleState::Flake;
    flake.pos = { x, y };
    flake.vel = { 0.0f, 60.0f };
    flake.fall_speed = 60.0f;
    flake.size = 2.0f;
    flake.alpha = 1.0f;
    flake.depth = depth;
    flake.volume = 1.5f;
    // A negative life does not count as run out: these flakes outlast the pass unless they land or
    // are hidden.
    flake.life = -1.0f;
    return flake;
}

Particle clump_at(float x, float y, float vy, float volume)
{
    Particle clump;
    clump.state = ParticleState::Clump;
    clump.pos = { x, y };
    clump.vel = { 0.0f, vy };
    clump.size = 2.0f;
    clump.alpha = 1.0f;
    clump.depth = 0.5f;
    clump.response = 1.0f;
    clump.volume = volume;
    clump.life = -1.0f;
    return clump;
}

TEST(ParticlePass, FlakesLandOnAWindowTopOnlyAtMidDepthInFrontOfIt)
{
    struct Case {
        float depth;
        bool lands;
        bool survives;
    };
    const Case cases[] = { { 0.25f, false, true }, { 0.5f, true, false }, { 0.9f, false, true } };
    for (const auto& c : cases) {
        Scene scene;
        // Half a pixel above the window's top at 300. At 60 px/s a frame of 1/60 s carries the
        // flake 1 px, so it crosses the edge within this single pass.
        scene.world.particles = { flake_at(800.0f, 299.5f, c.depth) };
        run_particle_pass(scene.world);
        EXPECT_EQ(scene.window_snow() > 0.0, c.lands) << c.depth;
        EXPECT_EQ(scene.world.landed_flakes, c.lands ? 1u : 0u) << c.depth;
        EXPECT_EQ(scene.world.particles.size(), c.survives ? 1u : 0u) << c.depth;
        if (c.lands) {
            EXPECT_NEAR(scene.window_snow(), 1.5, 1e-5) << c.depth;
        }
    }
}

TEST(ParticlePass, MidFlakeBehindAWindowIsHiddenAndNearAndFarOnesAreNot)
{
    for (float depth : { 0.2f, 0.5f, 0.85f }) {
        Scene scene;
        scene.world.particles = { flake_at(800.0f, 500.0f, depth) };
        run_particle_pass(scene.world);
        // The flake starts well inside the window's rectangle. Hidden means removed from the list,
        // not kept and left undrawn. Comparing with 0.5f is exact, since the value comes from the
        // same literal.
        EXPECT_EQ(scene.world.particles.size(), depth == 0.5f ? 0u : 1u) << depth;
    }
}

TEST(ParticlePass, FlakesLandOnTheGround)
{
    Scene scene;
    scene.world.particles = { flake_at(100.0f, 1059.5f, 0.5f) };
    run_particle_pass(scene.world);
    EXPECT_TRUE(scene.world.particles.empty());
    EXPECT_NEAR(scene.ground_snow(), 1.5, 1e-5);
}

TEST(ParticlePass, ParticleInsideABlockedRectangleIsFrozen)
{
    Scene scene;
    scene.input.blocked_rects = { Rect { 0, 0, 300, 300 } };
    Particle clump = clump_at(100.0f, 100.0f, 300.0f, 4.0f);
    Particle flake = flake_at(150.0f, 150.0f, 0.5f);
    scene.world.particles = { clump, flake };
    // Whole steps are needed here, because step_world is what copies the input's blocked
    // rectangles into the world. Over 30 frames of 1/60 s the clump would otherwise fall at least
    // 150 px at its starting speed.
    for (int i = 0; i < 30; ++i)
        step_world(scene.world, scene.input);
    ASSERT_EQ(scene.world.particles.size(), 2u);
    EXPECT_EQ(scene.world.particles[0], clump);
    EXPECT_EQ(scene.world.particles[1], flake);

    // Once the rectangle goes, they move again.
    scene.input.blocked_rects.clear();
    step_world(scene.world, scene.input);
    EXPECT_GT(scene.world.particles[0].pos.y, 100.0f);
}

TEST(ParticlePass, SplashWhoseLifeRunsOutVanishesWithoutMoving)
{
    Scene scene;
    // Set by hand so the lives come out exactly: 0.01 − 0.02 is below zero and the splash goes,
    // while 0.5 − 0.02 leaves 0.48.
    scene.world.frame_dt = 0.02f;
    Particle splash;
    splash.state = ParticleState::Splash;
    splash.pos = { 100.0f, 100.0f };
    splash.vel = { 50.0f, 50.0f };
    splash.life = 0.01f;
    Particle lasting = splash;
    lasting.life = 0.5f;
    scene.world.particles = { splash, lasting };
    run_particle_pass(scene.world);
    ASSERT_EQ(scene.world.particles.size(), 1u);
    EXPECT_FLOAT_EQ(scene.world.particles[0].life, 0.48f);
}

TEST(ParticlePass, FullPuffListStillCountsLandings)
{
    Scene scene;
    // Filled to the limit before the pass, so a landing finds no room for its puff; the landing
    // must be counted all the same.
    scene.world.puffs.assign(MAX_PUFFS, Puff { 0, 0, 0, 10.0f, 1.0f, 0.0f });
    for (int i = 0; i < 200; ++i)
        scene.world.particles.push_back(flake_at(20.0f + 5.0f * static_cast<float>(i), 1059.5f, 0.5f));
    run_particle_pass(scene.world);
    EXPECT_EQ(scene.world.landed_flakes, 200u);
    EXPECT_EQ(scene.world.puffs.size(), MAX_PUFFS);

    scene.world.puffs.clear();
    for (int i = 0; i < 200; ++i)
        scene.world.particles.push_back(flake_at(20.0f + 5.0f * static_cast<float>(i), 1059.5f, 0.5f));
    run_particle_pass(scene.world);
    // About a third of the landings make a puff.
    EXPECT_GT(scene.world.puffs.size(), 40u);
    EXPECT_LT(scene.world.puffs.size(), 110u);
}

TEST(ParticlePass, ClumpDoesNotLandBackOnItsSourcePileUntilItHasLeftTheWindow)
{
    Scene scene;
    Particle clump = clump_at(800.0f, 299.0f, 100.0f, 3.0f);
    clump.depth = 0.799f;
    clump.source_pile = 7;
    // At 100 px/s the clump crosses the top at 300 within the frame, but its timer is still
    // running, so the pile it came from must not catch it.
    clump.source_timer = 0.6f;
    scene.world.particles = { clump };
    run_particle_pass(scene.world);
    EXPECT_EQ(scene.window_snow(), 0.0);
    ASSERT_EQ(scene.world.particles.size(), 1u);
    EXPECT_EQ(scene.world.particles[0].source_pile, 7u);

    // Its timer runs out while it is above the window: it lets go of its pile and lands.
    Particle later = clump_at(800.0f, 299.0f, 100.0f, 3.0f);
    later.depth = 0.799f;
    later.source_pile = 7;
    // The same fall with the timer at zero: the source no longer shields the pile, and the whole
    // volume of 3 lands.
    later.source_timer = 0.0f;
    scene.world.particles = { later };
    run_particle_pass(scene.world);
    EXPECT_NEAR(scene.window_snow(), 3.0, 1e-5);
}

TEST(ParticlePass, BurstFragmentsKeepTheParentsDepthAndWaitAFrame)
{
    Scene scene;
    scene.world.snow = *lookup_snow_kind("dry_powder");
    // At 2500 px/s a frame of 1/60 s covers about 42 px, so starting 5 px above the ground line at
    // 1060 the clump hits hard within one pass.
    Particle clump = clump_at(300.0f, 1055.0f, 2500.0f, 40.0f);
    clump.depth = 0.63f;
    scene.world.particles = { clump };
    run_particle_pass(scene.world);
    ASSERT_GT(scene.world.particles.size(), 3u);
    double in_air = 0.0;
    for (const auto& particle : scene.world.particles) {
        if (particle.state == ParticleState::Clump) {
            EXPECT_EQ(particle.depth, 0.63f);
            // y grows downwards, so a negative speed means the fragment was thrown up.
            EXPECT_LT(particle.vel.y, 0.0f);
            // Spawned this pass, so not yet moved away from the impact.
            EXPECT_NEAR(particle.pos.x, 300.0f, 6.0f * scene.world.scale + 1e-3f);
            in_air += particle.volume;
        } else {
            EXPECT_EQ(particle.state, ParticleState::Dust);
        }
    }
    // What did not fly off lies in the ground pile.
    EXPECT_NEAR(in_air + scene.ground_snow(), 40.0, 1e-3);
    EXPECT_GT(scene.ground_snow(), 0.0);
}

TEST(ParticlePass, DustMeetingTheFrontWindowStopsOutsideIt)
{
    Scene scene;
    scene.world.front_window = Rect { 600, 300, 1000, 700 };
    Particle from_side;
    from_side.state = ParticleState::Dust;
    from_side.pos = { 599.0f, 500.0f };
    from_side.vel = { 120.0f, 0.0f };
    from_side.life = 5.0f;
    from_side.response = 1.0f;
    Particle from_above = from_side;
    from_above.pos = { 650.0f, 299.5f };
    from_above.vel = { 0.0f, 120.0f };
    scene.world.particles = { from_side, from_above };
    run_particle_pass(scene.world);
    ASSERT_EQ(scene.world.particles.size(), 2u);
    // In 1/60 s the grain would move 2 px, from 599 to 601, past the window's left edge at 600. It
    // is set back half a pixel outside the edge and loses its speed.
    EXPECT_EQ(scene.world.particles[0].pos.x, 599.5f);
    EXPECT_EQ(scene.world.particles[0].vel, (Vec2 { 0.0f, 0.0f }));
    EXPECT_EQ(scene.world.particles[1].pos.y, 299.5f);
    EXPECT_EQ(scene.world.particles[1].vel.y, 0.0f);
    // Stopped on the top edge, the grain is sent sideways. At x = 650 it is 50 px from the left
    // edge and 350 px from the right, and it goes left.
    EXPECT_LE(scene.world.particles[1].vel.x, -50.0f);
}

TEST(ParticlePass, LostClumpsAreBookedByWhereTheyWent)
{
    Scene scene;
    // Leaves the world through the bottom.
    Particle falling = clump_at(100.0f, 1200.0f, 500.0f, 2.0f);
    // Deep inside a window it lies behind, with no way out.
    Particle walled = clump_at(800.0f, 500.0f, 10.0f, 3.0f);
    scene.world.particles = { falling, walled };
    run_particle_pass(scene.world);
    EXPECT_TRUE(scene.world.particles.empty());
    // The two volumes differ, so clumps booked under each other's heading would show up here.
    EXPECT_FLOAT_EQ(scene.world.lost.offscreen, 2.0f);
    EXPECT_FLOAT_EQ(scene.world.lost.wall, 3.0f);
    EXPECT_EQ(scene.world.lost.blocked, 0.0f);
}

TEST(ParticlePass, ClumpHittingAWindowsSideHoldsThere)
{
    Scene scene;
    scene.world.snow = *lookup_snow_kind("wet_sticky");
    Particle clump = clump_at(595.0f, 500.0f, 0.0f, 2.0f);
    clump.vel = { 600.0f, 0.0f };
    scene.world.particles = { clump };
    run_particle_pass(scene.world);
    ASSERT_EQ(scene.world.particles.size(), 1u);
    const Particle& held = scene.world.particles[0];
    // 600 px/s would carry the clump 10 px, to 605 and into the window. It stays where it was
    // before the move, unlike dust, which is placed right at the edge.
    EXPECT_EQ(held.pos.x, 595.0f);
    EXPECT_EQ(held.vel, (Vec2 { 0.0f, 0.0f }));
    EXPECT_GT(held.hold_timer, 0.3f);
    EXPECT_LE(held.hold_timer, 4.0f);

    // While holding it creeps down.
    run_particle_pass(scene.world);
    // Indexed afresh, because a pass may rearrange the particle list and leave the reference
    // `held` pointing at something else.
    EXPECT_FLOAT_EQ(scene.world.particles[0].vel.y, 22.0f);
}

}
}
