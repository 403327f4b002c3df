// The pointer ploughing through lying snow: only fast sweeps plough, the
// snow is pushed aside with the forward share, and what is cut flies up as
// clumps without losing any of it.

#include "sim/plough.h"
#include "sim/tests/piles_fixture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tovrin {
namespace {

using test::SnowyDesktop;

// A window pile of `height` px, the surfaces built, and a one-pixel sweep to
// (601, y) at velocity pv.
struct Sweep {
    SnowyDesktop desk;

    explicit Sweep(float height)
        : desk(height)
    {
        // The tests take every particle in the list for a clump thrown by the sweep, so any left
        // from the fixture's first step must go.
        desk.world.particles.clear();
    }

    // Writes the pointer state straight into the world and runs the ploughing alone. The velocity
    // is given apart from the one-pixel path, so a test can choose a speed without lengthening the
    // cut. By default the pointer is 5 px above the line at 300, inside a pile of 8 px.
    void plough(Vec2 pv, float y = 295.0f, Vec2 from = { 600.0f, 295.0f })
    {
        desk.world.previous_pointer = from;
        desk.world.pointer = Vec2 { from.x + 1.0f, y };
        desk.world.pointer_velocity = pv;
        plough_piles(desk.world);
    }

    std::vector<float>& columns() { return desk.pile().columns; }
};

// Both first and last are included, hence the + 1 on the end iterator.
double sum_range(const std::vector<float>& columns, size_t first, size_t last)
{
    return std::accumulate(columns.begin() + static_cast<std::ptrdiff_t>(first),
        columns.begin() + static_cast<std::ptrdiff_t>(last) + 1, 0.0);
}

TEST(Plough, OnlyASweepAt250PerScaleOrFasterPloughs)
{
    struct Case {
        float speed;
        bool ploughs;
    };
    const Case cases[] = { { 200.0f, false }, { 249.9f, false }, { 250.0f, true }, { 300.0f, true } };
    for (float scale : { 1.0f, 2.0f }) {
        for (const auto& c : cases) {
            Sweep sweep(8.0f);
            sweep.desk.world.scale = scale;
            double before = sweep.desk.volume();
            // The factors 0.6 and 0.8 make a velocity as long as the speed itself: 250 splits into
            // 150 and 200, neither of which would be enough alone. At scale 2 the limit is 500.
            sweep.plough({ 0.6f * c.speed * scale, 0.8f * c.speed * scale });
            EXPECT_EQ(sweep.desk.volume() != before, c.ploughs) << c.speed << " at scale " << scale;
            EXPECT_EQ(!sweep.desk.world.particles.empty(), c.ploughs) << c.speed << " at scale " << scale;
        }
    }
}

TEST(Plough, SidewaysSweepsPushMostSnowForwardsAndUpDownSweepsSplitIt)
{
    struct Case {
        const char* name;
        Vec2 velocity;
        double right_share;
    };
    // Sideways does not mean that the sideways part is the larger: 400 across with 700 down still
    // pushes 70 % forwards, while 100 across with 400 down splits evenly.
    const Case cases[] = {
        { "rightwards", { 400.0f, 0.0f }, 0.7 },
        { "leftwards", { -400.0f, 0.0f }, 0.3 },
        { "mostly sideways", { 400.0f, 700.0f }, 0.7 },
        { "downwards", { 100.0f, 400.0f }, 0.5 },
    };
    for (const auto& c : cases) {
        Sweep sweep(8.0f);
        std::vector<float> before = sweep.columns();
        sweep.plough(c.velocity);
        const auto& after = sweep.columns();
        // The trough is cut within 6 px of x = 601 (columns 98..102); the sides
        // are H = 5 columns away on either side of column 100.
        double removed = sum_range(before, 98, 102) - sum_range(after, 98, 102);
        // Of the snow cut, 55 % goes to the two sides, so a rightward sweep puts 38.5 % on the
        // right and 16.5 % on the left. The other 45 % leaves the pile.
        double right = sum_range(after, 104, 106) - sum_range(before, 104, 106);
        double left = sum_range(after, 94, 96) - sum_range(before, 94, 96);
        ASSERT_GT(removed, 0.0) << c.name;
        EXPECT_NEAR(right, c.right_share * 0.55 * removed, 1e-3) << c.name;
        EXPECT_NEAR(left, (1.0 - c.right_share) * 0.55 * removed, 1e-3) << c.name;
        // The middle pushed column takes half of its side's share.
        EXPECT_NEAR(after[105] - before[105], 0.5 * right, 1e-3) << c.name;
    }
}

TEST(Plough, SnowThinnerThanFourTenthsOfAPixelIsLeftAlone)
{
    struct Case {
        float height;
        bool ploughed;
    };
    const Case cases[] = { { 0.39f, false }, { 0.4f, true }, { 1.0f, true } };
    for (const auto& c : cases) {
        Sweep sweep(c.height);
        double before = sweep.desk.volume();
        // At 299.8 the pointer is below the surface in all three cases, since even the thinnest
        // layer reaches up to 299.61. Only the thickness decides.
        sweep.plough({ 500.0f, 0.0f }, 299.8f);
        EXPECT_EQ(sweep.desk.volume() < before, c.ploughed) << c.height;
    }
}

TEST(Plough, APointerAboveOrBelowTheSnowPloughsNothing)
{
    struct Case {
        const char* name;
        float y;
        bool ploughed;
    };
    // 8 px of snow on the line at 300: the surface is at 292.
    const Case cases[] = { { "high above", 290.4f, false }, { "just under the surface", 292.5f, true },
        { "in the snow", 296.0f, true }, { "at the line", 302.0f, true }, { "below the line", 302.1f, false } };
    // The reach goes down to 2 px below the line, with 302 itself included. Both ends of the sweep
    // lie at the same height, so it never crosses a limit on its way.
    for (const auto& c : cases) {
        Sweep sweep(8.0f);
        double before = sweep.desk.volume();
        sweep.plough({ 500.0f, 0.0f }, c.y, { 600.0f, c.y });
        EXPECT_EQ(sweep.desk.volume() < before, c.ploughed) << c.name;
    }
}

TEST(Plough, ASmallCutThrowsExactlyOneClumpAtThePointerAndKeepsAllTheSnow)
{
    Sweep sweep(1.5f);
    double before = sweep.desk.volume();
    sweep.plough({ 500.0f, 0.0f }, 299.5f, { 600.0f, 299.5f });
    ASSERT_LT(sweep.desk.volume(), before);
    ASSERT_EQ(sweep.desk.world.particles.size(), 1u);
    const Particle& clump = sweep.desk.world.particles.front();
    EXPECT_EQ(clump.state, ParticleState::Clump);
    // The clump starts 2 px above the pointer.
    EXPECT_EQ(clump.pos, (Vec2 { 601.0f, 297.5f }));
    // A clump otherwise holds at least 2 px of snow. A cut that yields less still makes one, so
    // the little snow it took is not lost.
    EXPECT_LT(clump.volume, 2.0f);
    EXPECT_FLOAT_EQ(clump.vel.x, 0.4f * 500.0f);
    EXPECT_FLOAT_EQ(clump.depth, 0.801f - 0.002f);
    EXPECT_NEAR(sweep.desk.volume() + clump.volume, before, 1e-3);
}

TEST(Plough, ALongSweepThrowsClumpsOfAtLeastTwoAndKeepsAllTheSnow)
{
    Sweep sweep(12.0f);
    double before = sweep.desk.volume();
    // plough() moves the pointer by only 1 px, so this test sets the pointer itself: 360 px, or
    // 180 columns, in a single call.
    sweep.desk.world.previous_pointer = Vec2 { 420.0f, 292.0f };
    sweep.desk.world.pointer = Vec2 { 780.0f, 292.0f };
    sweep.desk.world.pointer_velocity = { 1500.0f, 0.0f };
    plough_piles(sweep.desk.world);
    const auto& particles = sweep.desk.world.particles;
    ASSERT_GT(particles.size(), 3u);
    double thrown = test::volume_of(sweep.desk.world, ParticleState::Clump);
    // The last clump is left out because it carries the remainder, which may be less than 2.
    for (size_t i = 0; i + 1 < particles.size(); ++i)
        EXPECT_GE(particles[i].volume, 2.0f);
    // Snow booked under lost.cap counts as well, so the sum also holds if part of the cut did not
    // become clumps. The tolerance is 0.24 px of the 2400 in the pile.
    EXPECT_NEAR(sweep.desk.volume() + thrown + sweep.desk.world.lost.cap, before, 1e-4 * before);
}

TEST(Plough, NoPloughWithShiftHeldABallOrTreeInHandOrOverABlockedRectangle)
{
    struct Case {
        const char* name;
        void (*prepare)(SnowWorld&);
    };
    // The two rectangles are one pixel in size, each at one end of the sweep from (600, 295) to
    // (601, 295), so a block at either end is enough to stop it.
    const Case cases[] = {
        { "shift", [](SnowWorld& world) { world.shift = true; } },
        { "ball held", [](SnowWorld& world) { world.ball_drag = BallDrag {}; } },
        { "tree dragged", [](SnowWorld& world) { world.tree_drag.start = TreeSettings {}; } },
        { "pointer blocked", [](SnowWorld& world) { world.blocked_rects = { Rect { 601, 295, 602, 296 } }; } },
        { "previous pointer blocked", [](SnowWorld& world) { world.blocked_rects = { Rect { 600, 295, 601, 296 } }; } },
    };
    for (const auto& c : cases) {
        Sweep sweep(8.0f);
        c.prepare(sweep.desk.world);
        double before = sweep.desk.volume();
        sweep.plough({ 500.0f, 0.0f });
        EXPECT_EQ(sweep.desk.volume(), before) << c.name;
        EXPECT_TRUE(sweep.desk.world.particles.empty()) << c.name;
    }
}

TEST(Plough, FastPointerThroughTheSnowInTheStepPloughs)
{
    SnowyDesktop desk(8.0f);
    double before = desk.volume();
    desk.input.pointer = Vec2 { 450.0f, 296.0f };
    // This step only puts the pointer in the snow, so the next one has a position to move from.
    // After that, 10 px a frame is 600 px/s, well over the limit of 250.
    desk.step();
    for (int frame = 1; frame <= 20; ++frame) {
        desk.input.pointer = Vec2 { 450.0f + 10.0f * static_cast<float>(frame), 296.0f };
        desk.step();
    }
    // The window's ends hold 8 px, below the height at which they spill, and no gusts blow, so the
    // loss comes from the ploughing.
    EXPECT_LT(desk.volume(), before);
}

}
}
