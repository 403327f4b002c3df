/*
 * Checks the draw list that build_draw_list makes from a SnowWorld filled in by hand, without
 * running the simulation. Helpers on the fixture add piles, surfaces and ground, build() fills the
 * scene, and of_kind and body_column pick out the primitives to compare. Column runs and polygons
 * hold just a start and a count, so their data is read from the list's shared columns and points
 * arrays. Windows are listed front to back, which makes the order of the helper calls part of each
 * setup. Coordinates are desktop pixels with y growing downwards, so a smaller top means higher
 * snow.
 */
#include "render/scene.h"
#include "render/scene_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

constexpr uint64_t WINDOW_A = 11;
constexpr uint64_t WINDOW_B = 22;

// A world with one window pile of flat snow on window A (x 100..300, top 400).
struct SceneFixture : ::testing::Test {
    SnowWorld world;
    Scene scene;

    void SetUp() override
    {
        // The hooks outlive a single test, so they are cleared on both sides: a record_tree left
        // installed would go on drawing trees in later tests.
        reset_scene_hooks_for_test();
        world.scale = 1.0f;
    }
    void TearDown() override { reset_scene_hooks_for_test(); }

    // Appends the window behind those already added, so call this for the front window first. A
    // pile column is 2 px wide: x 100..300 gives 100 columns. The returned pile can still be
    // changed before build(), for example to bare some columns or hang icicles.
    WindowPile& add_window_pile(uint64_t id, Rect rect, float height)
    {
        world.windows.push_back({ id, rect });
        WindowPile& pile = world.window_piles[id];
        pile.rect = rect;
        pile.columns.assign(static_cast<size_t>(rect.r - rect.l) / 2, height);
        return pile;
    }

    // Makes the pile's top a surface to draw and also enters the window among the tops that can
    // cut other snow. The open flags mark ends where snow may drift over the edge; they default to
    // closed so that tests of the plain pile get no extra runs.
    void add_window_surface(uint64_t id, const Rect& rect, bool left_open = false, bool right_open = false)
    {
        world.surface_refs.push_back(SurfaceRef { SurfaceKind::WindowPile, id, rect.t, rect.l, rect.r, rect.l,
            static_cast<uint8_t>(left_open), static_cast<uint8_t>(right_open) });
        world.window_tops.push_back(WindowTop { rect, id, 0.8f });
    }

    void add_ground(int32_t l, int32_t r, int32_t ground_y, float height)
    {
        GroundPile pile;
        pile.origin = l;
        pile.ground_y = ground_y;
        pile.columns.assign(static_cast<size_t>(r - l) / 2, height);
        world.ground_piles.push_back(pile);
        // A ground surface names its pile by index, not by id, so the pile has to be pushed first;
        // size() - 1 is then its own position.
        world.surface_refs.push_back(SurfaceRef { SurfaceKind::GroundPile, world.ground_piles.size() - 1, ground_y, l, r, l, 0, 0 });
    }

    // The returned reference is to the fixture's one list, which the next build rewrites.
    const DrawList& build()
    {
        build_draw_list(world, scene);
        return scene.draw_list;
    }

    // Keeps the list's drawing order, which tests use to tell primitives of one kind apart by
    // index. The pointers lead into the list itself, so they must be fetched again after another
    // build().
    std::vector<const Prim*> of_kind(PrimKind kind) const
    {
        std::vector<const Prim*> found;
        for (const Prim& prim : scene.draw_list.prims)
            if (prim.kind == kind)
                found.push_back(&prim);
        return found;
    }

    // The Body column of desktop x in the first Body run that covers it.
    const Column* body_column(int32_t x) const
    {
        const DrawList& list = scene.draw_list;
        for (const Prim& prim : list.prims) {
            if (prim.kind != PrimKind::ColumnRun || prim.variant != static_cast<uint8_t>(PaletteRamp::Body))
                continue;
            int64_t first = static_cast<int64_t>(std::floor(prim.column_run.x0));
            // Testing x >= first before the cast keeps the index from wrapping. A run with x0 100
            // and count 200 covers x 100..299, and x 200 is its column 100.
            if (x >= first && x < first + prim.column_run.count)
                return &list.columns[prim.column_run.start + static_cast<size_t>(x - first)];
        }
        return nullptr;
    }
};

