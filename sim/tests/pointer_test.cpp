// The pointer in the snow: its smoothed velocity and the wakes it lays.

#include "sim/pointer.h"
#include "sim/tests/piles_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovrin {
namespace {

using test::FRAME_S;

// Sets frame_dt by hand because these tests call track_pointer directly, while elsewhere
// step_world sets it from the input's time step.
SnowWorld pointer_world(float scale = 1.0f)
{
    SnowWorld world = test::test_world(scale);
    world.frame_dt = FRAME_S;
    return world;
}

// Moves the pointer along x at `points_per_s` for `frames` frames from x0.
void sweep(SnowWorld& world, float x0, float y, float points_per_s, int frames)
{
    float s = world.scale;
    // The loop runs frames + 1 times: the first call just places the pointer, and the following
    // ones make the moves. The speed is multiplied by the scale, but x0 and y are passed on as
    // plain pixels, so 1000 points per second at scale 2 is 2000 px per second.
    for (int frame = 0; frame <= frames; ++frame)
        track_pointer(world, Vec2 { x0 + points_per_s * s * FRAME_S * static_cast<float>(frame), y });
}

std::vector<Wake> active_wakes(const SnowWorld& world)
{
    // Returns copies in slot order. Once the ring has wrapped, that is not the order in which the
    // wakes were laid, so callers that need path order sort by x.
    std::vector<Wake> wakes;
    for (const auto& wake : world.wakes) {
        if (wake.active)
            wakes.push_back(wake);
    }
    return wakes;
}

TEST(Pointer, VelocityIsSmoothedHalfwayEachStepAndResetWithoutAPointer)
{
    SnowWorld world = pointer_world();
    track_pointer(world, Vec2 { 100.0f, 100.0f });
    // The first position has no predecessor to measure against, so the velocity stays zero instead
    // of jumping.
    EXPECT_EQ(world.pointer_velocity, (Vec2 { 0.0f, 0.0f }));
    track_pointer(world, Vec2 { 110.0f, 95.0f });
    EXPECT_FLOAT_EQ(world.pointer_velocity.x, 0.5f * 10.0f / FRAME_S);
    EXPECT_FLOAT_EQ(world.pointer_velocity.y, 0.5f * -5.0f / FRAME_S);
    // previous_pointer is the position before the latest one, not the latest itself.
    EXPECT_EQ(world.previous_pointer, (Vec2 { 100.0f, 100.0f }));
    track_pointer(world, Vec2 { 120.0f, 95.0f });
    // The new velocity is the mean of the old one and the raw one: the old 5 / FRAME_S and the raw
    // 10 / FRAME_S give 7.5 / FRAME_S.
    EXPECT_FLOAT_EQ(world.pointer_velocity.x, 0.75f * 10.0f / FRAME_S);
    track_pointer(world, std::nullopt);
    EXPECT_EQ(world.pointer_velocity, (Vec2 { 0.0f, 0.0f }));
    EXPECT_FALSE(world.pointer.has_value());
    // A pointer off the number line counts as none.
    track_pointer(world, Vec2 { std::nanf(""), 3.0f });
    EXPECT_FALSE(world.pointer.has_value());
    // Garbage left in the world's own pointer state is not carried on.
    world.pointer = Vec2 { std::nanf(""), 3.0f };
    // With a NaN pointer stored there is no usable predecessor, so the next position counts as a
    // first one and the velocity restarts at zero.
    world.pointer_velocity = { std::nanf(""), INFINITY };
    track_pointer(world, Vec2 { 5.0f, 5.0f });
    EXPECT_EQ(world.pointer_velocity, (Vec2 { 0.0f, 0.0f }));
    // Here the stored position (5, 5) is usable and the velocity alone is NaN. It counts as zero,
    // so one pixel of movement gives half of 1 / FRAME_S.
    world.pointer_velocity = { std::nanf(""), 0.0f };
    track_pointer(world, Vec2 { 6.0f, 5.0f });
    EXPECT_FLOAT_EQ(world.pointer_velocity.x, 0.5f / FRAME_S);
}

TEST(Pointer, WakesAreLaidAtTheSpacingOfTheSmoothedSpeed)
{
    struct Case {
        float points_per_s;
        float scale;
        float spacing_points;
    };
    // The expected spacings fit 0.06 s of travel held between 38 and 144 points: 1000 gives 60 and
    // 2000 gives 120, while 500 would give 30 and 5000 would give 300.
    const Case cases[] = { { 1000.0f, 1.0f, 60.0f }, { 1000.0f, 2.0f, 60.0f }, { 500.0f, 1.0f, 38.0f },
        { 2000.0f, 1.0f, 120.0f }, { 5000.0f, 1.0f, 144.0f } };
    for (const auto& c : cases) {
        SnowWorld world = pointer_world(c.scale);
        float s = c.scale;
        // Where each wake was laid (they drift afterwards), once the smoothing has settled.
        std::vector<float> laid;
        for (int frame = 0; frame <= 60; ++frame) {
            track_pointer(world, Vec2 { c.points_per_s * s * FRAME_S * static_cast<float>(frame), 500.0f });
            for (const auto& wake : world.wakes) {
                // Age zero marks a wake laid in this very call, so each is recorded once, before
                // it ages. The smoothing error halves per frame and is negligible after 30 frames.
                if (wake.active && wake.age == 0.0f && frame > 30)
                    laid.push_back(wake.pos.x);
            }
        }
        std::sort(laid.begin(), laid.end());
        ASSERT_GE(laid.size(), 3u) << c.points_per_s;
        // The tolerance is far smaller than the distance moved in a frame, so wakes must be placed
        // at their exact distance along the path, not at the sampled pointer position.
        for (size_t i = 1; i < laid.size(); ++i)
            EXPECT_NEAR((laid[i] - laid[i - 1]) / s, c.spacing_points, 0.05f) << c.points_per_s;
    }
}

TEST(Pointer, WakesAlternateSidesOfThePathWithStrengthFromTheSpeed)
{
    SnowWorld world = pointer_world(2.0f);
    sweep(world, 0.0f, 500.0f, 1000.0f, 30);
    std::vector<Wake> wakes = active_wakes(world);
    ASSERT_GE(wakes.size(), 2u);
    std::sort(wakes.begin(), wakes.end(), [](const Wake& a, const Wake& b) { return a.pos.x < b.pos.x; });
    for (size_t i = 0; i < wakes.size(); ++i) {
        const Wake& wake = wakes[i];
        float side = wake.initial_strength > 0.0f ? 1.0f : -1.0f;
        // Moving right (ux = 1), the wake lies side × 31.5 s points along +y.
        EXPECT_NEAR(wake.pos.y - 500.0f, side * 31.5f * 2.0f, 1e-3f);
        // The cap hides the smoothing: 0.35 × speed passes 300 from about 857 points per second,
        // and the smoothed speed is already 875 on its third step.
        EXPECT_NEAR(std::abs(wake.initial_strength), 300.0f * 2.0f, 1e-2f); // min(0.35 × 1000, 300) × s
        if (i > 0) {
            EXPECT_NE(wake.initial_strength > 0.0f, wakes[i - 1].initial_strength > 0.0f);
        }
    }
}

TEST(Pointer, NoWakesBelow140PointsPerSecondOrForAJumpBetweenScreens)
{
    SnowWorld slow = pointer_world();
    // The smoothed speed approaches 139 from below, so it never reaches the threshold however long
    // the sweep lasts.
    sweep(slow, 0.0f, 500.0f, 139.0f, 120);
    EXPECT_TRUE(active_wakes(slow).empty());

    // Speeding up: the path starts to count once the smoothed speed reaches 140.
    SnowWorld speeding = pointer_world();
    float x = 0.0f;
    track_pointer(speeding, Vec2 { x, 500.0f });
    bool counting = false;
    for (int frame = 0; frame < 120; ++frame) {
        x += 150.0f * FRAME_S;
        track_pointer(speeding, Vec2 { x, 500.0f });
        // At 150 points per second the smoothed speed runs 75, 112.5, 131.25, 140.6, so the path
        // starts to count on the fourth move.
        if (speeding.pointer_velocity.x < 140.0f) {
            EXPECT_EQ(speeding.wake_distance, 0.0f) << frame;
            EXPECT_TRUE(active_wakes(speeding).empty()) << frame;
        } else if (!counting) {
            counting = true;
            // Just this frame's travel is counted; the distance covered while still too slow is
            // not added afterwards.
            EXPECT_NEAR(speeding.wake_distance, 150.0f * FRAME_S, 1e-4f) << frame;
        }
    }
    EXPECT_TRUE(counting);
    EXPECT_FALSE(active_wakes(speeding).empty());

    SnowWorld jumping = pointer_world();
    sweep(jumping, 0.0f, 500.0f, 1000.0f, 10);
    size_t before = active_wakes(jumping).size();
    uint64_t next = jumping.next_wake;
    // At the widest spacing above, 144 points, a path of 601 would hold four wakes, so an
    // unchanged next_wake shows that the jump is not treated as a path.
    track_pointer(jumping, Vec2 { jumping.pointer->x + 601.0f, 500.0f });
    EXPECT_EQ(jumping.next_wake, next);
    EXPECT_EQ(jumping.wake_distance, 0.0f);
    // Fewer is allowed because existing wakes go on ageing during the jump.
    EXPECT_LE(active_wakes(jumping).size(), before);
}

TEST(Pointer, TheRingOverwritesTheOldestAndAWakeLastsOneSecond)
{
    SnowWorld world = pointer_world();
    size_t laid = 0;
    for (int frame = 0; frame <= 70; ++frame) {
        track_pointer(world, Vec2 { 2400.0f * FRAME_S * static_cast<float>(frame), 500.0f });
        for (const auto& wake : world.wakes)
            laid += wake.active && wake.age == 0.0f ? 1 : 0;
    }
    ASSERT_GT(laid, 16u);
    // next_wake is kept as a slot index from 0 to 15, so 19 wakes would leave it at 3. Adding 15
    // before the modulo below steps back one slot without going under zero.
    EXPECT_EQ(world.next_wake, laid % 16);
    // The slot before the next one holds the newest wake: furthest along the path.
    const Wake& newest = world.wakes[(world.next_wake + 15) % 16];
    for (const auto& wake : world.wakes)
        EXPECT_LE(wake.pos.x, newest.pos.x + 1e-3f);

    // One wake, then a still pointer: it fades and is gone after a second.
    SnowWorld one = pointer_world();
    for (int frame = 0; frame < 20 && active_wakes(one).empty(); ++frame)
        track_pointer(one, Vec2 { 1000.0f * FRAME_S * static_cast<float>(frame), 500.0f });
    ASSERT_EQ(active_wakes(one).size(), 1u);
    const Wake* wake = nullptr;
    for (const auto& candidate : one.wakes)
        wake = candidate.active ? &candidate : wake;
    float strength = std::abs(wake->initial_strength);
    // Repeating the same position adds no path length, so no second wake is laid while this one is
    // watched.
    Vec2 still = *one.pointer;
    for (int frame = 0; frame < 59; ++frame)
        track_pointer(one, still);
    EXPECT_TRUE(wake->active);
    // Strength decays as exp(-age / 0.3). At one second about 3.6 % is left, so the wake ends by
    // its age and not by reaching zero.
    EXPECT_NEAR(std::abs(wake->strength), strength * std::exp(-59.0f * FRAME_S / 0.3f), 1e-3f);
    // Two more frames rather than one, so that rounding in the summed age cannot decide the
    // result.
    for (int frame = 0; frame < 2; ++frame)
        track_pointer(one, still);
    EXPECT_FALSE(wake->active);
}

TEST(Pointer, NoWakesWhileHoldingABallDraggingATreeOrOverABlockedRectangle)
{
    struct Case {
        const char* name;
        void (*prepare)(SnowWorld&);
    };
    const Case cases[] = {
        { "ball held", [](SnowWorld& world) { world.ball_drag = BallDrag {}; } },
        { "tree dragged", [](SnowWorld& world) { world.tree_drag.start = TreeSettings {}; } },
        { "blocked", [](SnowWorld& world) { world.blocked_rects = { Rect { -100, 400, 5000, 600 } }; } },
    };
    for (const auto& c : cases) {
        SnowWorld world = pointer_world();
        c.prepare(world);
        sweep(world, 0.0f, 500.0f, 1000.0f, 60);
        EXPECT_TRUE(active_wakes(world).empty()) << c.name;
        // The distance must stay at zero as well, or a wake could appear at once when the drag
        // ends or the pointer leaves the rectangle.
        EXPECT_EQ(world.wake_distance, 0.0f) << c.name;
    }
    // The blocked rectangle is half-open: a pointer on its bottom edge lays wakes.
    SnowWorld edge = pointer_world();
    edge.blocked_rects = { Rect { -100, 400, 5000, 500 } };
    sweep(edge, 0.0f, 500.0f, 1000.0f, 60);
    EXPECT_FALSE(active_wakes(edge).empty());
}

}
}
