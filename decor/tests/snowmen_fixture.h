#pragma once
// A world with one 800 × 600 screen whose ground line lies at y 560, a thin
// layer of snow on the ground and the snowmen's hooks installed; balls are
// dropped or thrown into it and the world is stepped frame by frame.

#include "decor/snowman_drawing.h"
#include "render/scene_hooks.h"
#include "sim/decor_hooks.h"
#include "sim/step.h"
#include "sim/snowman_lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tovrin {

inline constexpr float GROUND_Y = 560.0f;
inline constexpr float GROUND_SNOW = 6.0f;

// How many draws the generator took to get from `before` to `after`; −1 when
// more than `limit`.
inline int draws_between(XorShift64 before, const XorShift64& after, int limit = 100000)
{
    for (int n = 0; n <= limit; ++n) {
        if (before == after)
            return n;
        before.next_u64();
    }
    return -1;
}

class SnowmenWorld : public ::testing::Test {
protected:
    SnowmenWorld()
    {
        reset_decor_hooks_for_test();
        reset_scene_hooks_for_test();
        install_snowman_hooks();
        world = make_world(1.0f, 4242);
        GroundArea ground;
        ground.rect = Rect { 0, 0, 800, 600 };
        ground.usable_r = 800;
        ground.ground_y = static_cast<int32_t>(GROUND_Y);
        input.ground_areas = { ground };
        input.dt = 1.0f / 60.0f;
        set_ground_surfaces(world, input.ground_areas);
        for (float& column : world.ground_piles[0].columns)
            column = GROUND_SNOW;
    }
    ~SnowmenWorld() override
    {
        reset_decor_hooks_for_test();
        reset_scene_hooks_for_test();
    }

    // A flying ball of radius r at (x, y) holding the snow of a disc of that radius.
    Ball& add_ball(float x, float y, float r, float vx = 0.0f, float vy = 0.0f)
    {
        Ball ball;
        ball.id = ++last_id;
        ball.seed = 0x1234567ull * static_cast<uint64_t>(last_id);
        ball.x = x;
        ball.y = y;
        ball.vx = vx;
        ball.vy = vy;
        ball.radius = r;
        ball.volume = std::numbers::pi_v<float> * r * r * 0.5f;
        ball.state = BallState::Flying;
        world.balls.push_back(ball);
        return world.balls.back();
    }

    void step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
            step_world(world, input);
    }

    // Steps until the ball rests (or `frames` run out); false when it never did.
    bool step_until_resting(int32_t id, int frames = 240)
    {
        for (int i = 0; i < frames; ++i) {
            step();
            const Ball* ball = find_ball(world, id);
            if (ball && ball->state == BallState::Resting)
                return true;
        }
        return false;
    }

    // Drops a ball of radius r from just above the figure's top ball (or the snow).
    int32_t drop_on_top(float x, float r)
    {
        float y = GROUND_Y - GROUND_SNOW - r - 3.0f;
        for (const Figure& figure : world.figures) {
            if (const Ball* top = find_ball(world, figure.balls.back()))
                y = std::min(y, top->y - top->radius - r - 3.0f);
        }
        return add_ball(x, y, r).id;
    }

    SnowWorld world;
    FrameInput input;
    int32_t last_id { 0 };
};

}
