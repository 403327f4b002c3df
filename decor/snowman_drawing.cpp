// The snowman's head. Every length scales with the ball's radius R (and a
// floor in scale units so that small heads stay legible); the hat and bow
// lean with the face's tilt.

#include "decor/snowman_drawing.h"

#include "decor/snowmen.h"
#include "decor/tree_drag.h"
#include "decor/tree_frame.h"
#include "decor/tree_paint.h"
#include "frame/click_phase.h"
#include "render/scene_hooks.h"
#include "render/snowmen_scene.h"
#include "sim/decor_hooks.h"
#include "sim/snowman_lookup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Paints a snowman's head as layered shapes and works out where its face looks. draw_snowman takes
// the gaze once, shifts the features sideways by it, and appends mouth, eyes, cheeks, nose, bow
// and hat in that order, so later parts cover earlier ones. Mouth, eyes, cheeks and nose stay
// level, while bow and hat are placed by the face's tilt. World, ball and face are only read here;
// the draw list is what changes. The installer at the end registers this drawing together with
// operations defined elsewhere.
constexpr float PI = std::numbers::pi_v<float>;
constexpr uint64_t GAZE_SALT = 0xd8482026667c45c7ull;
constexpr float BLINK_SECONDS = 0.14f;
constexpr Color COAL = rgb(28, 28, 34);
constexpr Color DARK_MOUTH = rgb(40, 26, 32);
constexpr Color SMILE = rgb(214, 36, 76);
constexpr Color PIPE = rgb(72, 46, 30);
constexpr Color EYE_DETAIL = rgb(36, 36, 40);
constexpr Color EYE_DEEP = rgb(22, 22, 30);
constexpr Color PURE_WHITE = rgb(255, 255, 255);
// The alpha of 0.45 lets the snow show through the cheeks.
constexpr Color BLUSH = rgb(250, 120, 140, 0.45f);
constexpr Color CARROT = rgb(240, 126, 34);
constexpr Color CARROT_SHADE = rgb(214, 98, 24);
constexpr Color CARROT_RIDGE = rgb(170, 70, 20, 0.8f);
constexpr Color TOP_HAT = rgb(32, 32, 40);
constexpr Color STRAW_DARK = rgb(190, 150, 90);
constexpr Color STRAW_LIGHT = rgb(238, 208, 142);
constexpr Color STRAW_CROWN = rgb(226, 192, 122);
constexpr Color GOLD = rgb(250, 204, 40);
constexpr Color CONE = rgb(246, 112, 30);
constexpr Color CONE_BAND = rgb(250, 250, 250);
constexpr Color CONE_BASE = rgb(200, 80, 20);

// A frame for the head: offsets from the head's centre (y down) turned by the tilt.
struct HeadFrame {
    // Centre and radius of the head in drawing coordinates, then the cosine and sine of the tilt.
    float x;
    float y;
    float r;
    float c;
    float s;

    // Offsets are in radii, and a positive tilt leans the top to the left: with a tilt of 0.1, (0,
    // -1) lands about 0.1 r left of the centre and 0.995 r above it.
    Point at(float dx, float dy) const { return { x + (dx * c + dy * s) * r, y + (-dx * s + dy * c) * r }; }
};

