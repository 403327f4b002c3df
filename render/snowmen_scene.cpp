// Snowballs and snowmen in the scene, between the middle and the near flakes.

#include "render/snowmen_scene.h"

#include "base/numbers.h"
#include "render/scene_hash.h"
#include "render/scene_prims.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tovrin {

namespace {

// Turns the world's balls and figures into prims, pushed back to front, so the order of the calls
// decides what covers what. The pass lays down the ground shadows, then draws each placed figure,
// then the loose balls. A figure's ball ids are first looked up in the world; its parts are then
// placed relative to those balls, and the painter adds the face. Most sizes are fractions of a
// ball's radius, many with a floor in scaled pixels so that small balls keep their details.
// Randomness is hashed from ball seeds and motion is computed from the world's state, so nothing
// is remembered between frames.
constexpr float PI = std::numbers::pi_v<float>;
// Colours are written alpha first, from 0 to 1, then red, green and blue from 0 to 255.
constexpr Color BALL_OUTLINE { 0.45f, 118, 138, 172 };
constexpr Color BALL_BODY { 1.0f, 184, 204, 232 };
constexpr Color BALL_LIGHT { 1.0f, 247, 250, 255 };
constexpr Color BALL_SHINE { 0.85f, 255, 255, 255 };
constexpr Color SPARKLE_DIM { 0.55f, 150, 172, 204 };
constexpr Color SPARKLE_BRIGHT { 0.9f, 255, 255, 255 };
constexpr Color SHADOW { 0.2f, 45, 65, 110 };
constexpr Color SEAT_SHADE { 0.32f, 70, 92, 140 };
constexpr Color TWIG { 1.0f, 98, 66, 40 };
constexpr Color BUTTON { 1.0f, 30, 30, 36 };
constexpr Color BEAD_SHADOW { 0.25f, 40, 50, 80 };
constexpr Color MIDDLE_BEAD { 1.0f, 252, 250, 244 };
constexpr Color HIGHLIGHT { 0.7f, 255, 255, 255 };
constexpr Color STRIPE { 0.85f, 255, 255, 255 };
// Bounds the prims one ball can add, however large it is.
constexpr int MAX_SPARKLES = 18;
// Separates the scarf's hash from the others of the same ball. Without it the scarf would get the
// value of cell 0, which also places the first sparkle.
constexpr uint64_t SCARF_SALT = 0x0ACAB8F49F53AD3Cull;

// Draws each arm as a main twig, a side twig and two fingers, all worked out from one angle theta
// above the horizontal. The body carries the arms, but the top ball's seed shapes them.
void draw_arms(const SnowWorld& world, DrawList& list, const Figure& figure, const Ball& body, const Ball& top)
{
    float s = world.scale;
    float r = body.radius;
    float thickness = std::max(1.4f * s, 0.08f * r);
    float length = std::max(1.05f * r, 9.0f * s);
    // The arm on the pointer's side waves fully, the other at a quarter. Without a pointer the
    // right arm is the lively one.
    float pointer_side = world.pointer && body.x > world.pointer->x ? -1.0f : 1.0f;
    for (int side_index : { -1, 1 }) {
        float side = static_cast<float>(side_index);
        // Cells 4 and 6 of the seed give the two arms their own resting angles, between 0.45 and
        // 0.7 rad, the same in each frame.
        float u = cell_hash(top.seed * GOLDEN_GAMMA, side_index + 5);
        float base = 0.45f + 0.25f * u;
        float amplitude = side == pointer_side ? figure.excitement : 0.25f * figure.excitement;
        // The bracket swings between 0.1 and 1, so a positive excitement lifts the arm above its
        // rest and never below it. With base 0.5 and excitement 1, theta moves between 0.6 and 1.5
        // rad on the pointer's side. Adding side to the phase keeps the arms out of step.
        float theta = base + amplitude * (0.55f + 0.45f * std::sin(10.0f * world.time + side));
        float root_x = body.x + 0.78f * r * side;
        float root_y = body.y - 0.3f * r;
        float tip_x = root_x + length * side * std::cos(theta);
        // y grows downwards, so lifting the arm subtracts the sine; side mirrors x only.
        float tip_y = root_y - length * std::sin(theta);
        push_capsule_if_visible(list, root_x, root_y, tip_x, tip_y, thickness, TWIG);
        float fork_x = root_x + 0.62f * (tip_x - root_x);
        float fork_y = root_y + 0.62f * (tip_y - root_y);
        float twig = 0.32f * length;
        push_capsule_if_visible(list, fork_x, fork_y, fork_x + twig * side * std::cos(theta + 0.65f),
            fork_y - twig * std::sin(theta + 0.65f), 0.7f * thickness, TWIG);
        // The push would drop fingers this thin anyway; testing first saves their sines and
        // cosines.
        if (0.6f * thickness > MIN_VISIBLE_SIZE) {
            float small = 0.2f * length;
            for (float angle : { theta - 0.5f, theta + 0.45f })
                push_capsule_if_visible(list, tip_x, tip_y, tip_x + small * side * std::cos(angle), tip_y - small * std::sin(angle),
                    0.6f * thickness, TWIG);
        }
    }
}

// Needs at least two balls, because the body is the last but one; draw_figure checks this before
// the call.
void draw_accessory(const SnowWorld& world, DrawList& list, const std::vector<const Ball*>& balls, const Face& face,
    const SnowmanPainter& painter)
{
    float s = world.scale;
    const Ball& top = *balls.back();
    const Ball& body = *balls[balls.size() - 2];
    float r = body.radius;
    // A gaze of −1..1 moves the ornament by at most 5 % of the radius, so the chest seems to turn
    // with the face.
    float g = painter.compute_snowman_gaze(world, top) * 0.05f * r;
    switch (face.chest) {
    case 1: {
        float radius = std::max(0.075f * r, 1.1f * s);
        for (float f : { -0.3f, 0.05f, 0.4f })
            push_ellipse_if_visible(list, body.x + g, body.y + f * r, radius, radius, BUTTON);
        // The body is the second ball from the top, so only a stack of three or more has another
        // ball below it for buttons. Those follow the gaze half as far.
        if (balls.size() >= 3) {
            const Ball& bottom = *balls.front();
            float small = std::max(0.07f * bottom.radius, 1.1f * s);
            for (float f : { -0.35f, 0.05f })
                push_ellipse_if_visible(list, bottom.x + g / 2.0f, bottom.y + f * bottom.radius, small, small, BUTTON);
        }
        break;
    }
    case 2:
        painter.draw_shaded_quad(list, face_colour(face.trim_colour), body.x + g, body.y - 0.52f * r, std::max(0.3f * r, 5.0f * s), 0.0f, s);
        break;
    case 3: {
        float q = std::max(0.07f * r, 1.7f * s);
        for (int i = 0; i <= 8; ++i) {
            // a runs from −1 to 1 in steps of 0.25, and the squared term lets the string sag: the
            // end beads sit 0.66 r above the body's centre, the middle one only 0.42 r.
            float a = 0.25f * static_cast<float>(i) - 1.0f;
            float cx = body.x + g + 0.56f * a * r;
            float cy = body.y - 0.66f * r + 0.24f * (1.0f - a * a) * r;
            float radius = i == 4 ? 1.35f * q : q;
            // The seed picks one of three starting colours and the beads step on through eight
            // presets, wrapping round: with seed 2, bead 7 takes preset (2 + 7) % 8 = 1.
            Color colour = i == 4 ? MIDDLE_BEAD : face_colour(FACE_COLOUR_PRESETS[(top.seed % 3 + static_cast<uint64_t>(i)) % 8]);
            push_ellipse_if_visible(list, cx, cy + 0.4f * s, radius + 0.5f * s, radius + 0.5f * s, BEAD_SHADOW);
            push_ellipse_if_visible(list, cx, cy, radius, radius, colour);
            push_ellipse_if_visible(list, cx - 0.35f * radius, cy - 0.35f * radius, 0.35f * radius, 0.35f * radius, HIGHLIGHT);
        }
        break;
    }
    default:
        break;
    }
}

// Adds 50 and stops at 255: 100 becomes 150, while from 206 on the sum would wrap round in eight
// bits.
uint8_t lighter_channel(uint8_t c) { return c > 205 ? 255 : static_cast<uint8_t>(c + 50); }

// The hanging tail comes first, so that the band around the neck covers its upper end; the dark
// fold line and the festive stripes then go on top.
void draw_scarf(const SnowWorld& world, DrawList& list, const Ball& top, const Face& face)
{
    float s = world.scale;
    float x = top.x;
    float y = top.y;
    float r = top.radius;
    const FaceColour& c = face.scarf_colour;
    Color dark { 1.0f, static_cast<uint8_t>(0.72f * c.r), static_cast<uint8_t>(0.72f * c.g), static_cast<uint8_t>(0.72f * c.b) };
    Color light { 1.0f, lighter_channel(c.r), lighter_channel(c.g), lighter_channel(c.b) };
    float v = splitmix_fraction((top.seed * GOLDEN_GAMMA) ^ SCARF_SALT);
    // Gusts are limited to 200 per unit of scale, which leans the tail by at most 0.3 r; the sway
    // adds up to 0.07 r. The hash v shifts the phase so that scarves with different seeds do not
    // swing together.
    float lean = (std::clamp(world.gust / s, -200.0f, 200.0f) * 0.0015f + 0.07f * std::sin(6.0f * v + 3.0f * world.time)) * r;
    float w = std::max(0.24f * r, 2.0f * s);
    Point p0 { x + 0.36f * r, y + 0.91f * r };
    Point p1 { x + 0.52f * r + lean, y + 1.81f * r };
    // f = 0 is the tail's upper end and f = 1 its lower one, so bars placed this way follow the
    // lean.
    auto along = [&](float f) { return Point { p0.x + f * (p1.x - p0.x), p0.y + f * (p1.y - p0.y) }; };
    push_capsule_if_visible(list, p0.x, p0.y, p1.x, p1.y, w, dark);
    for (float f : { 0.62f, 0.8f }) {
        Point at = along(f);
        push_capsule_if_visible(list, at.x - 0.45f * w, at.y, at.x + 0.45f * w, at.y, std::max(0.06f * r, 0.9f * s), light);
    }
    float fringe = std::max(0.04f * r, 0.8f * s);
    push_capsule_if_visible(list, p1.x - 0.24f * w, p1.y, p1.x - 0.3f * w, p1.y + 0.4f * w, fringe, dark);
    push_capsule_if_visible(list, p1.x, p1.y, p1.x, p1.y + 0.4f * w, fringe, dark);
    push_capsule_if_visible(list, p1.x + 0.24f * w, p1.y, p1.x + 0.3f * w, p1.y + 0.4f * w, fringe, dark);
    float band = std::max(0.3f * r, 2.5f * s);
    if (c.alpha > MIN_VISIBLE_ALPHA)
        push_capsule_if_visible(list, x - 0.8f * r, y + 0.86f * r, x + 0.8f * r, y + 0.86f * r, band, face_colour(c));
    push_capsule_if_visible(list, x - 0.78f * r, y + 0.95f * r, x + 0.78f * r, y + 0.95f * r, std::max(0.09f * r, s), dark);
    if (face.festive) {
        float stripe = std::max(0.09f * r, 1.1f * s);
        for (float f : { -0.55f, -0.2f, 0.15f }) {
            float xi = x + f * r;
            push_capsule_if_visible(list, xi, y + 0.86f * r - 0.42f * band, xi + 0.04f * r, y + 0.86f * r + 0.42f * band, stripe, STRIPE);
        }
        for (float f : { 0.35f, 0.55f }) {
            Point at = along(f);
            push_capsule_if_visible(list, at.x - 0.45f * w, at.y, at.x + 0.45f * w, at.y, stripe, STRIPE);
        }
    }
}

// Draws the stack from the bottom up: figure.balls lists the lowest ball first, and the last one
// found carries the face.
void draw_figure(const SnowWorld& world, DrawList& list, const Figure& figure, const SnowmanPainter& painter)
{
    std::vector<const Ball*> balls;
    for (int32_t id : figure.balls) {
        // An id without a ball is passed over, so the checks below count the balls found, not the
        // ids. The pointers stay valid because the world is not changed while drawing.
        auto ball = std::find_if(world.balls.begin(), world.balls.end(), [&](const Ball& b) { return b.id == id; });
        if (ball != world.balls.end())
            balls.push_back(&*ball);
    }
    if (balls.empty())
        return;
    const Ball& top = *balls.back();
    const Face* face = top.face ? &*top.face : nullptr;
    // Pushed before the balls, so that the body hides the roots of the arms, which lie inside its
    // outline.
    if (balls.size() >= 2 && face && face->arms)
        draw_arms(world, list, figure, *balls[balls.size() - 2], top);
    float s = world.scale;
    for (size_t i = 0; i < balls.size(); ++i) {
        draw_snowball(list, *balls[i], s);
        if (i + 1 < balls.size()) {
            const Ball& upper = *balls[i + 1];
            float ru = upper.radius;
            // The shade falls on the ball just drawn, near the foot of the next one. It must come
            // before that next ball, which then covers the part behind it.
            push_ellipse_if_visible(list, upper.x, upper.y + 0.86f * ru, 0.78f * ru, 0.2f * ru + 0.8f * s, SEAT_SHADE);
        }
    }
    if (balls.size() >= 2 && face) {
        draw_accessory(world, list, balls, *face, painter);
        if (face->scarf)
            draw_scarf(world, list, top, *face);
    }
    if (face)
        painter.draw_snowman(world, list, top, *face);
}

bool in_any_figure(const SnowWorld& world, int32_t id)
{
    return std::any_of(world.figures.begin(), world.figures.end(), [&](const Figure& figure) {
        return std::find(figure.balls.begin(), figure.balls.end(), id) != figure.balls.end();
    });
}

}

