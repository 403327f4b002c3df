// Flakes, clumps, splashes, dust, crumbs and chunks as prims, one depth
// layer at a time; fast flakes get a motion streak.

#include "render/flake_layers.h"

#include "render/scene_prims.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// The alpha of 1 is a placeholder that emit_flake replaces through with_alpha; the three colours
// below are drawn with the alpha given here.
constexpr Color FAR_FLAKE_COLOR { 1.0f, 205, 220, 245 };
constexpr Color CLUMP_SHADOW_COLOR { 0.22f, 90, 105, 130 };
constexpr Color CRUMB_COLOR { 0.85f, 175, 210, 250 };
constexpr Color CHUNK_COLOR { 0.7f, 200, 226, 252 };
// A streak covers the distance the flake moved in the last 35 ms.
constexpr float STREAK_SECONDS = 0.035f;

// Tests the particle's centre only, not its size. Left and top edges count as inside, right and
// bottom do not, so of two rectangles sharing the edge x = 100, a flake at exactly 100 is inside
// the right one.
bool under_a_window_top(const SnowWorld& world, const Particle& particle)
{
    for (const WindowTop& top : world.window_tops) {
        const Rect& rect = top.rect;
        if (static_cast<float>(rect.l) <= particle.pos.x && particle.pos.x < static_cast<float>(rect.r)
            && static_cast<float>(rect.t) <= particle.pos.y && particle.pos.y < static_cast<float>(rect.b))
            return true;
    }
    return false;
}

// Pushes the streak before the body, so the flake lies over the end of its own tail. Only the
// streak uses faded_alpha and the floored radius r; the sprites work from p.size and p.alpha. The
// scale s must be above zero, as it is a divisor.
void emit_flake(DrawList& list, const Particle& p, FlakeLayer layer, float s, float r, float faded_alpha)
{
    float x = p.pos.x;
    float y = p.pos.y;
    float size = p.size;
    float w = p.alpha;
    float speed = std::sqrt(p.vel.x * p.vel.x + p.vel.y * p.vel.y);
    // Streak strength rises linearly with speed: at s = 1 it is 0 up to 120, 0.5 at 220 and 1 from
    // 320 on.
    float f = std::clamp((speed - 120.0f * s) / (200.0f * s), 0.0f, 1.0f);
    if (f > 0.0f) {
        float width = r * (layer == FlakeLayer::Near ? 1.6f : 1.1f);
        push_capsule_if_visible(list, x - STREAK_SECONDS * p.vel.x, y - STREAK_SECONDS * p.vel.y, x, y, width,
            with_alpha(WHITE, 0.4f * faded_alpha * f));
    }
    switch (layer) {
    case FlakeLayer::Far:
        // The radius never falls below 3.2 x s, so small flakes lose opacity instead: at s = 1 a
        // size of 0.4 gives 0.55 + 0.45 x 0.5 = 0.775 of the flake's alpha, and 0.8 or more gives
        // all of it.
        push_sprite_if_visible(list, SpriteShape::Glow, x, y, std::max(3.4f * size, 3.2f * s), 0.0f,
            with_alpha(FAR_FLAKE_COLOR, w * (0.55f + 0.45f * std::min(size / (0.8f * s), 1.0f))));
        break;
    case FlakeLayer::Mid:
        if (!p.glow) {
            push_sprite_if_visible(list, SpriteShape::Glow, x, y, std::max(2.8f * size, 3.0f * s), 0.0f, with_alpha(WHITE, 0.82f * w));
        } else {
            push_sprite_if_visible(list, SpriteShape::Glow, x, y, 2.6f * size, 0.0f, with_alpha(WHITE, 0.7f * w));
            push_sprite_if_visible(list, SpriteShape::Crystal, x, y, 1.7f * size, p.angle, with_alpha(WHITE, 0.4f * w));
        }
        break;
    case FlakeLayer::Near:
        push_sprite_if_visible(list, SpriteShape::SoftDot, x, y, 1.6f * size, 0.0f, with_alpha(WHITE, 0.9f * w));
        if (p.glow)
            push_sprite_if_visible(list, SpriteShape::Crystal, x, y, 1.15f * size, p.angle, with_alpha(WHITE, 0.3f * w));
        break;
    }
}

