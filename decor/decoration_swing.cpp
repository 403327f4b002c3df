// The pendulum of one hanging decoration.

#include "decor/decoration_swing.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Advances one decoration by a time step: a pointer sweeping close by adds a push, then a damped
// spring updates the velocity and angle held by the caller.
constexpr float PUSH_RADIUS = 40.0f; // × scale
constexpr float MIN_PUSH_SPEED = 20.0f; // × scale, px/s
constexpr float MAX_SWING_RAD = 0.314f;

}

void swing_decoration(const SwingContext& context, float& angle, float& velocity, uint64_t tier, float x, float y)
{
    float s = context.scale;
    float dt = context.dt;
    if (context.pointer) {
        float sway = tier < TREE_SWAY_TIERS ? context.tier_sway[tier] : 0.0f;
        float distance = std::hypot(context.pointer->x - (x + sway), context.pointer->y - y) / (PUSH_RADIUS * s);
        float pv = context.pointer_velocity_x;
        if (distance < 1.0f && std::abs(pv) >= MIN_PUSH_SPEED * s) {
            float push = (1.0f - distance) * std::clamp(0.075f * pv / s, -60.0f, 60.0f);
            velocity -= push * dt;
        }
    }
    // The angle below uses the velocity just updated; stepping it with the old one would feed
    // energy into the swing.
    velocity += dt * (-4.0f * velocity - 60.0f * angle);
    angle += dt * velocity;
    if (std::abs(angle) > MAX_SWING_RAD) {
        angle = std::copysign(MAX_SWING_RAD, angle);
        velocity = 0.0f;
    }
    // Both must be small, since a decoration in full swing also passes through angle zero.
    if (std::abs(angle) < 0.001f && std::abs(velocity) < 0.01f) {
        angle = 0.0f;
        velocity = 0.0f;
    }
}

}