TEST_F(SceneFixture, WindowPileIsDrawnAsFourRunsOfColumns)
{
    Rect rect { 100, 400, 300, 700 };
    add_window_pile(WINDOW_A, rect, 10.0f);
    add_window_surface(WINDOW_A, rect);
    const DrawList& list = build();
    ASSERT_GE(list.prims.size(), 4u);
    // Later primitives cover earlier ones, so the shadow has to come first and the highlight last.
    const PaletteRamp order[] = { PaletteRamp::Shadow, PaletteRamp::Edge, PaletteRamp::Body, PaletteRamp::Highlight };
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(list.prims[i].kind, PrimKind::ColumnRun);
        EXPECT_EQ(list.prims[i].variant, static_cast<uint8_t>(order[i]));
        EXPECT_EQ(list.prims[i].column_run.count, 200u);
        EXPECT_EQ(list.prims[i].column_run.x0, 100.0f);
    }
    // Snow about 10 px deep lies on the window's top line.
    const Column* body = body_column(200);
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(400.0f - body->top, 10.0f, 2.5f);
    // The body reaches 1 px past the window's top line at 400, and the shadow starts exactly where
    // it ends, leaving no gap between them.
    EXPECT_EQ(body->bottom, 401.0f);
    EXPECT_EQ(body->alpha, 1.0f);
    // Runs hold one column per pixel, so index 100 is x 200, the same place as the body column
    // above.
    const Column& edge = list.columns[list.prims[1].column_run.start + 100];
    EXPECT_EQ(edge.bottom - edge.top, 1.0f);
    EXPECT_FLOAT_EQ(edge.alpha, 0.22f);
    const Column& shadow = list.columns[list.prims[0].column_run.start + 100];
    EXPECT_EQ(shadow.top, 401.0f);
    EXPECT_FLOAT_EQ(shadow.alpha, 0.26f);
}

TEST_F(SceneFixture, ShallowSurfacesPushNothing)
{
    Rect rect { 100, 400, 300, 700 };
    add_window_pile(WINDOW_A, rect, 0.25f);
    // Both ends are open, so this also shows that snow this thin gets no ramped drifts.
    add_window_surface(WINDOW_A, rect, true, true);
    EXPECT_TRUE(build().prims.empty());
}

TEST_F(SceneFixture, BareColumnsInsideDeepSnowAreEmpty)
{
    Rect rect { 100, 400, 300, 700 };
    WindowPile& pile = add_window_pile(WINDOW_A, rect, 10.0f);
    // Columns 40..59 cover x 180..219, so the probe at x 200 lies in the middle of the gap, 20 px
    // from the snow on either side.
    for (size_t i = 40; i < 60; ++i)
        pile.columns[i] = 0.0f;
    add_window_surface(WINDOW_A, rect);
    build();
    const Column* bare = body_column(200);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(*bare, Column {});
    // The runs are not split at the gap: an empty column holds its place, so start + 100 still
    // means x 200 in each of them.
    for (const Prim* run : of_kind(PrimKind::ColumnRun))
        EXPECT_EQ(scene.draw_list.columns[run->column_run.start + 100], Column {}) << "every run";
}

