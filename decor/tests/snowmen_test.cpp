// Snowballs and snowmen in the stepped world: landing, stacking into a
// snowman, knocking it apart, shattering, the shy walk, and the operations
// the step calls, with the generator's draws counted.

#include "decor/snowmen.h"
#include "decor/tests/snowmen_fixture.h"
#include "sim/snowballs.h"
#include "sim/snowman_faces.h"

#include <algorithm>

namespace tovrin {
namespace {

// Counts the Clump particles of the whole world. The tests take at least 8 new ones as the sign
// that a ball shattered, so they either note the count beforehand or clear the particles first.
size_t clumps(const SnowWorld& world)
{
    return static_cast<size_t>(std::count_if(world.particles.begin(), world.particles.end(),
        [](const Particle& p) { return p.state == ParticleState::Clump; }));
}

// Goes through the balls rather than the figures, so a face left behind on a loose ball would be
// counted as well.
size_t faces(const SnowWorld& world)
{
    return static_cast<size_t>(std::count_if(world.balls.begin(), world.balls.end(), [](const Ball& b) { return b.face.has_value(); }));
}

using SnowmanBuilding = SnowmenWorld;

// Each ball is dropped only once the one before it rests, because drop_on_top takes its height
// from the top balls of world.figures. The radii 22, 17 and 12 shrink by far more than the 8 %
// that stacking asks for.
TEST_F(SnowmanBuilding, ThreeBallsOfDecreasingSizeDroppedOnOneSpotMakeOneSnowmanWithAFace)
{
    int32_t bottom = drop_on_top(400.0f, 22.0f);
    ASSERT_TRUE(step_until_resting(bottom));
    ASSERT_EQ(world.figures.size(), 1u);
    EXPECT_EQ(world.figures[0].support, FigureSupport::GroundPile);
    EXPECT_EQ(faces(world), 0u); // a lone ball has no face
    // 560 - 6 - 0.88 × 22 = 534.64. The centre is less than a radius above the snow, so the ball
    // has sunk in by 0.12 of its radius.
    EXPECT_NEAR(find_ball(world, bottom)->y, GROUND_Y - GROUND_SNOW - 0.88f * 22.0f, 1.0f);

    // One pixel beside the bottom ball's centre, which must still count as landing on top of it.
    int32_t middle = drop_on_top(401.0f, 17.0f);
    ASSERT_TRUE(step_until_resting(middle));
    ASSERT_EQ(world.figures.size(), 1u);
    EXPECT_EQ(world.figures[0].balls, (std::vector<int32_t> { bottom, middle }));
    EXPECT_TRUE(find_ball(world, middle)->face);
    EXPECT_GT(world.figures[0].celebrate, 0.0f);

    int32_t head = drop_on_top(400.0f, 12.0f);
    ASSERT_TRUE(step_until_resting(head));
    ASSERT_EQ(world.figures.size(), 1u);
    // This reference and the ball pointers below are taken after the last landing. None of them
    // may be kept across add_ball or a step that adds balls or figures, since a growing vector
    // moves its elements.
    const Figure& snowman = world.figures[0];
    EXPECT_EQ(snowman.balls, (std::vector<int32_t> { bottom, middle, head }));
    // The face moved up to the new head; there is only one.
    EXPECT_EQ(faces(world), 1u);
    EXPECT_TRUE(find_ball(world, head)->face);
    // The balls stand on each other, overlapping by 0.22 of the smaller radius.
    const Ball* b = find_ball(world, bottom);
    const Ball* m = find_ball(world, middle);
    const Ball* h = find_ball(world, head);
    // The centres are 22 + 17 - 0.22 × 17 = 35.26 px apart; for the head it is 17 + 12 - 0.22 × 12
    // = 26.36 px.
    EXPECT_NEAR(m->y, b->y - 22.0f - 17.0f + 0.22f * 17.0f, 0.01f);
    EXPECT_NEAR(h->y, m->y - 17.0f - 12.0f + 0.22f * 12.0f, 0.01f);
    // Half a second more shows that the finished snowman stays in one piece on its support.
    step(30);
    EXPECT_EQ(world.figures.size(), 1u);
    EXPECT_TRUE(world.figures[0].placed);
}

// Two different rules refuse a ball here: first its size compared with the ball below, then the
// number of balls already stacked.
TEST_F(SnowmanBuilding, ABallOfTheSameSizeBouncesOffAndAFourthNeverStacks)
{
    int32_t bottom = drop_on_top(400.0f, 22.0f);
    ASSERT_TRUE(step_until_resting(bottom));
    int32_t same = drop_on_top(400.0f, 21.0f); // needs to be at least 8 % smaller
    // The limit is 0.92 × 22 = 20.24, so a radius of 21 is too large to stack. Ninety frames, 1.5
    // s, leave time for the fall and the bounce.
    step(90);
    EXPECT_EQ(world.figures.front().balls.size(), 1u);
    // The refused ball may have come down beside the first one and started its own figure, so only
    // membership of the first figure is ruled out.
    EXPECT_NE(find_figure_holding(world, same), &world.figures.front());

    // Balls and figures are cleared together because figures refer to balls by id. The fixture's
    // last_id runs on, so the new balls share no id with the old ones.
    world.balls.clear();
    world.figures.clear();
    bottom = drop_on_top(400.0f, 30.0f);
    ASSERT_TRUE(step_until_resting(bottom));
    for (float r : { 24.0f, 19.0f }) {
        int32_t id = drop_on_top(400.0f, r);
        ASSERT_TRUE(step_until_resting(id));
    }
    ASSERT_EQ(world.figures.front().balls.size(), 3u);
    // Radius 10 is well under 0.92 × 19 = 17.48, so its size would let this ball stack; what keeps
    // it off is that three balls already stand there.
    drop_on_top(400.0f, 10.0f);
    step(90);
    EXPECT_EQ(world.figures.front().balls.size(), 3u);
}

TEST_F(SnowmanBuilding, AThrownBallKnocksASnowmanApartAndShatters)
{
    int32_t bottom = drop_on_top(400.0f, 22.0f);
    ASSERT_TRUE(step_until_resting(bottom));
    int32_t head = drop_on_top(400.0f, 16.0f);
    ASSERT_TRUE(step_until_resting(head));
    // Valid only until add_ball below, whose push_back may move the balls. The arguments of that
    // call are evaluated before the push, and the pointer is not used afterwards.
    const Ball* top = find_ball(world, head);
    size_t clumps_before = clumps(world);

    // Thrown from the left at 600 px/s, level with the head.
    int32_t thrown = add_ball(top->x - 60.0f, top->y, 8.0f, 600.0f, 0.0f).id;
    // 600 px/s is 10 px a frame. The two surfaces start 60 - 8 - 16 = 36 px apart, so they meet in
    // about the fourth frame and the remaining frames let the result show.
    step(8);
    EXPECT_EQ(find_ball(world, thrown), nullptr); // it shattered
    EXPECT_GE(clumps(world) - clumps_before, 8u);
    EXPECT_EQ(world.knocked_snowmen, 1u);
    // The head flies off, surprised; the bottom ball stays as a figure of its own.
    const Ball* flung = find_ball(world, head);
    ASSERT_NE(flung, nullptr);
    EXPECT_EQ(flung->state, BallState::Flying);
    ASSERT_TRUE(flung->face);
    // surprised_until is a moment on the world's clock, not a duration, hence the comparison with
    // world.time.
    EXPECT_GT(flung->face->surprised_until, world.time);
    ASSERT_EQ(world.figures.size(), 1u);
    EXPECT_EQ(world.figures[0].balls, (std::vector<int32_t> { bottom }));
    // The bottom ball got a copy of the flung face, without its hat.
    const Ball* rest = find_ball(world, bottom);
    ASSERT_TRUE(rest->face);
    EXPECT_EQ(rest->face->hat, 0u);
}

// The ball starts 2 px above the snow. Even the slowest case moves 200 / 60 = 3.3 px in a frame,
// so it touches down almost at once and gravity hardly changes the speed under test.
TEST_F(SnowmanBuilding, LandingsLandChipOrShatterByImpactSpeed)
{
    struct Case {
        float speed;
        bool survives;
        bool smaller;
        bool shatters;
    };
    for (Case c : { Case { 200.0f, true, false, false }, Case { 1100.0f, true, true, false }, Case { 2400.0f, false, false, true } }) {
        // The particles go too, so that the clump count at the end of the round belongs to this
        // case alone.
        world.balls.clear();
        world.figures.clear();
        world.particles.clear();
        float r = 20.0f;
        int32_t id = add_ball(300.0f, GROUND_Y - GROUND_SNOW - r - 2.0f, r, 0.0f, c.speed).id;
        // Copied as a number, because the ball itself may be gone after the steps.
        float volume = find_ball(world, id)->volume;
        step(3);
        const Ball* ball = find_ball(world, id);
        EXPECT_EQ(ball != nullptr, c.survives) << c.speed;
        if (ball) {
            EXPECT_EQ(ball->state, BallState::Resting) << c.speed;
            EXPECT_EQ(ball->volume < volume, c.smaller) << c.speed;
        }
        // This also holds for the chipped ball: whatever it sheds must stay under 8 clumps, or it
        // would look like a shattering.
        EXPECT_EQ(clumps(world) >= 8, c.shatters) << c.speed;
    }
}

TEST_F(SnowmanBuilding, ABallThatFallsOffTheWorldIsRemoved)
{
    // The ground is lowered in the input as well as in the world, since each step is handed the
    // input's areas again.
    input.ground_areas[0].ground_y = 10000; // nothing to land on below
    world.ground_areas.clear();
    set_ground_surfaces(world, input.ground_areas);
    // 640 is already 40 px below the screen's bottom edge. With the ground far away at 10000, the
    // ball can't come to rest within the 40 frames, so it has to be removed for having left the
    // world.
    int32_t id = add_ball(300.0f, 640.0f, 10.0f, 0.0f, 0.0f).id;
    step(40);
    EXPECT_EQ(find_ball(world, id), nullptr);
}

// The pointer advances 4 px a frame, from x 100 to 576, and so stays over the 800 px wide ground.
// It is held 8 px above the snow, less than the ball's starting radius of 10, which keeps the ball
// pressed against the snow.
TEST_F(SnowmanBuilding, TheHeldBallRollsAlongTheSnowAndGrowsButNotPastTheCap)
{
    int32_t id = add_ball(100.0f, GROUND_Y - GROUND_SNOW - 10.0f, 10.0f).id;
    // carry_ball changes the ball and its figure; the drag record is filled in by hand on the next
    // line because no press is simulated.
    carry_ball(world, id);
    world.ball_drag = BallDrag { {}, {}, id };
    float radius = find_ball(world, id)->radius;
    for (int i = 0; i < 120; ++i) {
        input.pointer = Vec2 { 100.0f + 4.0f * static_cast<float>(i), GROUND_Y - GROUND_SNOW - 8.0f };
        step();
    }
    const Ball* ball = find_ball(world, id);
    // Must hold before the samples are read below, as the drag is optional.
    ASSERT_TRUE(world.ball_drag);
    EXPECT_GT(ball->radius, radius);
    EXPECT_LE(ball->radius, 60.0f);
    EXPECT_NE(ball->roll, 0.0f);
    // Samples cover no more than the last 0.08 s.
    EXPECT_GE(world.ball_drag->samples.front().time, world.time - 0.08f - 1e-4f);

    // Without a pointer the drag ends (through the installed end_drag, a no-op
    // here, so the drag is put back): the ball is not lost.
    input.pointer.reset();
    step();
    EXPECT_NE(find_ball(world, id), nullptr);
}

TEST_F(SnowmanBuilding, NoBallsDropsTheDrag)
{
    // The world holds no balls at all, so id 77 can't be found, and a drag must not outlive its
    // ball.
    world.ball_drag = BallDrag { {}, {}, 77 };
    step();
    EXPECT_FALSE(world.ball_drag);
}

using SnowmanOperations = SnowmenWorld;

// The fixture's ground as a surface reference: pile 0, the full 800 px width, ground line at 560.
// With it land_ball can be called directly, without a step whose other work might also draw from
// the generator.
SurfaceRef ground_ref()
{
    SurfaceRef ref;
    ref.kind = SurfaceKind::GroundPile;
    ref.id = 0;
    ref.x0 = 0;
    ref.x1 = 800;
    ref.y = static_cast<int32_t>(GROUND_Y);
    return ref;
}

TEST_F(SnowmanOperations, LandingSpraysSplashesBySpeedDrawingFiveTimesEach)
{
    // Each splash takes three draws for its place and speed and two more
    // inside the spawn for its size and life.
    struct Case {
        float speed;
        int splashes;
    };
    // There are at least 2 splashes and at most 8: 199 px/s still gives 2, 400 gives 4, and 5000
    // gives no more than 1400 does. The draws follow from that, 10 for two splashes and 40 for
    // eight.
    for (Case c : { Case { 0.0f, 2 }, Case { 199.0f, 2 }, Case { 400.0f, 4 }, Case { 1400.0f, 8 }, Case { 5000.0f, 8 } }) {
        world.particles.clear();
        Ball& ball = add_ball(200.0f, 500.0f, 10.0f, 0.0f, c.speed);
        ball.face = Face {};
        // Copied right before the call, so that only this landing's draws are counted. One draw
        // more or less would shift the random results that come after it.
        XorShift64 before = world.rng;
        land_ball(world, ball.id, ground_ref(), 554.0f);
        EXPECT_EQ(world.particles.size(), static_cast<size_t>(c.splashes)) << c.speed;
        EXPECT_EQ(draws_between(before, world.rng), 5 * c.splashes) << c.speed;
        const Ball* landed = find_ball(world, last_id);
        EXPECT_FALSE(landed->face); // a new one-ball figure loses the face
        // Balls and figures pile up over the cases, so the newest figure is the last one, and its
        // number is the counter's present value.
        EXPECT_EQ(world.figures.back().number, world.figure_counter);
    }
}

TEST_F(SnowmanOperations, ReleaseDrawsTwicePerBallEvenForBallsThatAreGone)
{
    WindowPile pile;
    pile.rect = Rect { 100, 300, 300, 500 };
    pile.columns.assign(100, 5.0f);
    world.window_piles[7] = pile;
    // This reference is finished with before the next add_ball, which may move the balls.
    Ball& low = add_ball(150.0f, 280.0f, 12.0f);
    low.state = BallState::Resting;
    Ball& high = add_ball(150.0f, 260.0f, 9.0f);
    high.state = BallState::Resting;
    high.face = Face {};
    Figure figure;
    // 1 and 2 are the first ids the fixture gives out, while 99 names no ball. Three entries at
    // two draws each make the 6 draws expected below.
    figure.balls = { 1, 99, 2 };
    figure.support = FigureSupport::WindowPile;
    figure.key = 7;
    figure.x = 50.0f;
    figure.number = 5;
    world.figures.push_back(figure);
    // A second window's figure, the same apart from its key, number and empty ball list. It has to
    // survive, because the release goes by key.
    Figure elsewhere = figure;
    elsewhere.balls = {};
    elsewhere.key = 8;
    elsewhere.number = 6;
    world.figures.push_back(elsewhere);

    XorShift64 before = world.rng;
    release_snowmen_on(world, 7, 100.0f, -50.0f, 40.0f);
    EXPECT_EQ(draws_between(before, world.rng), 6);
    ASSERT_EQ(world.figures.size(), 1u);
    EXPECT_EQ(world.figures[0].number, 6);
    const Ball* top = find_ball(world, 2);
    EXPECT_EQ(top->state, BallState::Flying);
    EXPECT_NEAR(top->vx, 100.0f, 40.0f);
    // The level is the ball's place in the list, so the missing 99 still takes up level 1. The
    // slowest upward speed allowed is -50 - 160 = -210.
    EXPECT_LE(top->vy, -50.0f - 160.0f); // level 2 flies 160 px/s higher
    EXPECT_FLOAT_EQ(top->face->surprised_until, world.time + 1.6f);
    EXPECT_FLOAT_EQ(top->ignore_figures_until, world.time + 0.4f);
}

TEST_F(SnowmanOperations, KnockingApartOnlyBreaksACarriedFigureAtItsBottom)
{
    for (int i = 0; i < 3; ++i) {
        Ball& ball = add_ball(200.0f, 500.0f - 20.0f * static_cast<float>(i), 10.0f);
        ball.state = BallState::Resting;
    }
    // The flung balls take over 0.8 of the bottom ball's speed, so it needs one that is easy to
    // recognise.
    find_ball(world, 1)->vx = 300.0f;
    Figure figure;
    figure.balls = { 1, 2, 3 };
    figure.support = FigureSupport::GroundPile;
    figure.number = 1;
    world.figures.push_back(figure);

    XorShift64 before = world.rng;
    knock_apart_snowman(world, 1); // not carried
    world.figures[0].support = FigureSupport::Carried;
    knock_apart_snowman(world, 2); // not its bottom
    // Equal generators show that the two refused calls returned without a single draw.
    EXPECT_EQ(world.rng, before);
    EXPECT_EQ(world.figures.size(), 1u);

    knock_apart_snowman(world, 1);
    EXPECT_TRUE(world.figures.empty());
    // Two draws for each of the two flung balls and none for the bottom one.
    EXPECT_EQ(draws_between(before, world.rng), 4);
    EXPECT_EQ(find_ball(world, 1)->state, BallState::Resting); // left to the caller
    for (int32_t id : { 2, 3 }) {
        const Ball* ball = find_ball(world, id);
        EXPECT_EQ(ball->state, BallState::Flying);
        // 0.8 × 300 = 240, with a random part of up to 70 either way: 170 to 310 px/s.
        EXPECT_NEAR(ball->vx, 0.8f * 300.0f, 70.0f);
    }
}

TEST_F(SnowmanOperations, CarryingSplitsAFigureOrCarriesItWhole)
{
    for (int i = 0; i < 3; ++i) {
        Ball& ball = add_ball(200.0f, 500.0f - 20.0f * static_cast<float>(i), 10.0f);
        ball.state = BallState::Resting;
    }
    Figure figure;
    figure.balls = { 1, 2, 3 };
    figure.support = FigureSupport::GroundPile;
    figure.number = 1;
    figure.excitement = 0.7f;
    // Agrees with the figure numbered by hand, so the part that is split off gets number 2.
    world.figure_counter = 1;
    world.figures.push_back(figure);

    // Taking the middle ball lifts it and what stands on it; the bottom ball remains as the old
    // figure, still at index 0.
    carry_ball(world, 2);
    ASSERT_EQ(world.figures.size(), 2u);
    EXPECT_EQ(world.figures[0].balls, (std::vector<int32_t> { 1 }));
    EXPECT_EQ(world.figures[1].balls, (std::vector<int32_t> { 2, 3 }));
    EXPECT_EQ(world.figures[1].support, FigureSupport::Carried);
    EXPECT_EQ(world.figures[1].number, 2);
    EXPECT_FLOAT_EQ(world.figures[1].excitement, 0.7f);
    EXPECT_EQ(find_ball(world, 2)->state, BallState::Held);

    // Taking a figure's bottom ball leaves nothing behind, so the figure itself becomes the
    // carried one and no new one is made.
    carry_ball(world, 1);
    EXPECT_EQ(world.figures[0].support, FigureSupport::Carried);
    EXPECT_EQ(world.figures[0].home_support, -1);
}

TEST_F(SnowmanOperations, AFigureOnAnOddWidthPileEndReadsNoColumnPastTheEnd)
{
    WindowPile pile;
    pile.rect = Rect { 100, 300, 201, 500 }; // 101 px wide: 50 columns
    pile.columns.assign(50, 4.0f);
    world.window_piles[9] = pile;
    Ball& ball = add_ball(0.0f, 0.0f, 10.0f);
    ball.state = BallState::Resting;
    Figure figure;
    figure.balls = { ball.id };
    figure.support = FigureSupport::WindowPile;
    figure.key = 9;
    figure.x = 100.0f; // the last pixel: column 50, one past the end
    figure.number = 1;
    world.figures.push_back(figure);
    keep_snowmen_on_surfaces(world);
    ASSERT_EQ(world.figures.size(), 1u);
    // A column of 4 px would have given 296; 300 is the bare top edge of the window.
    EXPECT_FLOAT_EQ(world.figures[0].surface_y, 300.0f); // past the end counts as empty
    // The figure's x counts from the window's left edge: 100 + 100 = 200.
    EXPECT_FLOAT_EQ(world.figures[0].abs_x, 200.0f);
    EXPECT_EQ(world.figures[0].placed, 0); // no surface reference covers it this frame

    // A hop onto a pile that shrank aims past its end too.
    world.figures[0].mode = FigureMode::Hopping;
    world.figures[0].hop_support = FigureSupport::WindowPile;
    world.figures[0].hop_key = 9;
    // At two pixels a column this is column 75 of a pile that has 50.
    world.figures[0].hop_x = 150.0f;
    world.figures[0].mode_time = 0.4f;
    keep_snowmen_on_surfaces(world);
    EXPECT_FLOAT_EQ(world.figures[0].surface_y, 300.0f);
}

TEST_F(SnowmanOperations, WithoutGroundAreasAHopToPileZeroAndAGroundFigureDoNotCrash)
{
    // With both lists empty even index 0 is out of range, for the hop's target as well as for a
    // figure standing on the ground.
    world.ground_piles.clear();
    world.ground_areas.clear();
    Ball& ball = add_ball(0.0f, 0.0f, 10.0f);
    ball.state = BallState::Resting;
    ball.face = Face {};
    Figure hopping;
    hopping.balls = { ball.id };
    hopping.mode = FigureMode::Hopping;
    hopping.hop_support = FigureSupport::GroundPile;
    hopping.hop_key = 0;
    hopping.hop_from_x = 50.0f;
    hopping.hop_from_y = 400.0f;
    hopping.mode_time = 0.4f;
    hopping.number = 1;
    world.figures.push_back(hopping);
    keep_snowmen_on_surfaces(world);
    ASSERT_EQ(world.figures.size(), 1u);
    EXPECT_FLOAT_EQ(world.figures[0].abs_x, 50.0f); // stays at its start point
    world.snowmen_hidden = true;
    // Set by hand, because animate_snowmen is called here without a step around it.
    world.frame_dt = 0.1f;
    animate_snowmen(world); // no ground to walk on: the shy walk leaves it be
    keep_snowmen_on_surfaces(world);
    ASSERT_EQ(world.figures.size(), 1u);
    EXPECT_FLOAT_EQ(world.figures[0].abs_x, 50.0f);

    // A figure bound to ground pile 0 that is gone falls off.
    world.figures[0].mode = FigureMode::Standing;
    world.figures[0].support = FigureSupport::GroundPile;
    keep_snowmen_on_surfaces(world);
    EXPECT_TRUE(world.figures.empty());
    EXPECT_EQ(find_ball(world, 1)->state, BallState::Flying);
}

TEST_F(SnowmanOperations, AWindowThatNoLongerReachesUnderASnowmanDropsIt)
{
    WindowPile pile;
    pile.rect = Rect { 100, 300, 200, 500 };
    pile.columns.assign(50, 4.0f);
    world.window_piles[9] = pile;
    Ball& ball = add_ball(0.0f, 0.0f, 10.0f, 40.0f, 0.0f);
    ball.state = BallState::Resting;
    Figure figure;
    figure.balls = { ball.id };
    figure.support = FigureSupport::WindowPile;
    figure.key = 9;
    figure.x = 120.0f; // beyond the 100 px wide pile
    figure.number = 1;
    world.figures.push_back(figure);
    keep_snowmen_on_surfaces(world);
    EXPECT_TRUE(world.figures.empty());
    EXPECT_EQ(find_ball(world, 1)->state, BallState::Flying);
    // The ball is let go, not thrown: it keeps its 40 px/s, whereas release_snowmen_on gives the
    // balls new speeds.
    EXPECT_FLOAT_EQ(find_ball(world, 1)->vx, 40.0f);
}

TEST(FaceRoll, FestiveFacesWearCheeksSmileAndScarfAndPendingChoicesAreUsedOnce)
{
    SnowWorld world = make_world(1.0f, 9);
    world.pending_face_style = 1;
    // The eyes come first and the hat second, as the checks on the rolled face show.
    world.pending_face = { 2, 6 };
    Face face = roll_face(world);
    EXPECT_EQ(face.festive, 1);
    EXPECT_EQ(face.cheeks, 1);
    EXPECT_EQ(face.mouth, 2);
    EXPECT_EQ(face.scarf, 1u);
    EXPECT_EQ(face.eyes, 2);
    EXPECT_EQ(face.hat, 6);
    // 2 and 255 stand for no choice waiting. The 2000 rolls below rely on this, since a style
    // still pending would distort their count.
    EXPECT_EQ(world.pending_face_style, 2);
    EXPECT_EQ(world.pending_face[0], 255);

    int festive = 0;
    for (int i = 0; i < 2000; ++i) {
        Face rolled = roll_face(world);
        festive += rolled.festive;
        EXPECT_LE(rolled.hat, 7);
        EXPECT_LE(rolled.eyes, 2);
        EXPECT_LE(rolled.chest, 3);
        EXPECT_LE(std::abs(rolled.tilt), 0.14f);
        EXPECT_TRUE(rolled.nose_length == 0.0f || (rolled.nose_length >= 0.45f && rolled.nose_length <= 2.4f));
        EXPECT_NE(rolled.trim_colour, rolled.hat_colour);
        // A festive face has a bow unless its hat is 4 or 5; a plain face has none whatever its
        // hat.
        if (rolled.festive)
            EXPECT_EQ(rolled.bow, rolled.hat != 4 && rolled.hat != 5 ? 1 : 0);
        else
            EXPECT_EQ(rolled.bow, 0);
    }
    // For an even chance the standard deviation is √(2000 × 0.25), about 22, so 120 is more than
    // five of them. The fixed seed makes the result repeatable as well.
    EXPECT_NEAR(festive, 1000, 120);
}

}
}
