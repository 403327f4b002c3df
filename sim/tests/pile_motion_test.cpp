// Piles on moving windows: shakes, flings, slides, lift-offs, and the windows
// whose motion never moves their snow.

#include "sim/pile_motion.h"
#include "sim/step.h"
#include "sim/tests/test_world.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

using test::calm_input;
using test::test_world;
using test::window;

// Tests that call a pile function directly, without stepping the world, set this as frame_dt
// themselves.
constexpr float FRAME = 1.0f / 60.0f;
constexpr int64_t WINDOW_ID = 42;

// A world with one window carrying `height` px of snow in every column.
struct DraggedWindow {
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    Rect rect { 600, 300, 1000, 700 };
    int64_t id = WINDOW_ID;

    explicit DraggedWindow(float height, int64_t window_id = WINDOW_ID)
        : id(window_id)
    {
        input.windows = { window(id, rect) };
        // The first step creates the window's pile, so it has to run before pile() is used; the
        // snow is then written straight into the columns.
        step_world(world, input);
        auto& columns = pile().columns;
        std::fill(columns.begin(), columns.end(), height);
        // Lying still, the snow would settle and spill over the window's ends;
        // these tests watch only what the window's motion does to it.
        columns.front() = columns.back() = std::min(height, 9.0f);
        // Neighbouring columns are 2 px apart, so at 89 degrees they may differ by 2 × tan 89°,
        // about 115 px, before any snow moves. A test that assigns a whole snow kind afterwards
        // replaces this angle too.
        world.snow.repose_angle = 89.0f;
    }

    WindowPile& pile() { return world.window_piles.at(window_key(id)); }
    // The volume adds up column heights without their width: 100 columns of 6 px count as 600.
    double volume() { return test::pile_volume(pile().columns); }

    // Moves the window by (dx, dy) over one frame.
    void move(int32_t dx, int32_t dy)
    {
        // Opposite edges shift by the same amount, so the window keeps its size and only its
        // motion acts on the snow. At 60 frames a second, 1 px a frame is 60 px/s.
        rect.l += dx;
        rect.r += dx;
        rect.t += dy;
        rect.b += dy;
        input.windows = { window(id, rect) };
        step_world(world, input);
    }
};

// Snow that neither slides nor lifts off, so only shakes and flings act.
void make_snow_unshakeable_by_acceleration(SnowWorld& world)
{
    world.snow.cohesion = 1e9f;
}

TEST(PileMotion, DraggingBackAndForthThrows35Then60ThenAllOfThePile)
{
    DraggedWindow drag(10.0f);
    make_snow_unshakeable_by_acceleration(drag.world);
    const float fractions[] = { 0.35f, 0.6f, 1.0f };
    int reversal = 0;
    int direction = 1;
    for (int frame = 0; frame < 60 && reversal < 3; ++frame) {
        // Flips at frames 15, 30 and 45, a quarter of a second apart, which is close enough for
        // the reversals to count as one series.
        if (frame > 0 && frame % 15 == 0)
            direction = -direction;
        double before = drag.volume();
        // 20 px a frame is 1200 px/s: a shake, far from a fling.
        drag.move(20 * direction, 0);
        double after = drag.volume();
        if (after < before) {
            ASSERT_LT(reversal, 3);
            // Each share is taken from what is left, not from the first amount: 198 columns of 10
            // px and two ends of 9 make 1998, which falls to 1298.7, then 519.5, then 0.
            EXPECT_NEAR(after, before * (1.0 - fractions[reversal]), before * 1e-5) << "reversal " << reversal;
            ++reversal;
        }
    }
    EXPECT_EQ(reversal, 3);
    EXPECT_EQ(drag.volume(), 0.0);
    // The third throw also ends the series by emptying the list of reversals.
    EXPECT_TRUE(drag.pile().reversals.empty());
    EXPECT_GT(total_clump_snow(drag.world), 0.0);
}

TEST(PileMotion, ReversalsFurtherApartThanAFewTenthsOfASecondStartAfresh)
{
    DraggedWindow drag(10.0f);
    make_snow_unshakeable_by_acceleration(drag.world);
    int direction = 1;
    int throws = 0;
    for (int frame = 0; frame < 240; ++frame) {
        // One reversal a second: each finds the previous one too old.
        if (frame > 0 && frame % 60 == 0)
            direction = -direction;
        double before = drag.volume();
        drag.move(20 * direction, 0);
        double after = drag.volume();
        if (after < before) {
            EXPECT_NEAR(after, before * 0.65, before * 1e-5);
            ++throws;
        }
    }
    // Flips at frames 60, 120 and 180 give one throw each. Every one takes the first share, 35 %,
    // because the series never gets as far as a second reversal.
    EXPECT_EQ(throws, 3);
}