TEST_F(SceneFixture, FrontWindowLimitsTheSnowBelowIt)
{
    // Window B in front covers x 150..250 with its bottom 5 px above A's top line.
    Rect back { 100, 400, 300, 700 };
    Rect front { 150, 200, 250, 395 };
    // Pushed before add_window_pile adds A, which is what places B in front.
    world.windows.push_back({ WINDOW_B, front });
    world.window_tops.push_back(WindowTop { front, WINDOW_B, 0.8f });
    world.corner_radii[WINDOW_B] = 10.0f;
    add_window_pile(WINDOW_A, back, 12.0f);
    add_window_surface(WINDOW_A, back);
    build();
    for (int32_t x : { 170, 200, 230 }) {
        const Column* body = body_column(x);
        ASSERT_NE(body, nullptr);
        // The gap between B's bottom at 395 and A's top line at 400 is 5 px, and the snow may fill
        // at most 4 of them. The small extra allows for float rounding.
        EXPECT_LE(400.0f - body->top, 4.0f + 1e-4f) << x;
    }
    // Under the rounded bottom corner the snow rises higher.
    EXPECT_GT(400.0f - body_column(150)->top, 4.5f);
    EXPECT_GT(400.0f - body_column(120)->top, 8.0f) << "outside the front window";
}

TEST_F(SceneFixture, GroundIsCutByEveryWindowWindowPilesOnlyByWindowsInFront)
{
    // Window A is in front of window B; both have tops just above the ground line 1000.
    Rect a { 100, 990, 200, 1200 };
    Rect b { 300, 992, 400, 1200 };
    world.windows.push_back({ WINDOW_A, a });
    world.windows.push_back({ WINDOW_B, b });
    world.window_tops.push_back(WindowTop { a, WINDOW_A, 0.8f });
    world.window_tops.push_back(WindowTop { b, WINDOW_B, 0.6f });
    add_ground(0, 600, 1000, 15.0f);
    build();
    EXPECT_GT(1000.0f - body_column(50)->top, 10.0f);
    // Window A spans the ground line, from 990 down to 1200, so there is no gap for snow below it
    // and the column is empty instead of lowered.
    EXPECT_EQ(*body_column(150), Column {}) << "no snow shows below window A's bottom";
    EXPECT_EQ(*body_column(350), Column {}) << "window B cuts the ground too";

    // B's own pile is cut by A in front of it, A's pile not by B behind it.
    SnowWorld& w = world;
    // A second scene starts here. Surfaces refer to ground piles by index, so both lists are
    // emptied together, and the old windows must go because they would stay in front of the new
    // ones.
    w.surface_refs.clear();
    w.ground_piles.clear();
    w.window_tops.clear();
    w.windows.clear();
    Rect front { 100, 300, 220, 495 };
    Rect back { 150, 500, 350, 800 };
    add_window_pile(WINDOW_A, front, 10.0f);
    add_window_pile(WINDOW_B, back, 10.0f);
    add_window_surface(WINDOW_A, front);
    add_window_surface(WINDOW_B, back);
    build();
    // At x 180 A's bottom edge at 495 is 5 px above B's top line at 500, so the same limit of 4 px
    // applies. The probe at x 300 is right of A, which ends at 220, and keeps its depth.
    EXPECT_LE(500.0f - body_column(180)->top, 4.0f + 1e-4f) << "B's snow under A";
    EXPECT_GT(500.0f - body_column(300)->top, 7.0f);
}

TEST_F(SceneFixture, RoundedCornersThinTheSnowAndRampOnlySquareEnds)
{
    Rect rect { 100, 400, 300, 700 };
    add_window_pile(WINDOW_A, rect, 10.0f);
    world.corner_radii[WINDOW_A] = 10.0f;
    // Both ends are passed as open, yet the corner radius takes precedence and no drift is added.
    add_window_surface(WINDOW_A, rect, true, true);
    build();
    EXPECT_EQ(of_kind(PrimKind::ColumnRun).size(), 4u) << "no ramped ends";
    const Column* edge = body_column(100);
    const Column* middle = body_column(200);
    // The limit is the 10 px of snow, the 1 px below the top line and the 2.5 px of tolerance used
    // for the plain pile.
    EXPECT_LT(middle->bottom - middle->top, 13.5f);
    EXPECT_GT(edge->top, middle->top + 5.0f) << "thinner and sunk at the corner";
    EXPECT_GT(edge->bottom, 401.0f) << "the base follows the rounded corner down";
    // With a radius of 10 the corner ends at x 110, where the base is back on its usual line.
    EXPECT_EQ(body_column(110)->bottom, 401.0f);
}

