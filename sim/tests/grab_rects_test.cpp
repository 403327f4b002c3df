// Where a Shift-press lands on snow, a ball or a tree.

#include "sim/grab_rects.h"
#include "sim/decor_hooks.h"
#include "sim/tests/piles_fixture.h"

#include <gtest/gtest.h>

#include <numbers>

namespace tovrin {
namespace {

using test::SnowyDesktop;

// The grab rectangles of a desktop whose window pile has these columns.
std::vector<Rect> window_grab_rects(SnowyDesktop& desk)
{
    std::vector<Rect> rects;
    add_snow_grab_rects(desk.world, rects);
    // The ground line is at 1060 and its rectangles reach 3 px below it, to 1063, so a cut at 1000
    // removes them. A window whose top lay below 997 would lose its own rectangles here as well.
    std::erase_if(rects, [](const Rect& rect) { return rect.b > 1000; }); // the ground's
    return rects;
}

TEST(GrabRects, ThinSnowEverywhereGivesNoRectangle)
{
    for (float scale : { 1.0f, 2.0f }) {
        // The snow grows with the scale, so both rounds test the same thinness relative to a
        // snowball.
        SnowyDesktop desk(0.5f * scale);
        desk.world.scale = scale;
        EXPECT_TRUE(window_grab_rects(desk).empty()) << scale;
    }
}

TEST(GrabRects, AStretchReachingTheEndOfItsSurfaceIsClosed)
{
    SnowyDesktop desk(14.0f);
    const Rect& rect = test::SNOWY_RECT;
    // The rectangle reaches 8 px above the 14 px of snow and 3 px below the window's top edge.
    EXPECT_EQ(window_grab_rects(desk), (std::vector<Rect> { { rect.l, rect.t - 14 - 8, rect.r, rect.t + 3 } }));

    // 5 px of snow is a snowball's worth only a column in from either end.
    std::fill(desk.pile().columns.begin(), desk.pile().columns.end(), 5.0f);
    // With the weights given in the next test, a middle column gathers about 5.5 times the height,
    // 27.6 for 5 px, against a threshold of about 19.24. The end column has neighbours on one side
    // only and gets 15.7; one column in, it is 19.3. So one 2 px column drops off at either end.
    EXPECT_EQ(window_grab_rects(desk), (std::vector<Rect> { { rect.l + 2, rect.t - 5 - 8, rect.r - 2, rect.t + 3 } }));
}

TEST(GrabRects, ASnowballsWorthIsTheThreshold)
{
    float snowball = std::numbers::pi_v<float> * 3.5f * 3.5f / 2.0f;
    struct Case {
        float share_of_snowball;
        bool grabbable;
        int32_t half_width_columns; // columns either side of the tall one that count too
    };
    // At one column off, the neighbour counts 1 − 1/5.5² of it; at two, 1 − 4/5.5².
    const Case cases[] = { { 0.9999f, false, 0 }, { 1.0001f, true, 0 }, { 1.2f, true, 2 } };
    // At 1.2 snowballs, two columns off still counts 1.2 × 0.868 = 1.04, while three off gives 1.2
    // × 0.70 = 0.84 and falls short. At 1.0001 even the direct neighbour, at 0.967, is too little.
    for (const auto& c : cases) {
        SnowyDesktop desk(0.0f);
        // One tall column alone: only 0.75 of its height counts at its own index.
        desk.pile().columns[50] = snowball / 0.75f * c.share_of_snowball;
        std::vector<Rect> rects = window_grab_rects(desk);
        if (!c.grabbable) {
            EXPECT_TRUE(rects.empty()) << c.share_of_snowball;
            continue;
        }
        ASSERT_EQ(rects.size(), 1u) << c.share_of_snowball;
        EXPECT_EQ(rects[0].l, test::SNOWY_RECT.l + 2 * (50 - c.half_width_columns));
        // The right edge is exclusive, so it is the left edge of the column after the last: two
        // columns either side of 50 span 48 to 52, or l + 96 to l + 106.
        EXPECT_EQ(rects[0].r, test::SNOWY_RECT.l + 2 * (51 + c.half_width_columns));
    }
}

TEST(GrabRects, BallsGetABoxTruncatedTowardsZeroAndGoneSnowmenNone)
{
    SnowWorld world = test::test_world(2.0f);
    Ball near;
    near.id = 1;
    near.x = 100.5f;
    near.y = 200.5f;
    near.radius = 10.0f;
    Ball left_of_origin = near;
    left_of_origin.id = 2;
    // Left of the origin truncating and flooring differ: −100.5 − 18 = −118.5 becomes −118, not
    // −119. The right edge is one past the truncated value: −82.5 becomes −82, then −81.
    left_of_origin.x = -100.5f;
    Ball away = near;
    away.id = 3;
    world.balls = { near, left_of_origin, away };
    Figure gone;
    // Ball 3 lies exactly where ball 1 does, so its figure being away is what leaves it without a
    // box.
    gone.balls = { 3 };
    gone.mode = FigureMode::Away;
    world.figures = { gone };
    update_grab_rects(world);
    // m = radius + 4 × s = 18.
    EXPECT_EQ(world.grab_rects, (std::vector<Rect> { { 82, 182, 119, 219 }, { -118, 182, -81, 219 } }));
}

// The hooks below capture nothing, so they reach their data and their counter at namespace scope.
std::vector<Rect> TREE_RECTS;
std::vector<Rect> HIT_RECTS;
int KEPT_SNOWMEN_CALLS = 0;

TEST(GrabRects, TreesComeFromTheDecorationsAndHitRectanglesOnlyInEditMode)
{
    TREE_RECTS = { { 10, 10, 20, 20 } };
    HIT_RECTS = { { 30, 30, 40, 40 } };
    KEPT_SNOWMEN_CALLS = 0;
    DecorHooks hooks {};
    hooks.tree_grab_rects = [](const SnowWorld&) { return TREE_RECTS; };
    hooks.tree_hit_rects = [](const SnowWorld&) { return HIT_RECTS; };
    hooks.keep_snowmen_on_surfaces = [](SnowWorld&) { ++KEPT_SNOWMEN_CALLS; };
    set_decor_hooks(hooks);

    SnowWorld world = test::test_world();
    update_grab_rects(world);
    EXPECT_EQ(world.grab_rects, TREE_RECTS);
    EXPECT_EQ(KEPT_SNOWMEN_CALLS, 1);
    world.edit_mode = true;
    update_grab_rects(world);
    EXPECT_EQ(world.grab_rects, (std::vector<Rect> { TREE_RECTS[0], HIT_RECTS[0] }));
    // The hooks are set without naming a world, so left in place they would also serve the tests
    // that run after this one.
    reset_decor_hooks_for_test();
}

TEST(GrabRects, RectanglesOverlappingABlockedRectangleAreDropped)
{
    // Edges are exclusive: the box ends at 119, so a blocked rectangle starting there shares no
    // pixel with it, while one ending at 83 covers its column 82. A blocked rectangle of no width
    // still counts when it lies inside the box.
    struct Case {
        const char* name;
        Rect blocked;
        bool kept;
    };
    // The ball's box is (82, 182, 119, 219) at scale 2.
    const Case cases[] = {
        { "touching the right edge", { 119, 0, 200, 500 }, true },
        { "touching the bottom edge", { 0, 219, 500, 300 }, true },
        { "one pixel over the left edge", { 0, 0, 83, 500 }, false },
        { "inside", { 90, 190, 91, 191 }, false },
        { "zero wide, inside", { 90, 190, 90, 191 }, false },
    };
    for (const auto& c : cases) {
        SnowWorld world = test::test_world(2.0f);
        Ball ball;
        ball.x = 100.5f;
        ball.y = 200.5f;
        ball.radius = 10.0f;
        world.balls = { ball };
        world.blocked_rects = { c.blocked };
        update_grab_rects(world);
        EXPECT_EQ(world.grab_rects.size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST(GrabRects, TheStepPublishesTheSnowOnWindowsAndGround)
{
    SnowyDesktop desk(14.0f);
    std::fill(desk.world.ground_piles[0].columns.begin(), desk.world.ground_piles[0].columns.end(), 20.0f);
    desk.step();
    ASSERT_EQ(desk.world.grab_rects.size(), 2u);
    // The window's heaped ends have spilled: its stretch lies within its top.
    const Rect& over_window = desk.world.grab_rects[0];
    EXPECT_GE(over_window.l, test::SNOWY_RECT.l);
    EXPECT_LE(over_window.r, test::SNOWY_RECT.r);
    // Bounds rather than exact edges, because how far the ends spill is not what is tested here.
    EXPECT_GT(over_window.r - over_window.l, 300);
    EXPECT_EQ(over_window.b, test::SNOWY_RECT.t + 3);
    EXPECT_EQ(desk.world.grab_rects[1], (Rect { 0, 1060 - 20 - 8, 1920, 1063 }));
}

}
}
