// Pointer tracking and wakes. A wake is laid every `spacing` points of fast
// pointer travel, on alternating sides of the path, and fades within a second.

#include "sim/pointer.h"

#include "sim/pile_geometry.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Smooths the pointer's velocity, ages the wakes and lays new ones along the segment travelled
// since the previous frame. track_pointer stores the position and velocity in the world first,
// because may_lay_wakes and lay_wakes read them from there. Travel since the last wake carries
// over between frames in wake_distance and is cleared whenever laying is refused. Ageing runs
// before laying, so a new wake keeps age 0 until the next frame.
constexpr float WAKE_LIFETIME_S = 1.0f;
constexpr float WAKE_SLOWDOWN_PER_S = 2.5f;
constexpr float WAKE_FADE_S = 0.3f;
// A longer step is a jump between screens, not a sweep.
constexpr float MAX_WAKE_STEP_POINTS = 600.0f;
constexpr float MIN_WAKE_STEP_POINTS = 0.01f;
constexpr float MAX_WAKE_SPEED_POINTS_PER_S = 2400.0f;
constexpr float MIN_WAKE_SPEED_POINTS_PER_S = 140.0f;
constexpr float MIN_WAKE_SPACING_POINTS = 38.0f;
constexpr float WAKE_SIDE_OFFSET_POINTS = 31.5f;

bool is_finite(Vec2 point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

void age_wakes(SnowWorld& world, float dt)
{
    // An exponential factor slows a wake equally per second at any frame length; dt 0.1 gives
    // exp(-0.25), about 0.78.
    float slowdown = std::exp(-WAKE_SLOWDOWN_PER_S * dt);
    for (auto& wake : world.wakes) {
        if (!wake.active)
            continue;
        wake.age += dt;
        if (wake.age > WAKE_LIFETIME_S) {
            wake.active = false;
            continue;
        }
        wake.pos.x += wake.vel.x * dt;
        wake.pos.y += wake.vel.y * dt;
        wake.vel.x *= slowdown;
        wake.vel.y *= slowdown;
        // Computed from the initial strength, so the sign that marks the side survives; at age 0.3
        // about 37% is left.
        wake.strength = std::exp(wake.age / -WAKE_FADE_S) * wake.initial_strength;
    }
}

bool may_lay_wakes(const SnowWorld& world)
{
    if (!world.pointer || !world.previous_pointer)
        return false;
    if (world.ball_drag || world.tree_drag.active())
        return false;
    return !any_contains_point(world.blocked_rects, world.pointer->x, world.pointer->y);
}

void lay_wakes(SnowWorld& world)
{
    float s = world.scale;
    Vec2 from = *world.previous_pointer;
    Vec2 to = *world.pointer;
    Vec2 delta { to.x - from.x, to.y - from.y };
    float path_px = std::sqrt(delta.x * delta.x + delta.y * delta.y);
    float d = path_px / s;
    if (d > MAX_WAKE_STEP_POINTS || d <= MIN_WAKE_STEP_POINTS) {
        world.wake_distance = 0.0f;
        return;
    }
    Vec2 pv = world.pointer_velocity;
    float speed = std::min(std::sqrt(pv.x * pv.x + pv.y * pv.y) / s, MAX_WAKE_SPEED_POINTS_PER_S);
    // Written as a negated test so that a NaN speed is turned away too.
    if (!(speed >= MIN_WAKE_SPEED_POINTS_PER_S)) {
        world.wake_distance = 0.0f;
        return;
    }

    float spacing = std::max(0.06f * speed, MIN_WAKE_SPACING_POINTS);
    Vec2 unit { delta.x / path_px, delta.y / path_px };
    // f is the distance along this step to the next wake. At speed 1000 the spacing is 60; with 50
    // carried over and d = 130, wakes land at 10, 70 and 130.
    float f = spacing - world.wake_distance;
    while (d >= f) {
        float side = world.wake_side;
        world.wake_side = -side;
        Wake wake;
        wake.pos = { from.x + f / d * delta.x + side * WAKE_SIDE_OFFSET_POINTS * s * -unit.y,
            from.y + f / d * delta.y + side * WAKE_SIDE_OFFSET_POINTS * s * unit.x };
        wake.vel = { 0.12f * speed * s * unit.x, 0.12f * speed * s * unit.y };
        wake.strength = std::min(0.35f * speed, 300.0f) * s * side;
        wake.initial_strength = wake.strength;
        wake.age = 0.0f;
        wake.active = true;
        world.wakes[world.next_wake % world.wakes.size()] = wake;
        world.next_wake = (world.next_wake + 1) % world.wakes.size();
        f += spacing;
    }
    // After the loop f lies one spacing past the last wake, so this is the travel since then.
    // Without a new wake it is the old distance plus d.
    world.wake_distance = d + spacing - f;
}

}

void track_pointer(SnowWorld& world, std::optional<Vec2> pointer)
{
    float dt = world.frame_dt;
    if (pointer && !is_finite(*pointer))
        pointer.reset();

    world.previous_pointer = world.pointer;
    if (world.previous_pointer && !is_finite(*world.previous_pointer))
        world.previous_pointer.reset();
    // Smoothing carries the old velocity forward, so a NaN or infinity left here would stay in it.
    if (!is_finite(world.pointer_velocity))
        world.pointer_velocity = {};
    if (pointer && world.previous_pointer) {
        Vec2 previous = *world.previous_pointer;
        // Closes half the gap to the measured velocity: from rest, a steady 1000 px/s reads 500,
        // then 750.
        world.pointer_velocity.x += 0.5f * ((pointer->x - previous.x) / dt - world.pointer_velocity.x);
        world.pointer_velocity.y += 0.5f * ((pointer->y - previous.y) / dt - world.pointer_velocity.y);
    } else {
        world.pointer_velocity = {};
    }
    world.pointer = pointer;

    age_wakes(world, dt);

    if (!may_lay_wakes(world)) {
        world.wake_distance = 0.0f;
        return;
    }
    lay_wakes(world);
}

}