// Fills the shape between an arc and the straight line joining its ends; steps 0 to 12 give a dome
// with a flat base at `cy`.
void paint_arc_polygon(DrawList& list, const HeadFrame& head, int i0, int i1, float cy, float rx, float ry, Color colour)
{
    // The arc is built in head units about the head's centre and turned like the head.
    std::vector<Point> points = build_arc_points(i0, i1, 0.0f, cy, rx, ry, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    // Scaling and turning happen once, here; the arc was built with no rotation, no offset and a
    // factor of 1.
    for (Point& point : points)
        point = head.at(point.x, point.y);
    paint_polygon(list, points, colour);
}

// The caller has already shifted `cx` by the gaze. A surprised face gets the open mouth whatever
// its own mouth is, and an unlisted mouth number falls back to the row of coal dots.
void draw_mouth(const SnowWorld& world, DrawList& list, const Face& face, float cx, float cy, float r, bool surprised)
{
    float s = world.scale;
    if (surprised) {
        paint_ellipse(list, cx, cy + 0.11f * r, 0.085f * r + 0.5f * s, 0.115f * r + 0.5f * s, DARK_MOUTH);
        return;
    }
    switch (face.mouth) {
    case 2: {
        // A parabola over u from -1 to 1: y grows downwards, so the middle hangs 0.11 r below the
        // corners and the mouth smiles.
        auto curve = [&](float u) { return Point { cx + 0.27f * r * u, cy + 0.11f * r * (1.0f - u * u) }; };
        float width = std::max(0.09f * r, 1.5f * s);
        // Six short strokes, each a third of a unit of u long, let the width taper. The first has
        // its middle at -5/6 and gets 0.625 of the full width; the two central ones, at ±1/6, get
        // 0.925.
        for (int i = 0; i < 6; ++i) {
            float u0 = -1.0f + static_cast<float>(i) / 3.0f;
            float u1 = u0 + 1.0f / 3.0f;
            float middle = 0.5f * (u0 + u1);
            paint_capsule(list, curve(u0), curve(u1), width * (1.0f - 0.45f * std::abs(middle)), SMILE);
        }
        break;
    }
    case 1: {
        float width = std::max(0.07f * r, 1.2f * s);
        Point corner { cx + 0.18f * r, cy + 0.06f * r };
        Point bowl { cx + 0.52f * r, cy + 0.2f * r };
        paint_ellipse(list, cx, cy + 0.06f * r, 0.14f * r, std::max(0.025f * r, 0.5f * s), COAL);
        paint_capsule(list, corner, bowl, width, PIPE);
        // An upright stroke around the stem's end forms the bowl, and the dark ellipse painted
        // after it marks the opening at its top.
        paint_capsule(list, { bowl.x, bowl.y + 0.04f * r }, { bowl.x, bowl.y - 0.14f * r }, std::max(0.15f * r, 2.0f * s), PIPE);
        paint_ellipse(list, bowl.x, bowl.y - 0.15f * r, std::max(0.06f * r, 0.8f * s), std::max(0.025f * r, 0.5f * s), EYE_DEEP);
        break;
    }
    default: {
        float dot = std::max(0.045f * r, 0.9f * s);
        for (int i = 0; i < 5; ++i) {
            // u takes -1, -0.5, 0, 0.5 and 1, so the dots hang 0, 0.0675 r, 0.09 r, 0.0675 r and 0
            // below `cy`.
            float u = -1.0f + 0.5f * static_cast<float>(i);
            paint_ellipse(list, cx + 0.25f * r * u, cy + 0.09f * r * (1.0f - u * u), dot, dot, COAL);
        }
        break;
    }
    }
}

// The gaze moves the eyes as a whole and the pupils a little further; the pointer's height moves
// the pupils alone. Closed eyes take precedence over the eye style, and surprise enlarges open
// ones by a fifth.
void draw_eyes(const SnowWorld& world, DrawList& list, const Ball& ball, const Face& face, float gaze, bool closed, bool surprised)
{
    float s = world.scale;
    float r = ball.radius;
    float look_y = 0.0f;
    // Full deflection comes at 300 scale units above or below the ball; the clamp keeps a distant
    // pointer from dragging the pupils out of the eyes. Without a pointer they stay level.
    if (world.pointer)
        look_y = std::clamp((world.pointer->y - ball.y) / (300.0f * s), -1.0f, 1.0f);
    float grow = surprised ? 1.2f : 1.0f;
    for (float side : { -1.0f, 1.0f }) {
        float ex = ball.x + 0.3f * r * side + 0.12f * gaze * r;
        float ey = ball.y - 0.18f * r;
        if (closed) {
            float half = 0.1f * r;
            paint_capsule(list, { ex - half, ey }, { ex + half, ey + 0.02f * r }, std::max(0.045f * r, 1.0f * s), EYE_DETAIL);
            continue;
        }
        float px = ex + 0.035f * r * gaze;
        float py = ey + 0.035f * r * look_y;
        switch (face.eyes) {
        case 1: {
            float rx = std::max(0.12f * r, 2.0f * s) * grow;
            float ry = std::max(0.14f * r, 2.3f * s) * grow;
            // Painted first and 0.6 scale units larger each way, so a dark rim remains around the
            // white.
            paint_ellipse(list, ex, ey, rx + 0.6f * s, ry + 0.6f * s, EYE_DETAIL);
            paint_ellipse(list, ex, ey, rx, ry, PURE_WHITE);
            float pupil = 0.55f * rx;
            paint_ellipse(list, px + 0.3f * rx * gaze, py, pupil, pupil * 1.1f, EYE_DEEP);
            paint_ellipse(list, px + 0.3f * rx * gaze - 0.3f * pupil, py - 0.35f * pupil, 0.32f * pupil, 0.32f * pupil, PURE_WHITE);
            break;
        }
        case 2: {
            float rx = std::max(0.06f * r, 1.1f * s) * grow;
            float ry = std::max(0.1f * r, 1.7f * s) * grow;
            paint_ellipse(list, px, py, rx, ry, COAL);
            paint_ellipse(list, px - 0.35f * rx, py - 0.4f * ry, 0.4f * rx, 0.3f * ry, PURE_WHITE);
            // The brow rises with a surprised eye, from 0.17 r to 0.204 r above its centre.
            float brow = ey - 0.17f * r * grow;
            // Multiplying by `side` mirrors the slope: on both eyes the end nearer the nose is
            // 0.04 r lower than the outer one.
            paint_capsule(list, { ex - 0.09f * r, brow + 0.02f * r * side }, { ex + 0.09f * r, brow - 0.02f * r * side },
                std::max(0.035f * r, 0.8f * s), EYE_DETAIL);
            break;
        }
        default: {
            float radius = std::max(0.075f * r, 1.2f * s) * grow;
            paint_ellipse(list, px, py, radius, radius, COAL);
            paint_ellipse(list, px - 0.35f * radius, py - 0.35f * radius, 0.35f * radius, 0.35f * radius, PURE_WHITE);
            break;
        }
        }
    }
}

void draw_nose(const SnowWorld& world, DrawList& list, const Ball& ball, const Face& face, float gaze)
{
    // Written as a negated comparison so that a NaN length is skipped along with zero and negative
    // ones.
    if (!(face.nose_length > 0.0f))
        return;
    float s = world.scale;
    float r = ball.radius;
    // The carrot always points to one side; a gaze of exactly 0 counts as right.
    float direction = gaze < 0.0f ? -1.0f : 1.0f;
    float nx = ball.x + 0.1f * gaze * r;
    float ny = ball.y + 0.04f * r;
    float half = std::max(0.085f * r, 1.4f * s);
    // A face looking straight ahead shows a shortened carrot. With nose_length 1 and r = 20 it is
    // 5.88 long at gaze 0 and 8.4 at gaze ±1.
    float length = face.nose_length * 0.42f * r * (0.7f + 0.3f * std::abs(gaze));
    Point tip { nx + direction * length, ny + 0.12f * half };
    paint_polygon(list, { { nx, ny - half }, tip, { nx, ny + half } }, CARROT);
    // Shares the tip and lower corner with the full carrot, so the shade covers just its
    // underside.
    paint_polygon(list, { { nx, ny + 0.15f * half }, tip, { nx, ny + half } }, CARROT_SHADE);
    for (float f : { 0.3f, 0.55f }) {
        float rx = nx + direction * length * f;
        // The carrot's half-thickness shrinks linearly to the tip; 0.7 of it keeps the ridges
        // inside the outline: 0.49 of `half` at f = 0.3 and 0.315 at f = 0.55.
        float reach = half * (1.0f - f) * 0.7f;
        paint_capsule(list, { rx, ny - reach }, { rx + direction * 0.05f * length, ny + 0.2f * reach },
            std::max(0.02f * r, 0.5f * s), CARROT_RIDGE);
    }
}

// Coordinates are head units with negative y upwards. Polygon corners turn with the tilt, whereas
// ellipses have just their centres moved and keep level axes. A hat number outside 1 to 7 draws
// nothing.
void draw_hat(const SnowWorld& world, DrawList& list, const Face& face, const HeadFrame& head)
{
    float s = world.scale;
    float r = head.r;
    Color hat = face_colour(face.hat_colour);
    Color trim = face_colour(face.trim_colour);
    switch (face.hat) {
    case 1: {
        paint_polygon(list, { head.at(-0.48f, -0.86f), head.at(-0.46f, -1.78f), head.at(0.46f, -1.78f), head.at(0.48f, -0.86f) }, TOP_HAT);
        // The brim reaches up to -0.94, past the crown's lower edge at -0.86, so no gap shows
        // between them.
        paint_polygon(list, { head.at(-0.82f, -0.8f), head.at(-0.78f, -0.94f), head.at(0.78f, -0.94f), head.at(0.82f, -0.8f) }, TOP_HAT);
        paint_capsule(list, head.at(-0.34f, -1.02f), head.at(-0.33f, -1.62f), std::max(0.07f * r, 1.0f * s), with_alpha(PURE_WHITE, 0.35f));
        break;
    }
    case 2: {
        paint_arc_polygon(list, head, 0, 12, -0.82f, 0.7f, 0.6f, hat);
        // The peak runs from near the middle out to the right, whichever way the face looks.
        paint_capsule(list, head.at(-0.05f, -0.84f), head.at(0.95f, -0.8f), std::max(0.14f * r, 2.0f * s), shade(hat, 0.78f));
        break;
    }
    case 3: {
        paint_arc_polygon(list, head, 0, 12, -0.78f, 0.74f, 0.66f, hat);
        Point band = head.at(0.0f, -0.82f);
        // Wider than the dome (0.78 against 0.74), so the band hides its flat lower edge.
        paint_ellipse(list, band.x, band.y, 0.78f * r, std::max(0.12f * r, 1.6f * s), shade(hat, 0.8f));
        Point pompom = head.at(0.0f, -1.48f);
        paint_ellipse(list, pompom.x, pompom.y, std::max(0.17f * r, 2.2f * s), std::max(0.17f * r, 2.2f * s), PURE_WHITE);
        break;
    }
    case 4: {
        Point brim = head.at(0.0f, -0.8f);
        paint_ellipse(list, brim.x, brim.y, 1.05f * r, std::max(0.24f * r, 2.5f * s), STRAW_DARK);
        // Smaller and slightly higher than the dark ellipse beneath, which stays visible as the
        // brim's edge.
        paint_ellipse(list, brim.x, brim.y - 0.03f * r, 0.96f * r, std::max(0.18f * r, 2.0f * s), STRAW_LIGHT);
        paint_arc_polygon(list, head, 0, 12, -0.84f, 0.56f, 0.58f, STRAW_CROWN);
        paint_capsule(list, head.at(-0.54f, -0.92f), head.at(0.54f, -0.92f), std::max(0.13f * r, 1.8f * s), hat);
        Point flower = head.at(0.38f, -0.98f);
        float petal = std::max(0.09f * r, 1.3f * s);
        for (int i = 0; i < 5; ++i) {
            // Five petals 72° apart, their centres 1.1 petal radii out; the white disc afterwards
            // fills the middle.
            float a = 2.0f * PI * static_cast<float>(i) / 5.0f;
            paint_ellipse(list, flower.x + 1.1f * petal * std::cos(a), flower.y + 1.1f * petal * std::sin(a), petal, petal, trim);
        }
        paint_ellipse(list, flower.x, flower.y, 0.75f * petal, 0.75f * petal, PURE_WHITE);
        for (int i = 0; i < 7; ++i) {
            // Seven dots along the ribbon's centre line, from -0.5 to 0.22 in head units.
            Point dot = head.at(-0.5f + 0.12f * static_cast<float>(i), -0.92f);
            paint_ellipse(list, dot.x, dot.y, 0.3f * petal, 0.3f * petal, GOLD);
        }
        break;
    }
    case 5: {
        Point centre = head.at(0.0f, -0.98f);
        // The bow's rotation runs clockwise on screen for positive angles, the head frame's the
        // other way, so the tilt is negated here to turn the bow with the head.
        draw_shaded_quad(list, hat, centre.x, centre.y, std::max(0.7f * r, 7.0f * s), std::atan2(-head.s, head.c), s);
        break;
    }
    case 6: {
        paint_polygon(list, { head.at(-0.5f, -0.86f), head.at(0.05f, -1.95f), head.at(0.5f, -0.86f) }, CONE);
        // The corners lie on the cone's slanted edges: at height -1.24 the left edge is at about
        // -0.31. Changing the cone's outline means recomputing them.
        paint_polygon(list, { head.at(-0.31f, -1.24f), head.at(-0.2f, -1.45f), head.at(0.26f, -1.45f), head.at(0.33f, -1.24f) }, CONE_BAND);
        paint_polygon(list, { head.at(-0.6f, -0.8f), head.at(-0.52f, -0.94f), head.at(0.52f, -0.94f), head.at(0.6f, -0.8f) }, CONE_BASE);
        break;
    }
    case 7: {
        paint_arc_polygon(list, head, 0, 12, -0.86f, 0.66f, 0.36f, hat);
        Point bobble = head.at(0.1f, -1.24f);
        paint_ellipse(list, bobble.x, bobble.y, std::max(0.11f * r, 1.6f * s), std::max(0.11f * r, 1.6f * s), trim);
        break;
    }
    default:
        break;
    }
}

void draw_snowmen_hook(const SnowWorld& world, DrawList& list)
{
    // The pass receives the head, gaze and bow functions through this table, so their signatures
    // must match its members.
    static constexpr SnowmanPainter PAINTER { draw_snowman, compute_snowman_gaze, draw_shaded_quad };
    draw_snowmen_pass(world, list, PAINTER);
}

}