TEST_F(SceneFixture, OpenSquareEndsGetRampedDrifts)
{
    world.scale = 1.0f;
    Rect rect { 100, 400, 300, 700 };
    // The first pixel column samples half of column 0: an end about 15 s deep.
    add_window_pile(WINDOW_A, rect, 30.0f);
    add_window_surface(WINDOW_A, rect, true, false);
    build();
    auto runs = of_kind(PrimKind::ColumnRun);
    // The drift has no Shadow run, so one open end adds three runs to the pile's four. They come
    // after the pile, which is why the left end starts at index 4.
    ASSERT_EQ(runs.size(), 7u) << "four runs and Edge, Body, Highlight of the left end";
    const Prim& edge = *runs[4];
    EXPECT_EQ(edge.variant, static_cast<uint8_t>(PaletteRamp::Edge));
    EXPECT_EQ(edge.column_run.count, 8u) << "8 s ramp columns for an end deeper than 8 s";
    // The ramp lies wholly outside the window: 8 columns to the left of x 100 start at 92.
    EXPECT_EQ(edge.column_run.x0, 92.0f);
    EXPECT_EQ(runs[5]->variant, static_cast<uint8_t>(PaletteRamp::Body));
    // The drift falls away from the pile: the column next to the pile is the tallest.
    const Column& inner = scene.draw_list.columns[runs[5]->column_run.start + 7];
    const Column& outer = scene.draw_list.columns[runs[5]->column_run.start + 0];
    EXPECT_LT(inner.top, outer.top);
    EXPECT_GT(outer.bottom, 400.0f) << "droops over the edge";
}

TEST_F(SceneFixture, PuffsFadeInAndOut)
{
    // A quarter of the way through, the sine is about 0.707, so the radius is (0.6 + 0.4 * 0.707)
    // * 10, or about 8.83.
    world.puffs.push_back(Puff { 50, 60, 0.25f, 1.0f, 10.0f, 0.5f });
    // This puff has reached its full time, 1.0 of 1.0, and must give no primitive at all.
    world.puffs.push_back(Puff { 70, 60, 1.0f, 1.0f, 10.0f, 0.0f });
    const DrawList& list = build();
    ASSERT_EQ(list.prims.size(), 1u);
    const Prim& puff = list.prims[0];
    EXPECT_EQ(puff.variant, static_cast<uint8_t>(SpriteShape::Sparkle));
    EXPECT_FLOAT_EQ(puff.sprite.color.alpha, 1.0f);
    EXPECT_NEAR(puff.sprite.radius, (0.6f + 0.4f * std::sin(0.25f * 3.14159265f)) * 10.0f, 1e-4);
    EXPECT_FLOAT_EQ(puff.sprite.angle, 0.15f + 0.5f);
}

struct TreeCall {
    Rect box;
    float time;
};
// The hook's signature has no place for test data, so it records here. The vector lives on between
// tests, so a test that counts calls must clear it first.
std::vector<TreeCall> TREE_CALLS;

// Stands in for the real tree drawing. It pushes a box so that the list has something for the
// cut-outs to follow.
void record_tree(DrawList& list, const TreeGeom& geom, const TreeSettings&, const Tree&, float time, float)
{
    TREE_CALLS.push_back({ geom.box, time });
    list.push(make_box(static_cast<float>(geom.box.l), static_cast<float>(geom.box.t), static_cast<float>(geom.box.r),
        static_cast<float>(geom.box.b), Color { 1.0f, 20, 120, 40 }));
}

// Gives a tree that passes the checks for being drawn: shown and fully appeared. Tests then change
// one field to see it left out.
Tree tree_at(Rect box)
{
    Tree tree;
    tree.settings.shown = 1;
    tree.appear = 1.0f;
    tree.geom = TreeGeom { {}, box, {} };
    return tree;
}

