// Window tops, pile bookkeeping, closed windows and surfaces.

#include "sim/decor_hooks.h"
#include "sim/step.h"
#include "sim/window_piles.h"
#include "sim/tests/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tovrin {
namespace {

using test::calm_input;
using test::test_world;
using test::window;

TEST(WindowTops, ExposureHalvesWithEveryOverlappingWindowInFront)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    // The list runs from front to back. Window 2 overlaps window 1, window 3 overlaps both, and
    // the dock and window 4 touch none of the others.
    input.windows = {
        window(DOCK_WINDOW_ID, { 300, 1000, 1600, 1080 }),
        window(1, { 100, 100, 600, 500 }),
        window(2, { 400, 200, 900, 600 }),
        window(3, { 500, 300, 1000, 700 }),
        window(4, { 1200, 100, 1400, 400 }),
    };
    step_world(world, input);
    ASSERT_EQ(world.window_tops.size(), 5u);
    EXPECT_FLOAT_EQ(world.window_tops[0].exposure, 0.801f);
    EXPECT_FLOAT_EQ(world.window_tops[1].exposure, 0.801f);
    // Exposure is 0.301 + 0.5 / 2^n for n overlapping windows in front: 0.801 with none, 0.551
    // with one, 0.426 with two.
    EXPECT_FLOAT_EQ(world.window_tops[2].exposure, 0.551f);
    EXPECT_FLOAT_EQ(world.window_tops[3].exposure, 0.426f);
    EXPECT_FLOAT_EQ(world.window_tops[4].exposure, 0.801f);
    EXPECT_EQ(world.window_tops[3].id, 3u);
    EXPECT_EQ(world.windows.size(), 5u);
}

TEST(WindowTops, NoSnowNearTheDesktopTopAndNoTopBehindAHiddenTop)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    // Window 3 is passed with a hidden top and gets no entry. Window 4 starts inside window 3's
    // rectangle and loses its top as well, while window 5 stands clear to the right and keeps its
    // own.
    input.windows = {
        window(1, { 100, 2, 600, 500 }),
        window(2, { 700, 3, 900, 500 }),
        window(3, { 1000, 50, 1500, 500 }, false),
        window(4, { 1100, 300, 1300, 600 }),
        window(5, { 1600, 300, 1800, 600 }),
    };
    step_world(world, input);
    // Window 1 touches the desktop's top: it hides what lies behind it but carries no snow.
    ASSERT_EQ(world.window_tops.size(), 3u);
    EXPECT_EQ(world.window_tops[0].id, 1u);
    EXPECT_EQ(world.window_tops[1].id, 2u);
    EXPECT_EQ(world.window_tops[2].id, 5u);
    EXPECT_FALSE(world.window_piles.contains(3));
    // Having an entry in `window_tops` does not mean carrying snow: window 1 is listed there but
    // must offer no surface to land on.
    EXPECT_TRUE(std::none_of(world.surface_refs.begin(), world.surface_refs.end(),
        [](const SurfaceRef& ref) { return ref.kind == SurfaceKind::WindowPile && ref.id == 1u; }));
}

