// The frame's click phase with the snowmen's and trees' hooks installed:
// Shift-presses on snow gather snowballs, presses on balls pick them up,
// releases throw them.

#include "decor/tests/snowmen_fixture.h"
#include "frame/click_input.h"
#include "frame/click_phase.h"

namespace tovrin {
namespace {

class ClickPhase : public SnowmenWorld {
protected:
    ClickPhase()
    {
        reset_click_input();
        step(); // builds this frame's surface references
    }
    ~ClickPhase() override { reset_click_input(); }

    void queue(float x, bool down, float y)
    {
        std::lock_guard guard(CLICK_QUEUE.lock);
        CLICK_QUEUE.events.push_back(ClickEvent { x, static_cast<uint8_t>(down ? 1 : 0), y });
    }
};

TEST_F(ClickPhase, AShiftPressOnSnowGathersABallAndHoldsIt)
{
    std::vector<float> before = world.ground_piles[0].columns;
    XorShift64 rng = world.rng;
    queue(400.0f, true, GROUND_Y - GROUND_SNOW);
    apply_queued_clicks(world);
    ASSERT_EQ(world.balls.size(), 1u);
    const Ball& ball = world.balls[0];
    ASSERT_TRUE(world.ball_drag);
    EXPECT_EQ(world.ball_drag->ball_id, ball.id);
    EXPECT_EQ(ball.id, 1);
    EXPECT_EQ(ball.state, BallState::Held);
    // Columns within 5.5 px give 0.75 of their height, less towards the rim.
    float volume = 0.0f;
    for (int d = -6; d <= 6; ++d) {
        float ratio = static_cast<float>(d) / 5.5f;
        volume += GROUND_SNOW * 0.75f * std::max(1.0f - ratio * ratio, 0.0f);
    }
    EXPECT_NEAR(ball.volume, volume, 1e-3f);
    EXPECT_NEAR(ball.radius, std::sqrt(2.0f * volume / std::numbers::pi_v<float>), 1e-4f);
    float top = GROUND_Y - world.ground_piles[0].columns[200];
    EXPECT_LT(world.ground_piles[0].columns[200], before[200]);
    EXPECT_NEAR(ball.y, top - ball.radius + 0.12f * ball.radius, 1e-3f);
    EXPECT_FLOAT_EQ(ball.x, 400.0f);
    // Two draws for the seed, then five splashes of three draws (and two
    // inside each spawn).
    EXPECT_EQ(draws_between(rng, world.rng), 2 + 5 * 5);

    // The release throws it: it flies and, gently let go, falls.
    queue(400.0f, false, GROUND_Y - 40.0f);
    apply_queued_clicks(world);
    EXPECT_FALSE(world.ball_drag);
    EXPECT_EQ(world.balls[0].state, BallState::Flying);
}

TEST_F(ClickPhase, TooLittleSnowLeavesThePileUntouched)
{
    for (float& column : world.ground_piles[0].columns)
        column = 0.4f; // gathers less than half a 3.5 px disc
    std::vector<float> before = world.ground_piles[0].columns;
    apply_press(world, 400.0f, GROUND_Y - 0.4f);
    EXPECT_TRUE(world.balls.empty());
    EXPECT_EQ(world.ground_piles[0].columns, before);
    EXPECT_FALSE(world.ball_drag);
}

TEST_F(ClickPhase, WithFortyBallsNoNewBallButAPressOnABallStillPicksItUp)
{
    for (int i = 0; i < 40; ++i) {
        Ball& ball = add_ball(20.0f + 15.0f * static_cast<float>(i), 100.0f, 5.0f);
        ball.state = BallState::Resting;
    }
    apply_press(world, 700.0f, GROUND_Y - GROUND_SNOW);
    EXPECT_EQ(world.balls.size(), 40u);
    EXPECT_FALSE(world.ball_drag);

    // 3.9 px from the edge of ball 3 picks it up, holding the offset.
    apply_press(world, 50.0f, 100.0f + 5.0f + 3.9f);
    ASSERT_TRUE(world.ball_drag);
    EXPECT_EQ(world.ball_drag->ball_id, 3);
    EXPECT_FLOAT_EQ(world.ball_drag->grab_offset.y, -8.9f);
    EXPECT_EQ(find_ball(world, 3)->state, BallState::Held);
}

TEST_F(ClickPhase, APressWhileABallIsHeldIsIgnored)
{
    apply_press(world, 400.0f, GROUND_Y - GROUND_SNOW);
    ASSERT_TRUE(world.ball_drag);
    apply_press(world, 200.0f, GROUND_Y - GROUND_SNOW);
    EXPECT_EQ(world.balls.size(), 1u);
}

TEST_F(ClickPhase, APressBesideBallsAndSnowMakesNothing)
{
    apply_press(world, 400.0f, 100.0f);
    EXPECT_TRUE(world.balls.empty());
    EXPECT_FALSE(world.ball_drag);
}

}
}