TEST_F(SceneFixture, TreesAreDrawnThroughTheHookAndCutByWindowsButNotTheDock)
{
    TREE_CALLS.clear();
    set_scene_hooks(SceneHooks { record_tree, nullptr });
    world.time = 3.5f;
    world.trees.push_back(tree_at(Rect { 1000, 600, 1100, 1000 }));
    Tree hidden = tree_at(Rect { 0, 0, 10, 10 });
    hidden.settings.shown = 0;
    world.trees.push_back(hidden);
    Tree covered = tree_at(Rect { 0, 0, 10, 10 });
    covered.covered = 1;
    world.trees.push_back(covered);
    // The Dock lies over the tree's foot, a square window over its left side.
    world.windows.push_back({ static_cast<uint64_t>(DOCK_WINDOW_ID), Rect { 900, 950, 1300, 1100 } });
    world.windows.push_back({ WINDOW_A, Rect { 500, 700, 1020, 800 } });
    build();
    ASSERT_EQ(TREE_CALLS.size(), 1u);
    EXPECT_EQ(TREE_CALLS[0].box, (Rect { 1000, 600, 1100, 1000 }));
    EXPECT_EQ(TREE_CALLS[0].time, 3.5f);
    auto erases = of_kind(PrimKind::ErasePolygon);
    ASSERT_EQ(erases.size(), 1u) << "one rectangle for the square window, none for the Dock";
    // Grown box: 40 px margin sideways and a tenth of the height above: (960, 560, 1140, 1000).
    const Point* corners = scene.draw_list.points.data() + erases[0]->polygon.start;
    float l = corners[0].x;
    float r = corners[0].x;
    float t = corners[0].y;
    float b = corners[0].y;
    for (uint32_t i = 0; i < erases[0]->polygon.count; ++i) {
        l = std::min(l, corners[i].x);
        r = std::max(r, corners[i].x);
        t = std::min(t, corners[i].y);
        b = std::max(b, corners[i].y);
    }
    EXPECT_EQ(l, 960.0f);
    EXPECT_EQ(r, 1020.0f);
    EXPECT_EQ(t, 700.0f);
    EXPECT_EQ(b, 800.0f);
    // The cut-out comes after the tree it cuts.
    EXPECT_EQ(scene.draw_list.prims.back().kind, PrimKind::ErasePolygon);
}

TEST_F(SceneFixture, RoundedWindowCutsTreesWithQuarterDiscs)
{
    set_scene_hooks(SceneHooks { record_tree, nullptr });
    world.trees.push_back(tree_at(Rect { 0, 100, 400, 500 }));
    // The tree's grown box is (-40, 60, 440, 500), so the whole window lies inside it and all four
    // corners need cutting.
    world.windows.push_back({ WINDOW_A, Rect { 100, 200, 300, 300 } });
    world.corner_radii[WINDOW_A] = 12.0f;
    build();
    auto erases = of_kind(PrimKind::ErasePolygon);
    ASSERT_EQ(erases.size(), 6u) << "two rectangles and four corners";
    // The rectangles come first, so index 2 is the first corner piece.
    EXPECT_EQ(erases[2]->polygon.count, 10u);
}

TEST_F(SceneFixture, IciclesHangBelowWindowsThatAreNotNearTheGround)
{
    Rect rect { 100, 400, 300, 700 };
    WindowPile& pile = add_window_pile(WINDOW_A, rect, 0.0f);
    // The first value is the offset from the window's left edge and the second the length: the tip
    // is at x 100 + 50 and y 700 + 12. The next icicle is only 0.7 long, too short to be drawn.
    pile.icicles.push_back(Icicle { 50, 12, 12, 4, 0, 5 });
    pile.icicles.push_back(Icicle { 80, 0.7f, 12, 4, 0, 5 });
    add_ground(0, 1000, 1000, 0.0f);
    build();
    auto polygons = of_kind(PrimKind::Polygon);
    ASSERT_EQ(polygons.size(), 2u) << "the short icicle is left out";
    EXPECT_EQ(scene.draw_list.points[polygons[0]->polygon.start + 2], (Point { 150, 712 })) << "the tip";
    EXPECT_EQ(of_kind(PrimKind::Ellipse).size(), 1u) << "its root; no drop while the drip timer is high";

    // A window whose bottom is within 2 px of the lowest ground line shows none.
    world.ground_piles[0].ground_y = 701;
    build();
    EXPECT_TRUE(of_kind(PrimKind::Polygon).empty());
    world.ground_piles[0].ground_y = 703;
    build();
    EXPECT_EQ(of_kind(PrimKind::Polygon).size(), 2u);

    // A window in front over the icicle hides it.
    world.windows.insert(world.windows.begin(), WorldWindow { WINDOW_B, Rect { 140, 690, 160, 800 } });
    build();
    EXPECT_TRUE(of_kind(PrimKind::Polygon).empty());
}

