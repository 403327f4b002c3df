/*
 * Checks which prims emit_flake_layer pushes for the particles of a SnowWorld, one layer at a
 * time. The helpers build a particle, wrap particles in a world and emit one layer into a fresh
 * list, so the indices in each test count from that layer's first prim. Depth picks the layer of
 * flakes, while particles in the other states tested go to the middle one. Prims come out in
 * particle order, and a particle that needs several pushes them next to each other, so most
 * expectations depend on position.
 */
#include "render/flake_layers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Makes a particle in the Flake state; tests that need another state, a speed, a glow or an angle
// set it on the result. Fields not assigned here keep the defaults of Particle.
Particle flake(float x, float y, float depth, float size = 2.0f, float alpha = 1.0f)
{
    Particle p;
    p.pos = { x, y };
    p.depth = depth;
    p.size = size;
    p.alpha = alpha;
    p.life = -1.0f;
    p.state = ParticleState::Flake;
    return p;
}

SnowWorld world_with(std::vector<Particle> particles, float scale = 1.0f)
{
    SnowWorld world;
    world.scale = scale;
    world.particles = std::move(particles);
    return world;
}

DrawList emit(const SnowWorld& world, FlakeLayer layer)
{
    DrawList list = new_draw_list();
    emit_flake_layer(world, list, layer);
    return list;
}

// Both limits, 0.3 and 0.8, belong to Mid. The comparison has to be made in float: 0.8f is
// slightly larger than the double 0.8, so against a double limit that row would land in Near.
TEST(FlakeLayers, DepthDecidesTheLayerOfFlakesOnly)
{
    struct Case {
        float depth;
        ParticleState state;
        FlakeLayer layer;
    };
    const Case cases[] = {
        { 0.29f, ParticleState::Flake, FlakeLayer::Far },
        { 0.3f, ParticleState::Flake, FlakeLayer::Mid },
        { 0.8f, ParticleState::Flake, FlakeLayer::Mid },
        { 0.81f, ParticleState::Flake, FlakeLayer::Near },
        { 0.1f, ParticleState::Clump, FlakeLayer::Mid },
        { 0.95f, ParticleState::Dust, FlakeLayer::Mid },
        { 0.0f, ParticleState::Chunk, FlakeLayer::Mid },
    };
    for (const auto& c : cases) {
        Particle p = flake(0, 0, c.depth);
        p.state = c.state;
        EXPECT_EQ(flake_layer_of(p), c.layer) << c.depth << " state " << static_cast<int>(c.state);
    }
}

// All flakes have size 2 at scale 1. For Far that gives a radius of max(3.4 x 2, 3.2) = 6.8 and,
// as 2 / 0.8 is capped at 1, an alpha of 0.55 + 0.45 = 1.
TEST(FlakeLayers, EachLayerDrawsOnlyItsOwnFlakes)
{
    SnowWorld world = world_with({ flake(10, 10, 0.1f), flake(20, 20, 0.5f), flake(30, 30, 0.9f), flake(40, 40, 0.2f) });
    DrawList far = emit(world, FlakeLayer::Far);
    ASSERT_EQ(far.prims.size(), 2u);
    EXPECT_EQ(far.prims[0].sprite.x, 10);
    EXPECT_EQ(far.prims[1].sprite.x, 40) << "in the order of the particles";
    // Far: a tinted glow, radius max(3.4 E, 3.2 s), alpha w (0.55 + 0.45 min(E / 0.8 s, 1)).
    EXPECT_EQ(far.prims[0].variant, static_cast<uint8_t>(SpriteShape::Glow));
    EXPECT_FLOAT_EQ(far.prims[0].sprite.radius, 6.8f);
    EXPECT_EQ(far.prims[0].sprite.color, (Color { 1.0f, 205, 220, 245 }));
    DrawList mid = emit(world, FlakeLayer::Mid);
    ASSERT_EQ(mid.prims.size(), 1u);
    EXPECT_FLOAT_EQ(mid.prims[0].sprite.radius, 5.6f);
    EXPECT_FLOAT_EQ(mid.prims[0].sprite.color.alpha, 0.82f);
    DrawList near = emit(world, FlakeLayer::Near);
    ASSERT_EQ(near.prims.size(), 1u);
    EXPECT_EQ(near.prims[0].variant, static_cast<uint8_t>(SpriteShape::SoftDot));
    EXPECT_FLOAT_EQ(near.prims[0].sprite.radius, 3.2f);
}