void draw_snowball(DrawList& list, const Ball& ball, float scale)
{
    float s = scale;
    float x = ball.x;
    float y = ball.y;
    float r = ball.radius;
    // Each layer leaves a part of the one below uncovered: the larger outline shows as a rim, and
    // the light side, shifted up and left, leaves the darker body as a crescent at the lower
    // right.
    push_ellipse_if_visible(list, x, y, r + 0.8f * s, r + 0.8f * s, BALL_OUTLINE);
    push_ellipse_if_visible(list, x, y, r, r, BALL_BODY);
    push_ellipse_if_visible(list, x - 0.07f * r, y - 0.09f * r, 0.9f * r, 0.9f * r, BALL_LIGHT);
    push_sprite_if_visible(list, SpriteShape::SoftDot, x - 0.3f * r, y - 0.34f * r, 0.5f * r, 0.0f, BALL_SHINE);
    // Larger balls get more sparkles: at scale 1 a radius of 14 gives 14 / 3.5 + 5 = 9, and from
    // 45.5 on the cap of 18 holds.
    int count = std::min(std::max(saturating_cast<int>(r / (3.5f * s) + 5.0f), 0), MAX_SPARKLES);
    uint64_t seed = ball.seed * GOLDEN_GAMMA;
    for (int i = 0; i < count; ++i) {
        // Each sparkle owns three cells numbered from its index, so when a growing ball gains one,
        // the earlier ones keep their places relative to the radius.
        float u1 = cell_hash(seed, 3 * i);
        float u2 = cell_hash(seed, 3 * i + 1);
        float u3 = cell_hash(seed, 3 * i + 2);
        float a = 2.0f * PI * u2 + ball.roll;
        // The square root spreads the sparkles evenly over the disc's area; u1 alone would crowd
        // them at the centre. The factor 0.8 keeps their centres away from the rim.
        float d = 0.8f * r * std::sqrt(u1);
        // u3 also sets the size below, so the bright 30 % are the larger ones as well.
        Color colour = u3 < 0.7f ? SPARKLE_DIM : SPARKLE_BRIGHT;
        push_sprite_if_visible(list, SpriteShape::Disc, x + d * std::cos(a), y + d * std::sin(a), (0.55f + 0.75f * u3) * s, 0.0f, colour);
    }
}