void emit_chunk(DrawList& list, const Particle& p, float s)
{
    // (ux, uy) points along the chunk and (nx, ny) is the same vector turned a quarter. The base,
    // p.size long, lies k to the negative side of n and the tip k to the positive side. Angle 0,
    // size 10 and diameter 6 give (-5, -3), (5, -3) and (0, 3) around the centre.
    float ux = std::cos(p.angle);
    float uy = std::sin(p.angle);
    float nx = -uy;
    float ny = ux;
    float h = p.size / 2.0f;
    float k = p.diameter / 2.0f;
    float qx = p.pos.x;
    float qy = p.pos.y;
    const Point triangle[3] = {
        { qx - h * ux - k * nx, qy - h * uy - k * ny },
        { qx + h * ux - k * nx, qy + h * uy - k * ny },
        { qx + k * nx, qy + k * ny },
    };
    list.push_polygon(triangle, CHUNK_COLOR);
    // A highlight over the face, starting one unit inside the base and ending at 0.4 k towards the
    // tip.
    push_capsule_if_visible(list, qx - 0.3f * h * ux + (1.0f - k) * nx, qy - 0.3f * h * uy + (1.0f - k) * ny,
        qx - 0.1f * h * ux + 0.4f * k * nx, qy - 0.1f * h * uy + 0.4f * k * ny, 0.9f * s, with_alpha(WHITE, 0.8f));
}

}

// Depths of exactly 0.3 and 0.8 fall in the middle layer. Each particle maps to one layer, so
// calling emit_flake_layer once per layer draws none of them twice.
FlakeLayer flake_layer_of(const Particle& particle)
{
    if (particle.state != ParticleState::Flake)
        return FlakeLayer::Mid;
    if (particle.depth < 0.3f)
        return FlakeLayer::Far;
    if (particle.depth > 0.8f)
        return FlakeLayer::Near;
    return FlakeLayer::Mid;
}

void emit_flake_layer(const SnowWorld& world, DrawList& list, FlakeLayer layer)
{
    float s = world.scale;
    // Near flakes pass in front of windows, so they skip this test. In the middle layer it applies
    // to flakes alone; clumps, dust and the rest are drawn regardless.
    bool test_window_tops = layer != FlakeLayer::Near && !world.window_tops.empty();
    for (const Particle& p : world.particles) {
        if (flake_layer_of(p) != layer)
            continue;
        if (test_window_tops && p.state == ParticleState::Flake && under_a_window_top(world, p))
            continue;
        float size = p.size;
        // Together with faded_alpha: size 0.4 at alpha 1 becomes radius 0.8 at alpha 0.5.
        float r = std::max(size, 0.8f);
        // Below 0.8 px flakes fade instead of shrinking.
        float faded_alpha = size < 0.8f ? size * p.alpha / 0.8f : p.alpha;
        float x = p.pos.x;
        float y = p.pos.y;
        switch (p.state) {
        case ParticleState::Flake:
            emit_flake(list, p, layer, s, r, faded_alpha);
            break;
        case ParticleState::Clump:
            // The shadow goes first, slightly larger and shifted right and down, so that the white
            // disc leaves only a rim of it showing.
            push_sprite_if_visible(list, SpriteShape::Disc, x + 0.5f * s, y + 0.7f * s, 1.05f * r, 0.0f, CLUMP_SHADOW_COLOR);
            push_sprite_if_visible(list, SpriteShape::Disc, x, y, r, 0.0f, WHITE);
            break;
        case ParticleState::Splash:
            // Opacity drops in proportion once life is below 0.4: a life of 0.1 leaves a quarter.
            // Dust does the same from 1.5.
            push_sprite_if_visible(list, SpriteShape::SoftDot, x, y, 1.6f * r, 0.0f,
                with_alpha(WHITE, p.alpha * std::clamp(p.life / 0.4f, 0.0f, 1.0f)));
            break;
        case ParticleState::Dust:
            push_sprite_if_visible(list, SpriteShape::SoftDot, x, y, 1.8f * r, 0.0f,
                with_alpha(WHITE, faded_alpha * std::clamp(p.life / 1.5f, 0.0f, 1.0f)));
            break;
        case ParticleState::Crumb:
            // Crumbs take their dimensions from the world scale alone; p.size has no effect on
            // them.
            push_ellipse_if_visible(list, x, y, 0.9f * s, 1.5f * s, CRUMB_COLOR);
            push_sprite_if_visible(list, SpriteShape::Disc, x - 0.3f * s, y - 0.5f * s, 0.45f * s, 0.0f, with_alpha(WHITE, 0.9f));
            break;
        case ParticleState::Chunk:
            emit_chunk(list, p, s);
            break;
        }
    }
}

}
