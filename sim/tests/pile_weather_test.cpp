// Lying snow over time: powder lifted by strong gusts, piles settling to
// their angle of repose and spilling over window ends, ground clearing,
// thaw, and icicles that grow and drip.

#include "sim/pile_weather.h"
#include "sim/tests/piles_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tovrin {
namespace {

using test::FRAME_S;
using test::SnowyDesktop;

// The height difference between neighbouring columns at this slope, for columns 2 px apart: 45
// degrees gives 2 px, 55 about 2.86 and 38 about 1.56.
float repose_difference(float degrees)
{
    return 2.0f * std::tan(degrees * std::numbers::pi_v<float> / 180.0f);
}

TEST(PileWeather, RelaxationMakesOnePassPerSixtiethOfASecondUpToFour)
{
    struct Case {
        float dt;
        int passes;
    };
    // 0.025 s is one and a half sixtieths and makes 2 passes; 0.2 s is twelve and stops at 4;
    // 0.001 s still makes 1, so a very short frame settles the snow too.
    const Case cases[] = { { 0.001f, 1 }, { 1.0f / 60.0f, 1 }, { 0.025f, 2 }, { 0.05f, 3 }, { 0.2f, 4 } };
    for (const auto& c : cases)
        EXPECT_EQ(relaxation_passes(c.dt), c.passes) << c.dt;
}

TEST(PileWeather, AStepRelaxesAWindowPileOnceAtSixtyFramesAndThriceAtTwenty)
{
    for (auto [dt, passes] : { std::pair { 1.0f / 60.0f, 1 }, std::pair { 0.05f, 3 } }) {
        SnowyDesktop desk(2.0f);
        auto& columns = desk.pile().columns;
        columns[100] = 14.0f;
        columns[101] = 9.0f;
        std::vector<float> expected = columns;
        const SnowKindParams& fresh = desk.world.snow;
        float steepest = repose_difference(fresh.repose_angle);
        // The settled slope takes the smaller of the two angles, so it is never steeper than the
        // slope at which snow starts to move.
        float settled = repose_difference(std::min(fresh.slide_angle, fresh.repose_angle));
        // The expected result is worked out on a copy before the step changes the pile, and in the
        // direction opposite to the current parity, which is the one the step will use.
        relax_columns(expected, steepest, settled, passes, !desk.world.parity);
        // A single pass is kept for comparison: at 0.05 s the pile must differ from it, which
        // shows that the extra passes really ran.
        std::vector<float> one_pass = columns;
        relax_columns(one_pass, steepest, settled, 1, !desk.world.parity);

        desk.input.dt = dt;
        desk.step();
        EXPECT_EQ(desk.pile().columns, expected) << passes;
        if (passes > 1) {
            EXPECT_NE(desk.pile().columns, one_pass);
        }
    }
}

TEST(PileWeather, RelaxationMovesHalfTheExcessOverTheSettledSlopeDownhill)
{
    float steepest = repose_difference(55.0f);
    float settled = repose_difference(38.0f);
    struct Case {
        std::vector<float> before;
        bool rightwards;
        std::vector<float> after;
    };
    // With a difference of 10 px and a settled slope of 1.56, m is 4.22. That leaves 5.78 and
    // 4.22, which differ by just the settled 1.56.
    float m = (10.0f - settled) / 2.0f;
    // In the last case the difference of 2.83 px is above the settled slope but below the
    // steepest, 2.86, so nothing moves. Snow starts only past the steeper limit and then comes to
    // rest at the flatter one.
    const Case cases[] = {
        { { 10.0f, 0.0f }, true, { 10.0f - m, m } },
        { { 0.0f, 10.0f }, false, { m, 10.0f - m } },
        { { 1.0f, 1.0f + steepest * 0.99f }, true, { 1.0f, 1.0f + steepest * 0.99f } },
    };
    for (const auto& c : cases) {
        std::vector<float> columns = c.before;
        relax_columns(columns, steepest, settled, 1, c.rightwards);
        ASSERT_EQ(columns.size(), c.after.size());
        for (size_t i = 0; i < columns.size(); ++i)
            EXPECT_FLOAT_EQ(columns[i], c.after[i]);
    }
    // The direction matters: a staircase relaxed left to right passes its snow on.
    std::vector<float> rightwards { 12.0f, 6.0f, 0.0f };
    std::vector<float> leftwards = rightwards;
    relax_columns(rightwards, steepest, settled, 1, true);
    relax_columns(leftwards, steepest, settled, 1, false);
    EXPECT_NE(rightwards, leftwards);
}

TEST(PileWeather, HeapedWindowEndsSpillOverTheEdgeOnlyAbove9PerScale)
{
    struct Case {
        float end_height;
        bool spills;
    };
    const Case cases[] = { { 8.0f, false }, { 9.0f, false }, { 10.0f, true }, { 16.0f, true } };
    for (const auto& c : cases) {
        SnowyDesktop desk(2.0f);
        // Particles left by the fixture's first step must not be counted as spilled lumps.
        desk.world.particles.clear();
        auto& columns = desk.pile().columns;
        // A gentle slope up to the right end: nothing to relax, only the end heap.
        for (size_t i = 0; i < 6; ++i)
            columns[columns.size() - 1 - i] = c.end_height - 0.5f * static_cast<float>(i);
        double before = desk.volume();
        // Runs this phase alone, so no other part of a step can touch the pile or the lumps.
        run_pile_weather(desk.world);
        size_t lumps = test::count_state(desk.world, ParticleState::Clump);
        EXPECT_EQ(lumps > 0, c.spills) << c.end_height;
        double thrown = test::volume_of(desk.world, ParticleState::Clump);
        // Relaxing only moves snow between columns, so whatever the pile loses must be found in
        // the lumps.
        EXPECT_NEAR(desk.volume() + thrown, before, 1e-3) << c.end_height;
        if (!c.spills)
            continue;
        const auto& after = desk.pile().columns;
        // The end is cut to a ramp starting at 2.25 × s over round(5 s) columns.
        for (size_t i = 0; i < 5; ++i) {
            // At scale 1 the five columns from the edge inwards are cut to 2.25, 2.7, 3.15, 3.6
            // and 4.05 px. The minimum below stands for a column already lower than the ramp,
            // which is not raised to it.
            float ramp = (0.5f + 0.5f * static_cast<float>(i) / 5.0f) * 4.5f;
            EXPECT_FLOAT_EQ(after[after.size() - 1 - i], std::min(ramp, c.end_height - 0.5f * static_cast<float>(i)));
        }
        EXPECT_LE(lumps, 4u);
        for (const auto& lump : desk.world.particles) {
            EXPECT_GT(lump.vel.x, 0.0f); // thrown outwards
            EXPECT_EQ(lump.vel.y, 0.0f);
            // Above the window's top the lumps start beside its edge, clear of the pile.
            EXPECT_GT(lump.pos.x, static_cast<float>(test::SNOWY_RECT.r));
        }
    }
}

TEST(PileWeather, GustsOver55PerScaleLiftPowderAtTheExpectedRate)
{
    struct Case {
        float gust;
        float grains_per_s; // over a 1000 px ground stretch at scale 1
    };
    // The rate grows with the excess over 55, by 0.3 grains a second for each unit: 155 gives 100
    // × 0.3 = 30 and 105 gives 50 × 0.3 = 15. The sign of the gust makes no difference to the
    // rate.
    const Case cases[] = { { 50.0f, 0.0f }, { 55.0f, 0.0f }, { 155.0f, 30.0f }, { -155.0f, 30.0f }, { 105.0f, 15.0f } };
    for (const auto& c : cases) {
        SnowWorld world = test::test_world();
        FrameInput input = test::calm_input();
        input.ground_areas = { test::screen_area(0, 0, 1000, 800, 780) };
        // Keeps the air calm during the one step that creates the ground pile; the gust under test
        // is set by hand after it.
        world.next_gust = 1e9f;
        step_world(world, input);
        std::fill(world.ground_piles[0].columns.begin(), world.ground_piles[0].columns.end(), 10.0f);
        world.gust = c.gust;
        double before = test::pile_volume(world.ground_piles[0].columns);
        size_t grains = 0;
        double lifted = 0.0;
        for (int frame = 0; frame < 60 * 20; ++frame) {
            // Emptying the list before each run makes its size the number of new grains, and keeps
            // the 20 s of lifting far from the particle limit.
            world.particles.clear();
            run_pile_weather(world);
            grains += world.particles.size();
            lifted += test::volume_of(world, ParticleState::Dust);
        }
        // The draws are random, so 10 % is allowed: 60 of the 600 grains expected in 20 s at a
        // rate of 30. Where none is expected only 0.01 remains, and a single grain, 0.05 a second,
        // already fails.
        EXPECT_NEAR(static_cast<double>(grains) / 20.0, c.grains_per_s, 0.1 * c.grains_per_s + 0.01) << c.gust;
        EXPECT_NEAR(test::pile_volume(world.ground_piles[0].columns) + lifted, before, 1e-2) << c.gust;
    }
}

TEST(PileWeather, WindLiftAndDripsNeverPassTheParticleLimit)
{
    SnowyDesktop desk(6.0f);
    desk.world.gust = 300.0f;
    desk.world.melt = true;
    // The last value is the drip timer. At 0.001 s a drip falls due within the first frame, so
    // lift and drip both have particles to add.
    desk.pile().icicles.push_back(Icicle { 50.0f, 20.0f, 20.0f, 3.0f, 0.0f, 0.001f });
    // With 15,499 alive the lift may still run: it stops at 16,000.
    test::fill_particles_to_limit(desk.world);
    desk.world.particles.resize(15'499);
    for (int frame = 0; frame < 60; ++frame) {
        run_pile_weather(desk.world);
        ASSERT_LE(desk.world.particles.size(), MAX_PARTICLES);
    }
    // Shows that particles really were added, without which the limit checks above would prove
    // little.
    EXPECT_GT(desk.world.particles.size(), 15'499u);
    test::fill_particles_to_limit(desk.world);
    // Makes a drip due just when the list is full, so neither it nor the lift may add a particle.
    desk.pile().icicles.back().drip_timer = 0.001f;
    run_pile_weather(desk.world);
    EXPECT_EQ(desk.world.particles.size(), MAX_PARTICLES);
}

TEST(PileWeather, AThawMeltsA13PerScaleGroundColumnIn300Seconds)
{
    // Height and melting rate both grow with the scale, so both worlds need the same 300 s.
    for (float scale : { 1.0f, 2.0f }) {
        SnowWorld world = test::test_world(scale);
        FrameInput input = test::calm_input();
        world.next_gust = 1e9f;
        world.melt = true;
        step_world(world, input);
        auto& columns = world.ground_piles[0].columns;
        std::fill(columns.begin(), columns.end(), 13.0f * scale);
        for (int frame = 0; frame < 60 * 150; ++frame)
            step_world(world, input);
        // At scale 1 the snow melts by 26 px in 600 s, about 0.00072 px a step, so half of the 13
        // px is left after 150 s.
        EXPECT_NEAR(world.ground_piles[0].columns[300], 6.5f * scale, 0.01f * scale);
        for (int frame = 0; frame < 60 * 150; ++frame)
            step_world(world, input);
        EXPECT_LT(world.ground_piles[0].columns[300], 2.0f * 26.0f * scale / 600.0f * FRAME_S);
        // Rounding over 18,000 steps leaves at most a step's worth.
        step_world(world, input);
        step_world(world, input);
        // Melting stops at exactly zero, so further steps never make a height negative.
        for (float height : world.ground_piles[0].columns)
            ASSERT_EQ(height, 0.0f) << scale;
    }
}

TEST(PileWeather, BlockedPilesNeitherMeltNorSettle)
{
    SnowyDesktop desk(3.0f);
    desk.world.melt = true;
    // The spike gives the pile something to settle and the thaw something to melt, so either would
    // show as a change.
    desk.pile().columns[50] = 15.0f;
    // Covering the middle of the top is enough to hold the whole pile, including the columns
    // outside the rectangle.
    desk.input.blocked_rects = { Rect { 500, 250, 700, 350 } }; // over the window's top centre
    std::vector<float> before = desk.pile().columns;
    desk.step();
    EXPECT_EQ(desk.pile().columns, before);
    desk.input.blocked_rects.clear();
    desk.step();
    EXPECT_NE(desk.pile().columns, before);
}

TEST(PileWeather, GroundPilesMarkedForClearingAreEmptied)
{
    SnowWorld world = test::test_world();
    FrameInput input = test::calm_input();
    input.ground_areas.push_back(test::screen_area(1920, 0, 3840, 1080, 1060));
    step_world(world, input);
    for (auto& pile : world.ground_piles)
        std::fill(pile.columns.begin(), pile.columns.end(), 4.0f);
    // One flag for each ground pile, in the order of the ground areas: the first pile is kept, the
    // second emptied.
    world.clear_ground = { 0, 1 };
    step_world(world, input);
    EXPECT_EQ(test::pile_volume(world.ground_piles[1].columns), 0.0);
    // The first screen is 1920 px wide and has 960 columns of 2 px, so 3840 px of snow stay.
    EXPECT_NEAR(test::pile_volume(world.ground_piles[0].columns), 4.0 * 960, 1e-3);
}

// Steps a snowy window until it carries an icicle; the frame it did, or -1.
int first_icicle_frame(SnowyDesktop& desk, int max_frames)
{
    // Frames count from 0 and the pile is checked after each step, so a result of n means n + 1
    // steps were made.
    for (int frame = 0; frame < max_frames; ++frame) {
        desk.step();
        if (!desk.pile().icicles.empty())
            return frame;
    }
    return -1;
}

TEST(PileWeather, IciclesStartAfter40SecondsOfSnowAtAbout1Per14Seconds)
{
    // However lucky the draws, a window that has carried snow for 40 s or less has no icicle.
    for (uint64_t seed : { 1ull, 2ull, 3ull }) {
        SnowyDesktop desk(5.0f, Rect { 400, 300, 500, 600 });
        desk.world.rng = make_rng(0x9E3779B97F4A7C15ull * seed);
        // Looks one frame ahead, so that no step in the loop takes icicle_time past 40 s.
        while (desk.pile().icicle_time + FRAME_S <= 40.0f) {
            desk.step();
            ASSERT_TRUE(desk.pile().icicles.empty()) << desk.pile().icicle_time;
        }
    }

    // 100 px wide windows then place about one icicle per 14 s; narrower than
    // 110 px, they place no more.
    double waiting = 0.0;
    int windows = 0;
    for (int trial = 0; trial < 40; ++trial) {
        SnowyDesktop desk(5.0f, Rect { 400, 300, 500, 600 });
        // Adding 1 to the trial avoids a zero seed, and each trial gets its own draws, the same on
        // every run.
        desk.world.rng = make_rng(0x9E3779B97F4A7C15ull * static_cast<uint64_t>(trial + 1));
        // Skips the fixed 40 s, so only the random wait after it is measured.
        desk.pile().icicle_time = 40.0f;
        int frame = first_icicle_frame(desk, 60 * 300);
        ASSERT_GE(frame, 0);
        waiting += static_cast<float>(frame + 1) * FRAME_S;
        ++windows;
        size_t placed = desk.pile().icicles.size();
        for (int more = 0; more < 60 * 20; ++more)
            desk.step();
        EXPECT_EQ(desk.pile().icicles.size(), placed) << "a narrow window placed a second icicle";
        for (const auto& icicle : desk.pile().icicles) {
            // x counts from the window's left edge, so an icicle keeps at least 3 px from both
            // ends of the 100 px.
            EXPECT_GE(icicle.x, 3.0f);
            EXPECT_LE(icicle.x, 97.0f);
            EXPECT_LE(icicle.length, icicle.max_length);
        }
    }
    // If an icicle is equally likely on every frame, single waits vary about as much as their
    // mean, and the average of 40 still scatters by 14 / √40, about 2.2 s. The bounds are wide for
    // that reason.
    double mean = waiting / windows;
    EXPECT_GT(mean, 9.0);
    EXPECT_LT(mean, 21.0);
}

TEST(PileWeather, IciclesNeedSnowAndClearanceAboveTheGroundAndStopAt14)
{
    struct Case {
        const char* name;
        Rect rect;
        float snow;
        size_t carried;
        bool kept;
        bool grows;
    };
    // The ground line is at 1060.
    const Case cases[] = {
        { "snowy, high up", { 400, 300, 1500, 600 }, 5.0f, 0, false, true },
        { "too little snow", { 400, 300, 1500, 600 }, 2.4f, 0, false, false },
        { "11 px above the ground", { 400, 300, 1500, 1049 }, 5.0f, 0, false, false },
        { "12 px above the ground", { 400, 300, 1500, 1048 }, 5.0f, 0, false, true },
        { "below the ground line", { 400, 300, 1500, 1070 }, 5.0f, 0, false, false },
        { "carrying 14", { 400, 300, 1500, 600 }, 5.0f, 14, false, false },
        { "carrying 13", { 400, 300, 1500, 600 }, 5.0f, 13, false, true },
    };
    // Clearance runs from the window's bottom to the ground line: a bottom at 1048 leaves 12 px,
    // which is enough, and one at 1049 leaves 11, which is not.
    for (const auto& c : cases) {
        SnowyDesktop desk(c.snow, c.rect);
        // Placed 70 px apart, even the last of 14 hangs at 920 px, inside the 1100 px window.
        for (size_t i = 0; i < c.carried; ++i)
            desk.pile().icicles.push_back(Icicle { 10.0f + 70.0f * static_cast<float>(i), 3.0f, 3.0f, 2.0f, 0.0f, 3.0f });
        size_t before = desk.pile().icicles.size();
        desk.pile().icicle_time = 40.0f;
        for (int frame = 0; frame < 60 * 120; ++frame)
            desk.step();
        EXPECT_EQ(desk.pile().icicles.size() > before, c.grows) << c.name;
    }
}

TEST(PileWeather, IciclesDripCrumbsOnlyInAThaw)
{
    for (bool thaw : { false, true }) {
        SnowyDesktop desk(5.0f);
        desk.world.melt = thaw;
        desk.pile().icicles.push_back(Icicle { 100.0f, 12.0f, 12.0f, 3.0f, 1.5f, 0.5f });
        desk.pile().icicles.push_back(Icicle { 200.0f, 5.0f, 5.0f, 3.0f, 0.0f, 0.5f }); // too short to drip
        desk.world.particles.clear();
        run_pile_weather(desk.world);
        // Without a thaw the timer is lifted from 0.5 to at least 1.
        EXPECT_GE(desk.pile().icicles[0].drip_timer, thaw ? 0.0f : 1.0f);
        // In the thaw the first run took one frame, about 0.017 s, off the timer. A frame of 0.5 s
        // uses up the 0.483 s left, so one drop falls due.
        desk.world.frame_dt = 0.5f;
        run_pile_weather(desk.world);
        size_t crumbs = test::count_state(desk.world, ParticleState::Crumb);
        EXPECT_EQ(crumbs, thaw ? 1u : 0u) << thaw;
        if (thaw) {
            const Particle& crumb = desk.world.particles.back();
            // The crumb starts 1 px below the icicle's tip, at (501.5, 613): across, the window's
            // left edge plus x plus the icicle's sideways shift of 1.5; down, the window's bottom
            // plus the length of 12.
            EXPECT_EQ(crumb.pos, (Vec2 { 400.0f + 100.0f + 1.5f, 600.0f + 12.0f + 1.0f }));
            EXPECT_EQ(crumb.vel, (Vec2 { 0.0f, 20.0f }));
            EXPECT_GE(desk.pile().icicles[0].drip_timer, 2.5f);
        }
    }
}

}
}