TEST_F(SceneFixture, DrippingIcicleGrowsADrop)
{
    Rect rect { 100, 400, 300, 700 };
    WindowPile& pile = add_window_pile(WINDOW_A, rect, 0.0f);
    // The last value is the drip timer, now down to 0.4 from the 5 that showed no drop. The one
    // before it moves the tip sideways, so the drop hangs at x 100 + 50 + 2. No ground is added,
    // and the icicle is still drawn.
    pile.icicles.push_back(Icicle { 50, 12, 12, 4, 2, 0.4f });
    build();
    auto ellipses = of_kind(PrimKind::Ellipse);
    ASSERT_EQ(ellipses.size(), 2u);
    EXPECT_FLOAT_EQ(ellipses[1]->ellipse.cx, 152.0f);
    EXPECT_FLOAT_EQ(ellipses[1]->ellipse.cy, 712.0f + 0.8f * 0.5f);
}

TEST_F(SceneFixture, EditFrameHandleNearThePointerIsEnlarged)
{
    world.edit_mode = true;
    world.scale = 2.0f;
    world.trees.push_back(tree_at(Rect { 1000, 600, 1100, 1000 }));
    // The offsets 12 and 16 make a distance of exactly 20 px. At scale 2 that is 10 s, near enough
    // to activate the left handle but not the right one.
    world.pointer = Vec2 { 1000 + 20.0f * 0.6f, 600 + 20.0f * 0.8f }; // 20 px = 10 s from the top-left corner
    build();
    auto capsules = of_kind(PrimKind::Capsule);
    ASSERT_EQ(capsules.size(), 8u);
    // Sizes grow with the scale of 2: widths 7 and 3 are 3.5 s and 1.5 s, and the disc radii 18
    // and 14 are 9 s and 7 s.
    EXPECT_FLOAT_EQ(capsules[0]->capsule.width, 7.0f);
    EXPECT_FLOAT_EQ(capsules[4]->capsule.width, 3.0f);
    auto ellipses = of_kind(PrimKind::Ellipse);
    ASSERT_EQ(ellipses.size(), 4u);
    EXPECT_FLOAT_EQ(ellipses[0]->ellipse.rx, 18.0f) << "active left handle: white disc of 9 s";
    EXPECT_EQ(ellipses[0]->ellipse.color, WHITE);
    EXPECT_FLOAT_EQ(ellipses[2]->ellipse.rx, 14.0f) << "inactive right handle: blue disc of 7 s";
    EXPECT_EQ(ellipses[2]->ellipse.color, (Color { 1.0f, 10, 122, 255 }));

    // The pointer stays where it was, so it is the drag, with resize at 0 for a move, that turns
    // the enlarged handle back to its 7 s size.
    world.tree_drag.start = world.trees[0].settings;
    world.tree_drag.resize = 0;
    build();
    EXPECT_FLOAT_EQ(of_kind(PrimKind::Capsule)[4]->capsule.width, 4.0f) << "a move drag widens the frame";
    EXPECT_FLOAT_EQ(of_kind(PrimKind::Ellipse)[0]->ellipse.rx, 14.0f) << "and activates no handle";
}