TEST(PileMotion, FastFlingThrowsAShareEveryFrame)
{
    DraggedWindow drag(10.0f);
    make_snow_unshakeable_by_acceleration(drag.world);
    double before = drag.volume();
    for (int frame = 0; frame < 10; ++frame)
        drag.move(60, 0); // 3600 px/s
    double after = drag.volume();
    // Keeping between 20 % and 90 % after ten frames means an average loss of roughly 1 % to 15 %
    // a frame, with no reversal involved.
    EXPECT_LT(after, before * 0.9);
    EXPECT_GT(after, before * 0.2);
}

TEST(PileMotion, SuddenDownwardYankLiftsTheSnowOff)
{
    DraggedWindow drag(12.0f);
    // Ten frames at rest come first, so the 30 px that follow are a jump from 0 to 1800 px/s
    // downwards.
    for (int frame = 0; frame < 10; ++frame)
        drag.move(0, 0);
    double before = drag.volume();
    double clumps_before = total_clump_snow(drag.world);
    drag.move(0, 30);
    EXPECT_LT(drag.volume(), 0.2 * before);
    EXPECT_GT(total_clump_snow(drag.world) - clumps_before, 0.8 * before);
}

TEST(PileMotion, SlowDownwardMoveKeepsTheSnow)
{
    DraggedWindow drag(12.0f);
    double before = drag.volume();
    for (int frame = 0; frame < 30; ++frame)
        drag.move(0, 1);
    // Exact equality is meant: at 60 px/s nothing may leave the pile, not even on the first frame,
    // when the window starts to move.
    EXPECT_EQ(drag.volume(), before);
}

TEST(PileMotion, DockAndMotionHoldAreImmune)
{
    struct Case {
        const char* name;
        int64_t id;
        float hold;
    };
    // The dock is exempt by its id with no hold set, the ordinary window by the hold alone, so
    // each case tests one reason.
    const Case cases[] = { { "dock", DOCK_WINDOW_ID, 0.0f }, { "motion hold", WINDOW_ID, 100.0f } };
    for (const auto& c : cases) {
        DraggedWindow drag(10.0f, c.id);
        drag.world.motion_hold = c.hold;
        double before = drag.volume();
        int direction = 1;
        for (int frame = 0; frame < 90; ++frame) {
            if (frame % 10 == 0)
                direction = -direction;
            drag.move(50 * direction, frame % 3 == 0 ? 40 : 0);
            // Empty histories show that the motion is not even recorded, so nothing is kept that
            // could count as a reversal later.
            EXPECT_TRUE(drag.pile().positions.empty()) << c.name;
            EXPECT_TRUE(drag.pile().velocities.empty()) << c.name;
            EXPECT_TRUE(drag.pile().reversals.empty()) << c.name;
            EXPECT_EQ(drag.pile().slide_velocity, 0.0f) << c.name;
        }
        EXPECT_EQ(drag.volume(), before) << c.name;
    }
}

TEST(PileMotion, PileWithoutSnowNeitherSlidesNorLiftsOff)
{
    DraggedWindow drag(0.4f);
    drag.world.snow = *lookup_snow_kind("dry_powder");
    for (int frame = 0; frame < 30; ++frame) {
        // The sideways speed jumps between 2400 px/s and 0 on every frame, yet a layer of 0.4 px
        // is too thin to start sliding.
        drag.move(frame % 2 == 0 ? 40 : 0, frame % 5 == 0 ? 35 : 0);
        EXPECT_EQ(drag.pile().slide_velocity, 0.0f);
        EXPECT_EQ(drag.pile().slide_rest, 0.0f);
    }
}

TEST(PileMotion, SidewaysJerkMakesTheSnowSlideOverTheTrailingEnd)
{
    DraggedWindow drag(12.0f);
    drag.world.snow = *lookup_snow_kind("dry_powder");
    for (int frame = 0; frame < 10; ++frame)
        drag.move(0, 0);
    double before = drag.volume();
    for (int frame = 0; frame < 20; ++frame)
        drag.move(25, 0);
    // The window moves right, so the snow slides off its left end and its right end is bared.
    EXPECT_LT(drag.volume(), before);
    // Slid columns leave zeros behind them, so the leading end is exactly bare while the trailing
    // end still holds snow on its way out.
    EXPECT_EQ(drag.pile().columns.back(), 0.0f);
    EXPECT_GT(drag.pile().columns.front(), 0.0f);
}

