// The edges of every interval the simulation compares against: which side
// of each boundary is in and which is out.

#include "sim/pile_geometry.h"
#include "sim/pile_motion.h"
#include "sim/wind.h"
#include "sim/tests/piles_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

using test::FRAME_S;

Particle still_particle(ParticleState state, float x, float y)
{
    Particle particle;
    particle.state = state;
    particle.pos = { x, y };
    particle.depth = 0.5f;
    particle.alpha = 1.0f;
    particle.size = 1.0f;
    particle.response = 1.0f;
    particle.life = state == ParticleState::Dust ? 5.0f : -1.0f;
    return particle;
}

TEST(Intervals, RectanglesHoldTheirLeftAndTopEdgesButNotTheirRightAndBottom)
{
    const Rect rect { 100, 200, 300, 400 };
    struct Case {
        float x;
        float y;
        bool inside;
    };
    const Case cases[] = {
        { 100.0f, 300.0f, true }, { 99.99f, 300.0f, false }, { 299.99f, 300.0f, true }, { 300.0f, 300.0f, false },
        { 200.0f, 200.0f, true }, { 200.0f, 199.99f, false }, { 200.0f, 399.99f, true }, { 200.0f, 400.0f, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contains_point(rect, c.x, c.y), c.inside) << c.x << ", " << c.y;

        // A particle inside a blocked rectangle is frozen where it is.
        SnowWorld world = test::test_world();
        FrameInput input = test::calm_input();
        input.blocked_rects = { rect };
        world.next_gust = 1e9f;
        step_world(world, input);
        world.particles = { still_particle(ParticleState::Crumb, c.x, c.y) };
        step_world(world, input);
        ASSERT_EQ(world.particles.size(), 1u);
        EXPECT_EQ(world.particles[0].pos == (Vec2 { c.x, c.y }), c.inside) << c.x << ", " << c.y;

        // The tilt wind blows inside the tilted screen only.
        world.tilt_area = TiltArea { rect, 0.0f, 1.0f, 0.0f };
        world.tilt_wind = 10.0f;
        float tilted = sample_wind(world, c.x, c.y).x;
        world.tilt_wind = 0.0f;
        EXPECT_EQ(tilted != sample_wind(world, c.x, c.y).x, c.inside) << c.x << ", " << c.y;
    }
}

TEST(Intervals, ThePointerPushesFlakesOnlyWithinItsReachStrictly)
{
    // The push box around the pointer includes its edges, but every push in
    // it also needs the flake strictly nearer than the box's half-width: a
    // flake on the box edge is left alone and one just inside is pushed.
    struct Case {
        float offset;
        bool pushed;
    };
    const Case cases[] = { { 69.9f, true }, { 70.0f, false }, { -70.0f, false }, { 80.0f, false } };
    for (const auto& c : cases) {
        SnowWorld world = test::test_world();
        FrameInput input = test::calm_input();
        world.next_gust = 1e9f;
        input.pointer = Vec2 { 1000.0f, 500.0f };
        step_world(world, input);
        Particle flake = still_particle(ParticleState::Flake, 1000.0f + c.offset, 500.0f);
        flake.fall_speed = 30.0f;
        flake.vel = { 0.0f, 30.0f };
        SnowWorld unpushed = world;
        unpushed.particles = { flake };
        world.particles = { flake };
        step_world(world, input);
        FrameInput away = input;
        away.pointer = Vec2 { 5000.0f, 5000.0f };
        unpushed.pointer = away.pointer;
        unpushed.previous_pointer = away.pointer;
        step_world(unpushed, away);
        ASSERT_EQ(world.particles.size(), 1u);
        EXPECT_EQ(world.particles[0].vel != unpushed.particles[0].vel, c.pushed) << c.offset;
    }
}

TEST(Intervals, DustTurnsAtTheFrontWindowOnlyStrictlyInsideIt)
{
    // Far out on the desktop floats step by 2 px, so a slowly drifting grain
    // keeps its x exactly.
    constexpr int32_t FAR = 16'777'216;
    const Rect front { FAR, 500, FAR + 1024, 900 };
    struct Case {
        int32_t x;
        bool turned;
    };
    const Case cases[] = { { FAR - 2, false }, { FAR, false }, { FAR + 2, true }, { FAR + 1022, true }, { FAR + 1024, false } };
    for (const auto& c : cases) {
        SnowWorld world = test::test_world();
        FrameInput input = test::calm_input();
        input.ground_areas = { test::screen_area(FAR - 2048, 0, FAR + 2048, 1080, 1060) };
        world.next_gust = 1e9f;
        step_world(world, input);
        world.front_window = front;
        Particle dust = still_particle(ParticleState::Dust, static_cast<float>(c.x), 499.9f);
        dust.vel = { 0.0f, 100.0f };
        world.particles = { dust };
        step_world(world, input);
        ASSERT_EQ(world.particles.size(), 1u) << c.x;
        const Particle& after = world.particles[0];
        EXPECT_EQ(after.pos.x, static_cast<float>(c.x)) << c.x;
        // From above, a grain that entered lands on the top edge.
        EXPECT_EQ(after.pos.y == 499.5f && after.vel.y == 0.0f, c.turned) << c.x;
        EXPECT_EQ(after.pos.y > 500.0f, !c.turned) << c.x;
    }
}

TEST(Intervals, TheKillBoxHoldsItsEdges)
{
    // The ground spans 0..1920 and 0..1080: particles live from 300 px left
    // of it to 300 px right of it, edges included.
    struct Case {
        float x;
        bool alive;
    };
    const Case cases[] = { { -300.0f, true }, { -300.5f, false }, { 2220.0f, true }, { 2220.5f, false } };
    for (const auto& c : cases) {
        SnowWorld world = test::test_world();
        FrameInput input = test::calm_input();
        world.next_gust = 1e9f;
        step_world(world, input);
        world.particles = { still_particle(ParticleState::Crumb, c.x, 500.0f) };
        step_world(world, input);
        EXPECT_EQ(world.particles.size(), c.alive ? 1u : 0u) << c.x;
    }
}

TEST(Intervals, WindowMotionKeepsPositionsForExactly006AndReversalsForLessThan09Seconds)
{
    struct Case {
        const char* name;
        float now;
        size_t positions; // kept in the 0.06 s history, counting the new one
        size_t reversals;
    };
    const Case cases[] = {
        { "position 0.06 s old stays", 0.06f, 2, 1 },
        { "position older than 0.06 s goes", std::nextafter(0.06f, 1.0f), 1, 1 },
        { "reversal just under 0.9 s old stays", std::nextafter(0.9f, 0.0f), 1, 1 },
        { "reversal 0.9 s old goes", 0.9f, 1, 0 },
    };
    for (const auto& c : cases) {
        SnowWorld world = test::test_world();
        world.time = c.now;
        world.frame_dt = FRAME_S;
        WindowPile pile;
        pile.rect = { 100, 100, 500, 400 };
        pile.columns.assign(200, 0.0f);
        pile.positions = { TimedPosition { 0.0f, 100.0f, 100.0f } };
        pile.reversals = { 0.0f };
        record_window_motion(world, 5, pile);
        EXPECT_EQ(pile.positions.size(), c.positions) << c.name;
        EXPECT_EQ(pile.reversals.size(), c.reversals) << c.name;
    }
}

}
}