// An arriving figure comes first, then the pointer, then the idle sway. The seed's hash shifts the
// phase of both sways, so balls with different seeds need not move in step.
float compute_snowman_gaze(const SnowWorld& world, const Ball& ball)
{
    float h = seed_hash(ball.seed, GAZE_SALT);
    float t = world.time;
    const Figure* figure = find_figure_holding(world, ball.id);
    // At 2.5 radians per second a full look around takes about 2.5 seconds; the idle sway below
    // needs about 21.
    if (figure && figure->mode == FigureMode::Arriving)
        return std::sin(6.0f * h + 2.5f * t);
    // A pointer 150 scale units to the right gives 0.5; from 300 on the gaze stays at 1.
    if (world.pointer)
        return std::clamp((world.pointer->x - ball.x) / (300.0f * world.scale), -1.0f, 1.0f);
    return 0.3f * std::sin(6.0f * h + 0.3f * t);
}

// Both ends are included, so 0 to 12 yields 13 points from the right end over the top (6) to the
// left end; `i1` below `i0` yields none.
std::vector<Point> build_arc_points(int i0, int i1, float cx, float cy, float rx, float ry, float ox, float oy,
    float cosine, float sine, float k)
{
    std::vector<Point> points;
    for (int i = i0; i <= i1; ++i) {
        float a = static_cast<float>(i) * PI / 12.0f;
        float px = cx + rx * std::cos(a);
        float py = cy - ry * std::sin(a);
        // The rotation is about the origin, not the ellipse's centre, so `cx` and `cy` are turned
        // and scaled too; the offset is added last and is neither.
        points.push_back({ (px * cosine - py * sine) * k + ox, (px * sine + py * cosine) * k + oy });
    }
    return points;
}