TEST(SlidePile, MovesAtMost12ColumnsAndDropsWhatPassesTheEnd)
{
    SnowWorld world = test_world();
    world.frame_dt = FRAME;
    Rect rect { 100, 300, 200, 500 };
    std::vector<float> columns(50, 0.0f);
    // Every column gets its own height, from 0.5 to 5.4 px, so one that lands in the wrong place
    // is noticed.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = static_cast<float>(i) * 0.1f + 0.5f;
    std::vector<float> before = columns;
    slide_pile(world, 9, rect, columns, 20, 0.0f, 0.0f);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(columns[i], 0.0f);
    for (size_t i = 12; i < columns.size(); ++i)
        EXPECT_EQ(columns[i], before[i - 12]);
    // The 12 columns that passed the right end were all at least 1 px high.
    double dropped = 0.0;
    // The last 12 columns, 4.3 to 5.4 px high, add up to 58.2 px of snow in clumps.
    for (size_t i = 38; i < 50; ++i)
        dropped += before[i];
    EXPECT_NEAR(total_clump_snow(world), dropped, 1e-4);
    for (const auto& clump : world.particles) {
        EXPECT_EQ(clump.source_pile, 9u);
        EXPECT_GT(clump.pos.x, 200.0f);
    }
}

TEST(SlidePile, LessThanAPixelVanishesAtTheEnd)
{
    SnowWorld world = test_world();
    std::vector<float> columns(10, 0.0f);
    columns[0] = 0.9f;
    // A shift of -1 pushes column 0 past the left end. Its 0.9 px is less than a clump needs, so
    // it leaves the pile without making one.
    slide_pile(world, 9, Rect { 100, 300, 120, 500 }, columns, -1, 0.0f, 0.0f);
    EXPECT_TRUE(world.particles.empty());
    EXPECT_EQ(test::pile_volume(columns), 0.0);
}

TEST(PileEvents, SlideOfMoreThan12ColumnsAdvancesTheNoiseBy24)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    input.windows = { window(9, { 100, 300, 500, 600 }) };
    step_world(world, input);
    // The slide is queued by hand and the other two lists are emptied, so run_pile_events has only
    // this one to carry out.
    world.scratch.slides = { { 9, -30, 0.0f, 0.0f } };
    world.scratch.lift_offs.clear();
    world.scratch.throws.clear();
    double phase = world.window_piles.at(9).noise_phase;
    run_pile_events(world);
    // The slide is cut from 30 columns to 12, and 12 columns of 2 px are 24 px, negative because
    // it goes left. The noise follows the distance really moved, not the 60 px asked for.
    EXPECT_EQ(world.window_piles.at(9).noise_phase, phase - 24.0);
}

TEST(ThrowOffPile, PairsWithNextToNoSnowAreBookedAsDust)
{
    SnowWorld world = test_world();
    world.frame_dt = FRAME;
    // Taken in pairs these give 0.05, 0.9 and 10 px. The first two are booked as dust and the last
    // becomes clumps, so all 10.95 px are accounted for.
    std::vector<float> columns { 0.02f, 0.03f, 0.9f, 0.0f, 5.0f, 5.0f };
    throw_off_pile(world, std::nullopt, Rect { 100, 300, 112, 500 }, columns, true, 0.0f, 1.0f, 0.0f, 20.0f, 18.0f);
    EXPECT_NEAR(world.lost.dust, 0.05f + 0.9f, 1e-6f);
    EXPECT_NEAR(total_clump_snow(world), 10.0, 1e-5);
    EXPECT_EQ(test::pile_volume(columns), 0.0);
}

TEST(ShakeOffPile, StrongShakeLiftsEveryColumnAndWeakOneNone)
{
    SnowWorld world = test_world();
    world.frame_dt = FRAME;
    Rect rect { 100, 300, 300, 500 };
    std::vector<float> columns(100, 6.0f);
    // The weak shake goes first because it must leave the columns full for the strong one.
    shake_off_pile(world, 9, rect, columns, 100.0f, 1000.0f, 0.0f, 0.0f);
    EXPECT_EQ(test::pile_volume(columns), 600.0);
    EXPECT_TRUE(world.particles.empty());

    shake_off_pile(world, 9, rect, columns, 2000.0f, 1000.0f, 0.0f, 0.0f);
    EXPECT_EQ(test::pile_volume(columns), 0.0);
    EXPECT_NEAR(total_clump_snow(world), 600.0, 1e-3);
}

}
}