// The shadows get a loop of their own, so that no figure's shadow falls across the balls of a
// neighbour drawn before it. Figures that are carried cast none.
void draw_snowmen_pass(const SnowWorld& world, DrawList& list, const SnowmanPainter& painter)
{
    float s = world.scale;
    for (const Figure& figure : world.figures) {
        if (!figure.placed || figure.support == FigureSupport::Carried || figure.balls.empty())
            continue;
        auto bottom = std::find_if(world.balls.begin(), world.balls.end(), [&](const Ball& b) { return b.id == figure.balls.front(); });
        if (bottom == world.balls.end())
            continue;
        push_ellipse_if_visible(list, bottom->x, figure.surface_y + 0.6f * s, 0.78f * bottom->radius, 0.13f * bottom->radius + s, SHADOW);
    }
    for (const Figure& figure : world.figures) {
        if (figure.placed)
            draw_figure(world, list, figure, painter);
    }
    for (const Ball& ball : world.balls) {
        // Balls listed in a figure are left out here, which keeps those of placed figures from
        // being drawn twice.
        if (ball.state == BallState::Resting || in_any_figure(world, ball.id))
            continue;
        draw_snowball(list, ball, s);
        if (ball.face)
            painter.draw_snowman(world, list, ball, *ball.face);
    }
}

}
