// Shy mode: the snowmen walk off their screen's ground and come back one
// after another, staggered, then walk home; on a window they walk to the
// pile's end and hop down, and hop back up on their return.

#include "decor/tests/snowmen_fixture.h"
#include "frame/shy_snowmen.h"

#include <map>

namespace tovrin {
namespace {

class ShyWalk : public SnowmenWorld {
protected:
    // A two-ball snowman with a face standing on the ground at x.
    int32_t stand_snowman(float x, FigureSupport support = FigureSupport::GroundPile, uint64_t key = 0)
    {
        Ball& bottom = add_ball(x, 0.0f, 16.0f);
        bottom.state = BallState::Resting;
        int32_t bottom_id = bottom.id;
        Ball& top = add_ball(x, 0.0f, 12.0f);
        top.state = BallState::Resting;
        top.face = Face {};
        top.face->next_blink = 1000.0f;
        Figure figure;
        figure.balls = { bottom_id, top.id };
        figure.support = support;
        figure.key = key;
        figure.x = x;
        figure.number = next_figure_number(world);
        figure.placed = 1;
        world.figures.push_back(figure);
        return figure.number;
    }

    Figure& figure(int32_t number) { return *find_figure_numbered(world, number); }

    // Steps one frame with the shy decision, as the frame function makes it.
    void shy_step(bool hide, bool share = false)
    {
        update_shy_snowmen(world, release_at, hide, share, Instant { 0 });
        step();
    }

    // Steps until the figure is in `mode`; the seconds it took, or −1.
    float seconds_until(int32_t number, FigureMode mode, bool hide, bool share = false, int frames = 2000)
    {
        for (int i = 0; i < frames; ++i) {
            if (figure(number).mode == mode)
                return static_cast<float>(i) * input.dt;
            shy_step(hide, share);
        }
        return -1.0f;
    }