void draw_shaded_quad(DrawList& list, Color color, float x, float y, float size, float angle, float scale)
{
    // The negated comparisons also turn away NaN values.
    if (!(color.alpha > MIN_VISIBLE_ALPHA) || !(size > MIN_VISIBLE_SIZE))
        return;
    float c = std::cos(angle);
    float sn = std::sin(angle);
    float half = 0.5f * size;
    // Offsets count in half sizes, so the loops, reaching 1.08, make the bow slightly wider than
    // `size`.
    auto at = [&](float dx, float dy) { return Point { x + (dx * c - dy * sn) * half, y + (dx * sn + dy * c) * half }; };
    Color dark = shade(color, 0.68f);
    Color light = shade(color, 1.25f);
    // Both loops go in before either tail, so neither loop covers the other side's tail; the knot
    // comes last and hides where they meet.
    for (float side : { -1.0f, 1.0f })
        paint_polygon(list, { at(0.0f, 0.0f), at(0.9f * side, -0.62f), at(1.08f * side, -0.05f), at(0.86f * side, 0.5f) }, dark);
    for (float side : { -1.0f, 1.0f }) {
        Point start = at(0.1f * side, 0.12f);
        Point end = at(0.5f * side, 1.05f);
        float width = 0.32f * half;
        if (width > MIN_VISIBLE_SIZE)
            paint_capsule(list, start, end, width, color);
        // Two triangles side by side split the tail's end into points, the outer one darker.
        paint_polygon(list, { at(0.34f * side, 0.95f), at(0.5f * side, 1.3f), at(0.58f * side, 0.98f) }, color);
        paint_polygon(list, { at(0.58f * side, 0.98f), at(0.72f * side, 1.22f), at(0.62f * side, 0.86f) }, dark);
    }
    float knot = 0.26f * half;
    paint_ellipse(list, x, y, knot, knot, color);
    // `scale` is used just for these floors, which keep the highlight visible on a tiny knot.
    paint_ellipse(list, x - 0.3f * knot, y - 0.3f * knot, std::max(0.4f * knot, 0.3f * scale), std::max(0.3f * knot, 0.25f * scale), light);
}