TEST_F(SceneFixture, BlockedRectanglesCullTheList)
{
    Rect rect { 100, 400, 300, 700 };
    add_window_pile(WINDOW_A, rect, 10.0f);
    add_window_surface(WINDOW_A, rect);
    world.puffs.push_back(Puff { 200, 380, 0.25f, 1.0f, 10.0f, 0.0f });
    // Covers the pile from x 150 to its right end and the puff at x 200, but leaves the columns
    // from 100 to 149 open.
    world.blocked_rects.push_back(Rect { 150, 0, 400, 800 });
    build();
    for (const Prim* sprite : of_kind(PrimKind::Sprite))
        EXPECT_LT(sprite->sprite.x, 150.0f) << "the puff and glints under the blocked rectangle are gone";
    const Column* blocked = body_column(200);
    ASSERT_NE(blocked, nullptr);
    // Blocked columns stay in the run with alpha 0 instead of being removed, so the positions of
    // the remaining columns do not shift.
    EXPECT_EQ(blocked->alpha, 0.0f);
    EXPECT_EQ(body_column(120)->alpha, 1.0f);
}

TEST_F(SceneFixture, GlintsTwinkleOverDeepSnow)
{
    add_ground(0, 2000, 1000, 20.0f);
    int glints = 0;
    // Glints depend on the time, and a single moment may show few, so they are added up over 60
    // builds from 0 to 5.9 s.
    for (int frame = 0; frame < 60; ++frame) {
        world.time = static_cast<float>(frame) * 0.1f;
        build();
        for (const Prim* sprite : of_kind(PrimKind::Sprite)) {
            EXPECT_EQ(sprite->variant, static_cast<uint8_t>(SpriteShape::Sparkle));
            EXPECT_GT(sprite->sprite.y, 1000.0f - 30.0f);
            EXPECT_LT(sprite->sprite.y, 1000.0f);
            // The ground starts at x 0, so column 3, for example, covers 6..8 and has its middle
            // at 7: such middles are odd.
            EXPECT_EQ(static_cast<int>(sprite->sprite.x) % 2, 1) << "the middle of a 2-pixel column";
            ++glints;
        }
    }
    EXPECT_GT(glints, 10);
    // Shallow snow never glints.
    world.ground_piles[0].columns.assign(1000, 1.2f);
    build();
    EXPECT_TRUE(of_kind(PrimKind::Sprite).empty());
}

TEST_F(SceneFixture, SteadyFramesReuseTheirStorage)
{
    Rect rect { 100, 400, 300, 700 };
    add_window_pile(WINDOW_A, rect, 10.0f);
    add_window_surface(WINDOW_A, rect, true, true);
    add_ground(0, 1920, 1060, 12.0f);
    for (int i = 0; i < 3000; ++i) {
        Particle p;
        p.pos = { static_cast<float>(i % 1900), static_cast<float>(i % 1000) };
        p.size = 2.0f;
        p.alpha = 1.0f;
        // Depths run from 0.0 to 0.9 in turn, so the particles do not all share one depth.
        p.depth = static_cast<float>(i % 10) / 10.0f;
        world.particles.push_back(p);
    }
    build();
    // The first build may grow the buffers. Their addresses are kept just to be compared
    // afterwards: an unchanged address after five more builds means that the vectors were refilled
    // in place.
    const Prim* prims = scene.draw_list.prims.data();
    const Column* columns = scene.draw_list.columns.data();
    const float* heights = scene.heights.data();
    size_t count = scene.draw_list.prims.size();
    for (int frame = 0; frame < 5; ++frame) {
        world.time += 0.016f;
        build();
    }
    EXPECT_EQ(scene.draw_list.prims.data(), prims);
    EXPECT_EQ(scene.draw_list.columns.data(), columns);
    EXPECT_EQ(scene.heights.data(), heights);
    // The time moves on between builds and glints come and go with it, so the count is allowed to
    // drift by up to 40.
    EXPECT_NEAR(static_cast<double>(scene.draw_list.prims.size()), static_cast<double>(count), 40.0);
}

}
}