TEST(FlakeLayers, GlowingFlakesGetACrystal)
{
    Particle mid = flake(5, 5, 0.5f);
    mid.glow = 1;
    mid.angle = 0.7f;
    Particle near = flake(6, 6, 0.9f);
    near.glow = 1;
    near.angle = 1.1f;
    SnowWorld world = world_with({ mid, near });
    DrawList mid_list = emit(world, FlakeLayer::Mid);
    ASSERT_EQ(mid_list.prims.size(), 2u);
    EXPECT_EQ(mid_list.prims[0].variant, static_cast<uint8_t>(SpriteShape::Glow));
    EXPECT_FLOAT_EQ(mid_list.prims[0].sprite.radius, 5.2f);
    EXPECT_EQ(mid_list.prims[1].variant, static_cast<uint8_t>(SpriteShape::Crystal));
    EXPECT_FLOAT_EQ(mid_list.prims[1].sprite.radius, 3.4f);
    EXPECT_FLOAT_EQ(mid_list.prims[1].sprite.angle, 0.7f);
    DrawList near_list = emit(world, FlakeLayer::Near);
    ASSERT_EQ(near_list.prims.size(), 2u);
    EXPECT_EQ(near_list.prims[1].variant, static_cast<uint8_t>(SpriteShape::Crystal));
    EXPECT_FLOAT_EQ(near_list.prims[1].sprite.radius, 2.3f);
    EXPECT_FLOAT_EQ(near_list.prims[1].sprite.color.alpha, 0.3f);
}

// Four particles share the point (150, 150) inside the window, so only layer and state decide
// which are drawn.
TEST(FlakeLayers, WindowsHideFarAndMidFlakesButNotNearOnesOrClumps)
{
    Particle clump = flake(150, 150, 0.5f);
    clump.state = ParticleState::Clump;
    SnowWorld world = world_with({ flake(150, 150, 0.1f), flake(150, 150, 0.5f), flake(150, 150, 0.9f), clump, flake(99, 150, 0.5f) });
    world.window_tops.push_back(WindowTop { Rect { 100, 100, 200, 200 }, 7, 0.8f });
    EXPECT_TRUE(emit(world, FlakeLayer::Far).prims.empty());
    DrawList mid = emit(world, FlakeLayer::Mid);
    ASSERT_EQ(mid.prims.size(), 3u) << "the clump's shadow and disc, and the flake left of the window";
    EXPECT_EQ(mid.prims[0].variant, static_cast<uint8_t>(SpriteShape::Disc));
    EXPECT_EQ(mid.prims[1].variant, static_cast<uint8_t>(SpriteShape::Disc));
    // The flake is judged by its centre, not its extent: at x = 99 with the Mid radius of 5.6 it
    // reaches 104.6, into the window, and is still drawn.
    EXPECT_EQ(mid.prims[2].sprite.x, 99);
    EXPECT_EQ(emit(world, FlakeLayer::Near).prims.size(), 1u);
}

// The expected alpha is 0 up to 120 px/s times the scale, then rises in a line to 0.4 at 320 and
// stays there. At 220 it is 0.4 x (220 - 120) / 200 = 0.2.
TEST(FlakeLayers, StreakGrowsWithSpeed)
{
    struct Case {
        float speed; // px/s at scale 2
        float alpha; // 0 = no streak
    };
    const float s = 2.0f;
    const Case cases[] = { { 120 * s, 0.0f }, { 220 * s, 0.2f }, { 320 * s, 0.4f }, { 1000 * s, 0.4f } };
    for (const auto& c : cases) {
        Particle p = flake(100, 100, 0.9f);
        // 0.6 and 0.8 are the sides of a right triangle with hypotenuse 1, so the length of the
        // velocity is c.speed.
        p.vel = { 0.6f * c.speed, 0.8f * c.speed };
        SnowWorld world = world_with({ p }, s);
        DrawList near = emit(world, FlakeLayer::Near);
        if (c.alpha == 0.0f) {
            ASSERT_EQ(near.prims.size(), 1u) << c.speed;
            continue;
        }
        ASSERT_EQ(near.prims.size(), 2u) << c.speed;
        const Prim& streak = near.prims[0];
        ASSERT_EQ(streak.kind, PrimKind::Capsule);
        EXPECT_NEAR(streak.capsule.color.alpha, c.alpha, 1e-5) << c.speed;
        EXPECT_FLOAT_EQ(streak.capsule.width, 2.0f * 1.6f);
        // The tail lies where the flake was 0.035 s earlier. At 440 px/s the velocity is (264,
        // 352), so the streak runs from (90.76, 87.68) to (100, 100).
        EXPECT_NEAR(streak.capsule.x0, 100 - 0.035f * p.vel.x, 1e-3);
        EXPECT_NEAR(streak.capsule.y0, 100 - 0.035f * p.vel.y, 1e-3);
        EXPECT_EQ(streak.capsule.x1, 100);
    }
}