void draw_snowman(const SnowWorld& world, DrawList& list, const Ball& ball, const Face& face)
{
    float s = world.scale;
    float t = world.time;
    float r = ball.radius;
    float gaze = compute_snowman_gaze(world, ball);
    float cx = ball.x + 0.1f * gaze * r;
    float cy = ball.y + 0.27f * r;
    // The face is only read here: with next_blink at 10 the eyes are shut from 10.00 until just
    // before 10.14, then stay open until that field is moved on.
    bool blinking = t >= face.next_blink && t < face.next_blink + BLINK_SECONDS;
    bool surprised = t < face.surprised_until;

    draw_mouth(world, list, face, cx, cy, r, surprised);
    // Surprise overrides a blink, so a startled face keeps its eyes wide open.
    draw_eyes(world, list, ball, face, gaze, blinking && !surprised, surprised);
    if (face.cheeks) {
        float size = std::max(0.19f * r, 2.6f * s);
        for (float side : { -1.0f, 1.0f })
            paint_ellipse(list, ball.x + 0.46f * r * side + 0.1f * gaze * r, ball.y + 0.1f * r, size, 0.62f * size, BLUSH);
    }
    draw_nose(world, list, ball, face, gaze);

    float tau = face.tilt;
    HeadFrame head { ball.x, ball.y, r, std::cos(tau), std::sin(tau) };
    if (face.bow) {
        // The same point as head.at(0.6, -0.72), written out: the upper right of the head, turned
        // by the tilt.
        float bx = ball.x + (0.6f * std::cos(tau) - 0.72f * std::sin(tau)) * r;
        float by = ball.y + (-0.6f * std::sin(tau) - 0.72f * std::cos(tau)) * r;
        draw_shaded_quad(list, face_colour(face.trim_colour), bx, by, std::max(0.36f * r, 4.5f * s), tau + 0.5f, s);
    }
    draw_hat(world, list, face, head);
}

// Each table starts from `{}`, so a member not assigned here is handed over with its default
// value. A new hook therefore needs its own assignment before the matching set call.
void install_snowman_hooks()
{
    DecorHooks decor {};
    decor.release_snowmen_on = release_snowmen_on;
    decor.land_ball = land_ball;
    decor.keep_snowmen_on_surfaces = keep_snowmen_on_surfaces;
    decor.knock_apart_snowman = knock_apart_snowman;
    set_decor_hooks(decor);
    SceneHooks scene {};
    scene.draw_snowmen = draw_snowmen_hook;
    set_scene_hooks(scene);
    ClickHooks clicks {};
    clicks.end_drag = end_drag;
    clicks.compute_tree_hit_rects = compute_tree_hit_rects;
    clicks.start_tree_drag = start_tree_drag;
    clicks.pick_tree_at = pick_tree_at;
    clicks.carry_ball = carry_ball;
    clicks.save_picked_tree = save_picked_tree;
    clicks.tree_edit_mode = tree_edit_mode;
    clicks.leave_tree_edit_mode = leave_tree_edit_mode;
    set_click_hooks(clicks);
}

}