// A maximised window starts at the screen's top edge where no top panel is:
// its top is not visible, yet it hides the flakes and piles behind it like
// any window in front, and the windows behind it keep their tops.
TEST(WindowTops, AWindowAtTheScreensTopHidesWhatLiesBehindItAndCarriesNoSnow)
{
    // In each case the front window covers only part of the back window's top line, so the back
    // one still has a free stretch for snow.
    struct Case {
        const char* what;
        std::vector<GroundArea> screens;
        Rect front;
        Rect back;
    };
    const Case cases[] = {
        { "at the top", { test::screen_area(0, 0, 1920, 1080, 1060) }, { 100, 0, 800, 600 }, { 300, 200, 1100, 700 } },
        { "pushed above the top", { test::screen_area(0, 0, 1920, 1080, 1060) }, { 100, -30, 800, 600 }, { 300, 200, 1100, 700 } },
        { "at the top of a lower second screen",
            { test::screen_area(0, 0, 1920, 1080, 1060), test::screen_area(1920, 312, 3286, 1080, 1060) }, { 2000, 312, 2800, 900 },
            { 2200, 500, 3000, 1000 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnowWorld world = test_world();
        FrameInput input = calm_input(1.0f);
        input.ground_areas = c.screens;
        // The front window is passed with `top_visible` false, yet it must still be listed in
        // `window_tops`, unlike a window with a hidden top further down the screen.
        input.windows = { window(1, c.front, false), window(2, c.back) };
        // Two seconds of full snowfall put flakes into the air before the positions are checked.
        for (int frame = 0; frame < 120; ++frame)
            step_world(world, input);
        ASSERT_EQ(world.window_tops.size(), 2u);
        EXPECT_EQ(world.window_tops[0].id, 1u);
        EXPECT_EQ(world.window_tops[0].rect, c.front);
        EXPECT_EQ(world.window_tops[1].id, 2u) << "the window behind keeps its top";
        // One window in front halves the variable part: 0.301 + 0.25.
        EXPECT_FLOAT_EQ(world.window_tops[1].exposure, 0.551f);
        EXPECT_FALSE(world.window_piles.contains(1));
        // The back window's snow lies only where the front window leaves its top line free.
        for (const SurfaceRef& ref : world.surface_refs) {
            if (ref.kind == SurfaceKind::WindowPile) {
                // In the first case the front window covers 300 to 800 of the line, which leaves
                // 800 to 1100 for snow.
                EXPECT_TRUE(ref.x0 >= c.front.r || ref.x1 <= c.front.l) << ref.x0 << ".." << ref.x1;
            }
        }
        // No middle flake lives inside the front window behind it.
        for (const Particle& p : world.particles) {
            bool inside = p.pos.x >= static_cast<float>(c.front.l) && p.pos.x < static_cast<float>(c.front.r)
                && p.pos.y >= static_cast<float>(c.front.t) && p.pos.y < static_cast<float>(c.front.b);
            if (p.state == ParticleState::Flake && inside && p.depth >= 0.3f && p.depth <= 0.8f) {
                // The front window's exposure is 0.801 and the condition admits depths up to 0.8,
                // so this fails for any flake that gets here.
                EXPECT_GE(p.depth, world.window_tops[0].exposure);
            }
        }
    }
}

TEST(WindowPiles, WidthDecidesTheColumns)
{
    struct Case {
        int32_t width;
        std::optional<size_t> columns;
    };
    // One column covers 2 px and an odd pixel is dropped, so 5 px give 2 columns. Below 4 px there
    // is no pile, and the same goes for empty and inverted rectangles.
    const Case cases[] = { { 3, std::nullopt }, { 4, 2 }, { 5, 2 }, { 400, 200 }, { 0, std::nullopt }, { -50, std::nullopt } };
    for (const auto& c : cases) {
        SnowWorld world = test_world();
        FrameInput input = calm_input();
        input.windows = { window(9, { 100, 300, 100 + c.width, 600 }) };
        step_world(world, input);
        if (!c.columns) {
            EXPECT_FALSE(world.window_piles.contains(9)) << c.width;
            continue;
        }
        ASSERT_TRUE(world.window_piles.contains(9)) << c.width;
        EXPECT_EQ(world.window_piles.at(9).columns.size(), *c.columns) << c.width;
    }
}

// The width decides, not the position: 65,000 and 65,536 px still get a pile, 80,000 px does not.
// Window 1 is 4,294,967,285 px wide, more than a 32-bit integer holds, so the width has to be
// computed in a wider type.
TEST(WindowPiles, AbsurdRectanglesGetNoPileButWideWindowsKeepTheirs)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    input.windows = {
        window(1, { INT32_MIN + 5, 300, INT32_MAX - 5, 600 }),
        window(2, { -40'000, 320, 40'000, 700 }),
        window(3, { -30'000, 340, 35'000, 700 }),
        window(4, { 500, 360, 500 + 65'536, 700 }),
    };
    // Several steps, so that the result must also hold once the piles exist and are updated.
    for (int i = 0; i < 5; ++i)
        step_world(world, input);
    EXPECT_FALSE(world.window_piles.contains(1));
    EXPECT_FALSE(world.window_piles.contains(2));
    ASSERT_TRUE(world.window_piles.contains(3));
    EXPECT_EQ(world.window_piles.at(3).columns.size(), 32'500u);
    ASSERT_TRUE(world.window_piles.contains(4));
    EXPECT_EQ(world.window_piles.at(4).columns.size(), 32'768u);
    // The wide window's surface is cut to the desktop.
    for (const auto& ref : world.surface_refs) {
        // The pile keeps columns for the window's full width; only the surface that snow can land
        // on is clipped.
        EXPECT_GE(ref.x0, 0);
        EXPECT_LE(ref.x1, 1920);
    }
}

TEST(WindowPiles, ResizingResamplesTheColumns)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    input.windows = { window(5, { 100, 300, 500, 600 }) };
    step_world(world, input);
    auto& columns = world.window_piles.at(5).columns;
    // A repeating pattern of seven heights makes neighbouring columns differ, so picking the wrong
    // one of a pair is noticed.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i] = static_cast<float>(i % 7) * 0.1f;
    // `columns` refers to the pile itself, which the next step resizes, so the old heights have to
    // be copied first.
    std::vector<float> wide = columns;

    input.windows = { window(5, { 100, 300, 300, 600 }) };
    step_world(world, input);
    const auto& narrow = world.window_piles.at(5).columns;
    ASSERT_EQ(narrow.size(), 100u);
    // Shrinking picks columns and does not average them: new column 3 takes old column 6. Pile
    // volume may therefore change on a resize.
    for (size_t i = 0; i < narrow.size(); ++i)
        EXPECT_EQ(narrow[i], wide[2 * i]) << i;

    std::vector<float> before = narrow;
    input.windows = { window(5, { 100, 300, 500, 600 }) };
    step_world(world, input);
    const auto& widened = world.window_piles.at(5).columns;
    ASSERT_EQ(widened.size(), 200u);
    // Widening repeats each column: new columns 6 and 7 both take old column 3.
    for (size_t i = 0; i < widened.size(); ++i)
        EXPECT_EQ(widened[i], before[i / 2]) << i;
}

TEST(WindowPiles, KeptWindowsKeepTheirPilesAndReturningWindowsStartEmpty)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    input.windows = { window(5, { 100, 300, 500, 600 }) };
    step_world(world, input);
    std::fill(world.window_piles.at(5).columns.begin(), world.window_piles.at(5).columns.end(), 3.0f);

    input.windows.clear();
    // The window is missing from `windows` but its id is listed here, which keeps the pile alive
    // without a rectangle.
    input.keep_ids = { 5 };
    step_world(world, input);
    ASSERT_TRUE(world.window_piles.contains(5));
    EXPECT_TRUE(world.window_piles.at(5).kept);
    // 200 columns at height 3, untouched while the window is away.
    EXPECT_EQ(test::pile_volume(world.window_piles.at(5).columns), 600.0);

    // With the id in neither list the window counts as closed and its pile is removed.
    input.keep_ids.clear();
    step_world(world, input);
    EXPECT_FALSE(world.window_piles.contains(5));

    // It comes back lower down, out of reach of the snow its old pile dropped.
    input.windows = { window(5, { 100, 700, 500, 900 }) };
    step_world(world, input);
    EXPECT_EQ(test::pile_volume(world.window_piles.at(5).columns), 0.0);
}

// The balance the closing tests rely on. Snow moves from piles to clumps and back, and what is
// given up is booked in `lost`, so the sum stays constant when no new snow falls.
double world_snow(const SnowWorld& world)
{
    return total_pile_snow(world) + total_clump_snow(world) + world.lost.total();
}

TEST(ClosedWindow, DropsAllItsSnowAsClumpsAndConservesVolume)
{
    for (float scale : { 1.0f, 2.0f }) {
        SnowWorld world = test_world(scale);
        // Follows the scale, as a corner radius in pixels would.
        world.corner_radius = 10.0f * scale;
        FrameInput input = calm_input();
        input.windows = { window(5, { 300, 300, 700, 600 }), window(6, { 800, 500, 1000, 900 }) };
        step_world(world, input);
        auto& pile = world.window_piles.at(5);
        // A generator of its own with a fixed seed gives the same heights on each run and leaves
        // the world's random sequence untouched.
        XorShift64 heights = make_rng(77);
        // About one column in five gets only a film of 0.03, the others up to 16 per point of
        // scale, so the closing code meets both very thin and thick snow.
        for (auto& height : pile.columns)
            height = heights.next_f32() < 0.2f ? 0.03f : 16.0f * scale * heights.next_f32();
        // Set before the total is taken, so that it belongs to the starting state.
        pile.icicles = { { 20.0f, 10.0f, 12.0f, 2.0f, 0.0f, 0.0f } };
        double before = world_snow(world);
        // Makes sure there is enough snow for the relative tolerances below to mean something.
        ASSERT_GT(before, 1000.0);

        input.windows = { window(6, { 800, 500, 1000, 900 }) };
        step_world(world, input);
        EXPECT_FALSE(world.window_piles.contains(5));
        EXPECT_GT(world.particles.size(), 100u);
        bool chunk = std::any_of(world.particles.begin(), world.particles.end(),
            [](const Particle& p) { return p.state == ParticleState::Chunk; });
        EXPECT_TRUE(chunk);
        EXPECT_NEAR(world_snow(world), before, before * 1e-5) << scale;
        EXPECT_GT(world.lost.dust, 0.0f);

        // The clumps keep the volume as they fall and land.
        for (int i = 0; i < 240; ++i) {
            // Four seconds of falling and landing. The assertion stops at the first frame that
            // breaks the balance, which points to the step at fault.
            step_world(world, input);
            ASSERT_NEAR(world_snow(world), before, before * 1e-4) << i;
        }
        // The balance alone would also hold if the snow were written off as lost, so at least half
        // of it has to end up on the ground or on the other window.
        EXPECT_GT(test::pile_volume(world.ground_piles[0].columns) + test::pile_volume(world.window_piles.at(6).columns),
            0.5 * before);
    }
}

TEST(ClosedWindow, ClosingAtTheParticleLimitBooksTheRefusedClumps)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    input.windows = { window(5, { 300, 300, 700, 600 }) };
    step_world(world, input);
    std::fill(world.window_piles.at(5).columns.begin(), world.window_piles.at(5).columns.end(), 8.0f);
    Particle parked;
    parked.state = ParticleState::Crumb;
    parked.pos = { 1500.0f, 100.0f };
    // Leaves room for ten particles, far too few for the clumps of a 200-column pile.
    world.particles.assign(MAX_PARTICLES - 10, parked);
    // The parked crumbs sit at (1500, 100), inside this rectangle. World and input get the same
    // list, so the step sees no change in it.
    world.blocked_rects = { Rect { 1400, 0, 1600, 200 } };
    input.blocked_rects = world.blocked_rects;

    input.windows.clear();
    step_world(world, input);
    EXPECT_LE(world.particles.size(), MAX_PARTICLES);
    // 200 columns * 8 = 1600, split between the few clumps that found a place, the booked losses
    // and any snow already lying on a pile.
    EXPECT_NEAR(total_clump_snow(world) + world.lost.total() + total_pile_snow(world), 1600.0, 1e-2);
    // Most of the snow must be booked under `cap`, the account for the particle limit.
    EXPECT_GT(world.lost.cap, 1000.0f);
}

// `record_release` is a plain function without an object to report to, so it leaves its results in
// these two globals. The test has to reset the counter itself.
int RELEASED_WINDOW_CALLS = 0;
uint64_t RELEASED_WINDOW_ID = 0;
void record_release(SnowWorld&, uint64_t id, float, float, float)
{
    ++RELEASED_WINDOW_CALLS;
    RELEASED_WINDOW_ID = id;
}

TEST(ClosedWindow, ReleasesTheSnowmenStandingOnIt)
{
    RELEASED_WINDOW_CALLS = 0;
    DecorHooks hooks {};
    hooks.release_snowmen_on = record_release;
    // The hooks are shared by the whole process, not owned by the world.
    set_decor_hooks(hooks);
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    input.windows = { window(5, { 300, 300, 700, 600 }) };
    step_world(world, input);
    // A window that is still open must not release anything.
    EXPECT_EQ(RELEASED_WINDOW_CALLS, 0);
    input.windows.clear();
    step_world(world, input);
    // Runs before the final checks, so the hook is removed whatever they find and later tests do
    // not call `record_release`.
    reset_decor_hooks_for_test();
    EXPECT_EQ(RELEASED_WINDOW_CALLS, 1);
    EXPECT_EQ(RELEASED_WINDOW_ID, 5u);
}

TEST(Surfaces, FrontWindowCrossingATopLineSplitsItIntoClosedStretches)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    // Window 1 spans x 500 to 700 and crosses window 2's top line at y = 400, which cuts the line
    // into 300 to 500 and 700 to 1000.
    input.windows = { window(1, { 500, 200, 700, 800 }), window(2, { 300, 400, 1000, 900 }) };
    step_world(world, input);
    std::vector<SurfaceRef> stretches;
    for (const auto& ref : world.surface_refs) {
        if (ref.kind == SurfaceKind::WindowPile && ref.id == 2)
            stretches.push_back(ref);
    }
    ASSERT_EQ(stretches.size(), 2u);
    EXPECT_EQ(stretches[0].x0, 300);
    EXPECT_EQ(stretches[0].x1, 500);
    EXPECT_EQ(stretches[1].x0, 700);
    EXPECT_EQ(stretches[1].x1, 1000);
    // Only the window's own outer ends are open. The inner ends at 500 and 700 stop against the
    // front window.
    EXPECT_EQ(stretches[0].left_open, 1);
    EXPECT_EQ(stretches[0].right_open, 0);
    EXPECT_EQ(stretches[1].left_open, 0);
    EXPECT_EQ(stretches[1].right_open, 1);
    // The origin stays at the window's left edge.
    EXPECT_EQ(stretches[0].origin, 300);

    // The ground line comes last.
    const SurfaceRef& ground = world.surface_refs.back();
    // Its height is the `ground_y` of the screen, 1060, not the screen's bottom at 1080.
    EXPECT_EQ(ground.kind, SurfaceKind::GroundPile);
    EXPECT_EQ(ground.y, 1060);
    EXPECT_EQ(ground.x0, 0);
    EXPECT_EQ(ground.x1, 1920);
}

TEST(Surfaces, EndsAtTheDesktopEdgeOrNextToAWindowAreNotOpen)
{
    SnowWorld world = test_world();
    FrameInput input = calm_input();
    // Window 1 is a small block over the top left corner of window 2, and window 3 begins one
    // pixel from the desktop's left edge. Both left ends must count as closed, for two different
    // reasons.
    input.windows = { window(1, { 290, 380, 310, 420 }), window(2, { 300, 400, 1000, 900 }), window(3, { 1, 500, 600, 900 }) };
    step_world(world, input);
    for (const auto& ref : world.surface_refs) {
        if (ref.kind != SurfaceKind::WindowPile)
            continue;
        if (ref.id == 2) {
            EXPECT_EQ(ref.left_open, 0);
            // Nothing stands at window 2's right end at x = 1000, so that end stays open.
            EXPECT_EQ(ref.right_open, 1);
        }
        if (ref.id == 3) {
            EXPECT_EQ(ref.left_open, 0);
        }
    }
}

}
}