// Below 0.8 px at scale 1 the streak keeps the width of a 0.8 flake and loses opacity instead: w'
// = 0.4 / 0.8 = 0.5. A speed of 400 is past the limit of 320, so the streak's alpha is 0.4 x 0.5 =
// 0.2. The dot still shrinks with the size, 1.6 x 0.4 = 0.64.
TEST(FlakeLayers, TinyFlakesFadeInsteadOfShrinking)
{
    Particle p = flake(50, 50, 0.9f, 0.4f, 1.0f);
    p.vel = { 0, 400 };
    SnowWorld world = world_with({ p });
    DrawList near = emit(world, FlakeLayer::Near);
    ASSERT_EQ(near.prims.size(), 2u);
    EXPECT_FLOAT_EQ(near.prims[0].capsule.color.alpha, 0.4f * 0.5f) << "streak alpha from w' = 0.5";
    EXPECT_FLOAT_EQ(near.prims[0].capsule.width, 0.8f * 1.6f) << "streak width from r = 0.8";
    EXPECT_FLOAT_EQ(near.prims[1].sprite.radius, 0.64f);
}

// A life of 0 means spent. live_dust is a copy of dust with only its life changed, so the single
// prim must come from it.
TEST(FlakeLayers, SpentSplashAndDustPushNothing)
{
    Particle splash = flake(5, 5, 0.5f);
    splash.state = ParticleState::Splash;
    splash.life = 0.0f;
    Particle dust = flake(5, 5, 0.5f);
    dust.state = ParticleState::Dust;
    dust.life = 0.0f;
    Particle live_dust = dust;
    live_dust.life = 0.75f;
    SnowWorld world = world_with({ splash, dust, live_dust });
    DrawList mid = emit(world, FlakeLayer::Mid);
    ASSERT_EQ(mid.prims.size(), 1u);
    EXPECT_FLOAT_EQ(mid.prims[0].sprite.radius, 3.6f);
    EXPECT_FLOAT_EQ(mid.prims[0].sprite.color.alpha, 0.5f);
}

// Each of the two particles pushes two prims: the crumb an ellipse and a sprite, the chunk a
// triangle and a capsule.
TEST(FlakeLayers, CrumbsAndChunks)
{
    Particle crumb = flake(10, 20, 0.5f);
    crumb.state = ParticleState::Crumb;
    Particle chunk = flake(100, 100, 0.5f, 4.0f);
    chunk.state = ParticleState::Chunk;
    chunk.diameter = 10.0f;
    chunk.angle = 0.0f;
    SnowWorld world = world_with({ crumb, chunk });
    DrawList mid = emit(world, FlakeLayer::Mid);
    ASSERT_EQ(mid.prims.size(), 4u);
    EXPECT_EQ(mid.prims[0].kind, PrimKind::Ellipse);
    EXPECT_EQ(mid.prims[0].ellipse.ry, 1.5f);
    EXPECT_EQ(mid.prims[1].kind, PrimKind::Sprite);
    EXPECT_EQ(mid.prims[1].sprite.x, 10 - 0.3f);
    // Must hold before the polygon fields and points are read. The chunk is the only polygon, so
    // its points start at index 0.
    ASSERT_EQ(mid.prims[2].kind, PrimKind::Polygon);
    ASSERT_EQ(mid.prims[2].polygon.count, 3u);
    // With angle 0: base 4 wide at y - 5, apex at y + 5.
    EXPECT_EQ(mid.points[0], (Point { 98, 95 }));
    EXPECT_EQ(mid.points[1], (Point { 102, 95 }));
    EXPECT_EQ(mid.points[2], (Point { 100, 105 }));
    EXPECT_EQ(mid.prims[3].kind, PrimKind::Capsule);
    // The capsule starts 1 px below the base of the triangle: 100 + 1 - 5 = 96, with the base at
    // 95.
    EXPECT_FLOAT_EQ(mid.prims[3].capsule.y0, 100 + (1 - 5));
}

}
}