    std::optional<Instant> release_at;
};

TEST_F(ShyWalk, SnowmenWalkOffTheNearerEdgeAndComeBackStaggeredThenHome)
{
    int32_t first = stand_snowman(150.0f);
    int32_t second = stand_snowman(250.0f);
    step();

    ASSERT_GE(seconds_until(first, FigureMode::Away, true), 0.0f);
    ASSERT_GE(seconds_until(second, FigureMode::Away, true), 0.0f);
    EXPECT_EQ(figure(first).walk_dir, -1);
    EXPECT_EQ(figure(second).walk_dir, -1);
    EXPECT_FLOAT_EQ(figure(first).home_abs_x, 150.0f);
    EXPECT_EQ(figure(first).placed, 0);
    EXPECT_LT(figure(first).x, -16.0f);

    // They come back one after another, 0.3 s apart.
    std::map<int32_t, float> arrived;
    float first_seen_at = 0.0f;
    for (int i = 0; i < 120 && arrived.size() < 2; ++i) {
        shy_step(false);
        for (int32_t number : { first, second }) {
            if (figure(number).mode == FigureMode::Arriving && !arrived.contains(number)) {
                arrived[number] = static_cast<float>(i) * input.dt;
                if (number == first)
                    first_seen_at = figure(number).x;
            }
        }
    }
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_NEAR(arrived[second] - arrived[first], 0.3f, 1.5f * input.dt);
    // It reappears beyond the left edge (the bottom ball's radius out) and
    // peeks in until its head is inside.
    EXPECT_NEAR(first_seen_at, -16.0f, 100.0f / 8.0f * input.dt + 0.01f);

    float peeking = seconds_until(first, FigureMode::Returning, false);
    ASSERT_GE(peeking, 1.5f);
    EXPECT_NEAR(figure(first).x, 12.0f, 0.01f); // the top ball's radius inside the edge

    ASSERT_GE(seconds_until(first, FigureMode::Standing, false), 0.0f);
    EXPECT_NEAR(figure(first).x, 150.0f, 0.01f);
    EXPECT_EQ(figure(first).home_support, -1);
    step();
    EXPECT_EQ(figure(first).placed, 1);
}

TEST_F(ShyWalk, SharingTheScreenMakesThemHurryAway)
{
    int32_t calm = stand_snowman(400.0f);
    step();
    float calm_seconds = seconds_until(calm, FigureMode::Away, true);
    world.figures.clear();
    world.snowmen_hidden = false;
    int32_t hurried = stand_snowman(400.0f);
    step();
    float hurried_seconds = seconds_until(hurried, FigureMode::Away, true, true);
    ASSERT_GT(calm_seconds, 0.0f);
    ASSERT_GT(hurried_seconds, 0.0f);
    EXPECT_NEAR(hurried_seconds, calm_seconds / 4.0f, 0.1f);
}

TEST_F(ShyWalk, ASnowmanOnAWindowHopsDownAndBackUpToItsPlace)
{
    WindowEntry window { 7, Rect { 300, 300, 500, 700 }, true };
    input.windows = { window };
    step();
    ASSERT_TRUE(world.window_piles.contains(7));
    for (float& column : world.window_piles[7].columns)
        column = 3.0f;
    int32_t number = stand_snowman(150.0f, FigureSupport::WindowPile, 7);
    step();
    ASSERT_EQ(figure(number).placed, 1);
    EXPECT_FLOAT_EQ(figure(number).abs_x, 450.0f);

    ASSERT_GE(seconds_until(number, FigureMode::Hopping, true), 0.0f);
    EXPECT_EQ(figure(number).walk_dir, 1); // nearer the right edge of the screen
    EXPECT_FLOAT_EQ(figure(number).x, 199.0f);
    EXPECT_EQ(figure(number).hop_support, FigureSupport::GroundPile);
    ASSERT_GE(seconds_until(number, FigureMode::Away, true), 0.0f);
    EXPECT_EQ(figure(number).support, FigureSupport::GroundPile);

    ASSERT_GE(seconds_until(number, FigureMode::Hopping, false), 0.0f);
    EXPECT_EQ(figure(number).hop_support, FigureSupport::WindowPile);
    EXPECT_FLOAT_EQ(figure(number).hop_x, 199.0f); // the pile's nearer end
    ASSERT_GE(seconds_until(number, FigureMode::Standing, false), 0.0f);
    EXPECT_EQ(figure(number).support, FigureSupport::WindowPile);
    EXPECT_NEAR(figure(number).x, 150.0f, 0.01f);
}

// A snowman whose window closed while it was away has no place to go back
// to: it stands where it came in, its home forgotten, rather than walking to
// where the window used to be.
TEST_F(ShyWalk, ASnowmanWhoseWindowClosedStaysWhereItCameBackIn)
{
    WindowEntry window { 7, Rect { 300, 300, 500, 700 }, true };
    input.windows = { window };
    step();
    for (float& column : world.window_piles[7].columns)
        column = 3.0f;
    int32_t number = stand_snowman(150.0f, FigureSupport::WindowPile, 7);
    step();
    ASSERT_GE(seconds_until(number, FigureMode::Away, true), 0.0f);
    EXPECT_FLOAT_EQ(figure(number).home_abs_x, 450.0f);

    input.windows.clear();
    step();
    ASSERT_FALSE(world.window_piles.contains(7));
    ASSERT_GE(seconds_until(number, FigureMode::Returning, false), 0.0f);
    EXPECT_NEAR(figure(number).x, 800.0f - 12.0f, 0.01f); // the top ball's radius inside the right edge
    // It only steps into the walking range (the largest radius inside the edge) and stands.
    shy_step(false);
    EXPECT_EQ(figure(number).mode, FigureMode::Standing);
    EXPECT_EQ(figure(number).home_support, -1);
    for (int i = 0; i < 120; ++i)
        shy_step(false);
    EXPECT_EQ(figure(number).support, FigureSupport::GroundPile);
    EXPECT_FLOAT_EQ(figure(number).x, 800.0f - 16.0f);
}

}
}
