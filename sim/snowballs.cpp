// Snowballs in the step. The held ball rolls along the snow under the
// pointer; flying balls move in sub-steps and leave events (land, chip,
// stack, knock, shatter, gone) that are applied after all of them moved, so
// no ball list changes under the walk.

#include "sim/snowballs.h"

#include "base/numbers.h"
#include "sim/decor_hooks.h"
#include "sim/particles.h"
#include "sim/pile_columns.h"
#include "sim/pile_geometry.h"
#include "sim/snowman_faces.h"
#include "sim/snowman_lookup.h"
#include "sim/spawning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Moves the held ball, lets the hook settle the snowmen on their surfaces, then flies each free
// ball against a snapshot of the snowmen's balls. Each flight yields at most one event, and the
// events are applied in ball order. They name balls and figures by number, not by pointer, because
// an earlier event may have removed or changed what a later one refers to; the functions that
// apply them look everything up again. Screen y grows downward, so a smaller y is higher and a
// negative vy rises.
constexpr float PI = std::numbers::pi_v<float>;
constexpr float MAX_BALL_RADIUS = 60.0f; // × scale
constexpr float GRAVITY = 1300.0f;       // × scale, px/s²
constexpr float AIR_DRAG = 0.1f;         // per second
constexpr int MAX_SUBSTEPS = 8;
constexpr float CONTACT_REACH = 0.97f;
constexpr float HIT_SPEED = 560.0f; // × scale
constexpr float STACK_RADIUS_RATIO = 1.08f;
constexpr float STACK_CENTRING = 0.55f;
constexpr float BOUNCE_KICK = 35.0f; // × scale
constexpr float SAMPLE_SECONDS = 0.08f;
constexpr float METRE = 150.0f; // × scale
constexpr float IGNORE_FIGURES_SECONDS = 0.4f;
constexpr float CELEBRATE_SECONDS = 1.8f;
constexpr float CHIP_DIRECTION_SPEED = 30.0f; // × scale

enum class BallEventKind : uint8_t { Land, Chip, Stack, Knock, Shatter, Gone };

// A copy of one snowman ball's place, taken before any ball flies, so that each flight in a step
// tests the same positions. `top` and `count` let the stacking test refuse lower balls and full
// figures.
struct BallTarget {
    size_t index { 0 }; // in its figure
    int32_t figure { 0 };
    int32_t ball { 0 };
    float x { 0.0f };
    float y { 0.0f };
    float radius { 0.0f };
    bool top { false };
    size_t count { 0 };
};

// Land, Chip and Shatter fill in the surface; Knock and Stack fill in the figure and the ball that
// was touched. Gone needs just the ball's own number.
struct BallEvent {
    BallEventKind kind { BallEventKind::Gone };
    int32_t ball { 0 };
    float surface_y { 0.0f };
    SurfaceRef ref {};
    int32_t figure { 0 };
    int32_t target_ball { 0 };
};

float random_side(XorShift64& rng) { return rng.next_f32() < 0.5f ? -1.0f : 1.0f; }

float sign_of(float v) { return v < 0.0f ? -1.0f : 1.0f; }

int32_t pixel_of(float x) { return saturating_cast<int32_t>(x); }

// The range is half open, so two surfaces that meet at a pixel do not both hold it.
bool ref_holds(const SurfaceRef& ref, int32_t x) { return ref.x0 <= x && x < ref.x1; }

std::vector<BallTarget> build_targets(const SnowWorld& world)
{
    std::vector<BallTarget> targets;
    for (const Figure& figure : world.figures) {
        if (!figure.placed || figure.support == FigureSupport::Carried || figure.mode == FigureMode::Away)
            continue;
        for (size_t i = 0; i < figure.balls.size(); ++i) {
            const Ball* ball = find_ball(world, figure.balls[i]);
            if (!ball)
                continue;
            // A figure lists its balls from bottom to top, so the last entry is the top. A number
            // without a ball is skipped here but still counts towards the figure's size.
            targets.push_back({ i, figure.number, ball->id, ball->x, ball->y, ball->radius, i + 1 == figure.balls.size(),
                figure.balls.size() });
        }
    }
    return targets;
}

// Takes up to `wanted` snow from the columns under [lo, hi] of a surface, each
// offering 0.9 of its height, in proportion to the offers. Returns what was taken.
float take_rolled_snow(SnowWorld& world, const SurfaceRef& ref, float lo, float hi, float wanted)
{
    std::vector<float>* columns = pile_columns(world, ref);
    if (!columns || columns->empty() || !(wanted > 0.0f))
        return 0.0f;
    int64_t from_px = std::max<int64_t>(saturating_cast<int64_t>(std::floor(lo)), ref.x0);
    // x1 lies outside the surface, so the last usable pixel is x1 - 1.
    int64_t to_px = std::min<int64_t>(saturating_cast<int64_t>(std::floor(hi)), static_cast<int64_t>(ref.x1) - 1);
    if (from_px > to_px)
        return 0.0f;
    int64_t last = static_cast<int64_t>(columns->size()) - 1;
    int64_t first_column = std::clamp<int64_t>(column_of(from_px, ref.origin), 0, last);
    int64_t last_column = std::clamp<int64_t>(column_of(to_px, ref.origin), 0, last);
    float offered = 0.0f;
    for (int64_t c = first_column; c <= last_column; ++c)
        offered += 0.9f * std::max((*columns)[static_cast<size_t>(c)], 0.0f);
    // With next to nothing on offer the division below would be by zero or close to it.
    if (offered <= 0.001f)
        return 0.0f;
    float taken = std::min(wanted, offered);
    // Columns of 10 and 20 offer 9 and 18, together 27. If 13.5 is wanted the share is 0.5, and
    // they lose 4.5 and 9. A share is at most 1, so no column drops below a tenth of its height.
    float share = taken / offered;
    for (int64_t c = first_column; c <= last_column; ++c) {
        float& height = (*columns)[static_cast<size_t>(c)];
        height -= 0.9f * std::max(height, 0.0f) * share;
    }
    return taken;
}

void move_held_ball(SnowWorld& world)
{
    if (!world.ball_drag)
        return;
    // The drag is taken out of the world and put back at the end, so returning early for a ball
    // that is gone also ends the drag.
    BallDrag drag = std::move(*world.ball_drag);
    world.ball_drag.reset();
    Ball* ball = find_ball(world, drag.ball_id);
    if (!ball)
        return;
    if (!world.pointer) {
        // The drag goes back before the hook runs, because the hook gets the world alone and has
        // to find it there.
        world.ball_drag = std::move(drag);
        decor_hooks().end_drag(world);
        return;
    }
    float s = world.scale;
    float dt = world.frame_dt;
    // The offset between grab point and ball centre fades, so the ball drifts under the pointer:
    // dt 0.02 keeps 0.94 of it. The floor at 0 stops a long frame from flipping the offset to the
    // other side.
    float k = std::max(1.0f - 3.0f * dt, 0.0f);
    drag.grab_offset.x *= k;
    drag.grab_offset.y *= k;
    // The ball covers this part of the way to its target, 0.44 at dt 0.02. The cap keeps frames
    // longer than about 0.045 s from overshooting.
    float blend = std::min(22.0f * dt, 1.0f);
    float target_x = ball->x + (world.pointer->x + drag.grab_offset.x - ball->x) * blend;
    float target_y = ball->y + (world.pointer->y + drag.grab_offset.y - ball->y) * blend;
    float r = ball->radius;

    int32_t xi = pixel_of(target_x);
    const SurfaceRef* support = nullptr;
    float support_top = 0.0f;
    for (const SurfaceRef& ref : world.surface_refs) {
        if (!ref_holds(ref, xi))
            continue;
        float top = static_cast<float>(ref.y) - column_height_at(world, ref.kind, ref.id, ref.origin, xi);
        // The ball touches while its centre is less than 0.6 r below the surface's base line and
        // its bottom is within half a pixel of the resting depth, or deeper. Of several such
        // surfaces the one with the highest snow top wins.
        bool touches = target_y < static_cast<float>(ref.y) + 0.6f * r && target_y + r > top + 0.12f * r - 0.5f;
        if (touches && (!support || top < support_top)) {
            support = &ref;
            support_top = top;
        }
    }

    float moved = target_x - ball->x;
    if (support) {
        SurfaceRef ref = *support;
        float m = std::abs(moved);
        if (r < MAX_BALL_RADIUS * s && m > 0.01f) {
            // Snow gathered grows with the distance rolled and the ball's size. At scale 1, radius
            // 20 and 10 px of travel ask for 10 × 6.2 × 0.5 = 31; the cap of 8 takes over from a
            // radius of about 28.
            float wanted = m * std::min(0.22f * r + 1.8f * s, 8.0f * s) * 0.5f;
            float reach = std::max(0.45f * r, 2.0f);
            float taken = take_rolled_snow(world, ref, target_x - reach, target_x + reach, wanted);
            ball->volume += taken;
            ball->radius = std::min(ball_radius_for_volume(ball->volume), MAX_BALL_RADIUS * s);
        }
        // Rolling without slipping turns a ball by distance over radius; off the snow it turns at
        // 0.3 of that.
        ball->roll += moved / std::max(r, 1.0f);
        // Read again, because gathering has just lowered the columns under the ball.
        float top = static_cast<float>(ref.y) - column_height_at(world, ref.kind, ref.id, ref.origin, xi);
        ball->y = top + 0.12f * ball->radius - ball->radius;
    } else {
        ball->roll += 0.3f * moved / std::max(r, 1.0f);
        ball->y = target_y;
    }
    ball->x = target_x;
    drag.samples.push_back({ world.time, ball->x, ball->y });
    float oldest = world.time - SAMPLE_SECONDS;
    // The sample just added carries the current time, so it stays and the list does not end up
    // empty.
    std::erase_if(drag.samples, [&](const PointerSample& sample) { return sample.time < oldest; });
    world.ball_drag = std::move(drag);
}

void bounce_off(SnowWorld& world, Ball& ball, const BallTarget& target)
{
    float s = world.scale;
    float dx = ball.x - target.x;
    float dy = ball.y - target.y;
    float distance = std::hypot(dx, dy);
    // The normal points from the target to the ball. When both centres coincide there is no
    // direction to divide out, so straight up stands in.
    float nx = 0.0f;
    float ny = -1.0f;
    if (distance > 0.0f) {
        nx = dx / distance;
        ny = dy / distance;
    }
    // Puts the ball at the distance where the overlap test in fly_ball stops holding.
    float reach = CONTACT_REACH * target.radius + ball.radius;
    ball.x = target.x + nx * reach;
    ball.y = target.y + ny * reach;
    float inward = ball.vx * nx + ball.vy * ny;
    if (inward < 0.0f) {
        // Takes off 1.3 times the inward speed, which leaves 30% as rebound: a ball falling at 100
        // straight onto the target leaves at 30 upward.
        ball.vx -= 1.3f * inward * nx;
        ball.vy -= 1.3f * inward * ny;
    }
    // Nearly above the target, nx says little about a side, so one is drawn. The push sideways
    // keeps the ball from bouncing in place on top.
    float side = std::abs(nx) < 0.15f ? random_side(world.rng) : sign_of(nx);
    ball.vx += BOUNCE_KICK * side * s;
}

// Moves one flying ball and says what became of it; none when it flies on.
std::optional<BallEvent> fly_ball(SnowWorld& world, size_t index, const std::vector<BallTarget>& targets)
{
    float s = world.scale;
    float dt = world.frame_dt;
    float t = world.time;
    Ball& ball = world.balls[index];
    ball.vy += GRAVITY * s * dt;
    ball.vx -= AIR_DRAG * ball.vx * dt;
    float r = ball.radius;
    float old_y = ball.y;
    // Balls flung from a snowman pass through figures until this time, as they start out touching
    // their old neighbours.
    bool collides = !(t < ball.ignore_figures_until);

    auto overlaps = [&](const BallTarget& target) {
        return target.ball != ball.id && std::hypot(ball.x - target.x, ball.y - target.y) < CONTACT_REACH * target.radius + r;
    };
    float speed = std::hypot(ball.vx, ball.vy);
    // A sub-step covers about half a radius so that a fast ball does not jump over a target. At
    // speed 1500 and dt 0.02 a ball of radius 10 moves 30 px in 6 steps; beyond 8 the steps grow
    // longer instead.
    int steps = std::clamp(saturating_cast<int>(std::ceil(speed * dt / std::max(r / 2.0f, 1.0f))), 1, MAX_SUBSTEPS);
    for (int i = 0; i < steps; ++i) {
        ball.x += ball.vx * dt / static_cast<float>(steps);
        ball.y += ball.vy * dt / static_cast<float>(steps);
        // The rest of the travel is dropped at the first touch, which keeps the overlap shallow
        // for the bounce.
        if (collides && std::any_of(targets.begin(), targets.end(), overlaps))
            break;
    }
    ball.roll += ball.vx / std::max(r, 1.0f) * dt;

    bool collided = false;
    if (collides) {
        const BallTarget* touched = nullptr;
        float best = 0.0f;
        for (const BallTarget& target : targets) {
            if (!overlaps(target))
                continue;
            // Distance relative to both radii, so the most deeply overlapped target wins whatever
            // its size.
            float ratio = std::hypot(ball.x - target.x, ball.y - target.y) / (target.radius + r);
            if (!touched || ratio < best) {
                touched = &target;
                best = ratio;
            }
        }
        if (touched) {
            collided = true;
            // Tested before stacking, so a fast ball knocks a snowman apart even where a slow one
            // would have joined it.
            if (std::hypot(ball.vx, ball.vy) > HIT_SPEED * s)
                return BallEvent { BallEventKind::Knock, ball.id, 0.0f, {}, touched->figure, touched->ball };
            // A ball joins a figure of one or two by coming from above onto its top ball, fairly
            // centred and clearly smaller: radius 20 needs a top ball of at least 21.6.
            bool joins = touched->top && touched->count <= 2 && touched->radius >= STACK_RADIUS_RATIO * r
                && std::abs(ball.x - touched->x) < STACK_CENTRING * touched->radius && ball.y < touched->y;
            if (joins)
                return BallEvent { BallEventKind::Stack, ball.id, 0.0f, {}, touched->figure, touched->ball };
            bounce_off(world, ball, *touched);
        }
    }

    if (ball.vy > 0.0f) {
        int32_t xi = pixel_of(ball.x);
        const SurfaceRef* landing = nullptr;
        float landing_surface = 0.0f;
        for (const SurfaceRef& ref : world.surface_refs) {
            if (!ref_holds(ref, xi))
                continue;
            float surface = static_cast<float>(ref.y) - column_height_at(world, ref.kind, ref.id, ref.origin, xi);
            float top = surface + 0.12f * r;
            // The ball's bottom must have been at most 6 scaled pixels below the landing line
            // before the step and reach the line now. This catches a crossing within one frame but
            // ignores surfaces already well above the ball.
            if (old_y + r <= top + 6.0f * s && top <= ball.y + r && (!landing || surface < landing_surface)) {
                landing = &ref;
                landing_surface = surface;
            }
        }
        if (landing) {
            // k falls as the ball grows, so big balls break more easily. At scale 1, radius 24
            // gives k = 1 / 1.3, about 0.77. With ball_strength 10000, speed 600 is an impact of 4
            // and energy 0.64, which lands; speed 900 gives 1.44, which chips; energy from about
            // 3.85 shatters.
            float k = 1.0f / (0.15f * std::sqrt(std::max(2.0f * r / (METRE * s) / 0.08f, 0.0f)) + 1.0f);
            float impact = std::hypot(ball.vx, ball.vy) / (METRE * s);
            float energy = 400.0f * impact * impact / std::max(world.snow.ball_strength, 1.0f);
            BallEventKind kind = k > energy ? BallEventKind::Land : energy < 5.0f * k ? BallEventKind::Chip : BallEventKind::Shatter;
            return BallEvent { kind, ball.id, landing_surface, *landing, 0, 0 };
        }
    }
    if (!collided) {
        // The top edge is not tested, since gravity brings a ball above it back down.
        const Rect& bounds = world.bounds;
        if (ball.y - r > static_cast<float>(bounds.b) + 50.0f || ball.x < static_cast<float>(bounds.l) - 300.0f
            || ball.x > static_cast<float>(bounds.r) + 300.0f)
            return BallEvent { BallEventKind::Gone, ball.id, 0.0f, {}, 0, 0 };
    }
    return std::nullopt;
}

void land_and_chip(SnowWorld& world, const BallEvent& event)
{
    Ball* ball = find_ball(world, event.ball);
    if (!ball)
        return;
    float s = world.scale;
    // Speed and radius are read before the hook, which may change the ball; the ball is looked up
    // again afterwards because it may be gone or have moved in memory.
    float vx = ball->vx;
    float r0 = ball->radius;
    decor_hooks().land_ball(world, event.ball, event.ref, event.surface_y);
    ball = find_ball(world, event.ball);
    if (!ball)
        return;
    XorShift64& rng = world.rng;
    // A chip costs 20 to 35% of the snow: with a draw of 0.5 a volume of 1000 loses 275.
    float lost = (0.2f + 0.15f * rng.next_f32()) * ball->volume;
    ball->volume -= lost;
    ball->radius = std::min(ball_radius_for_volume(ball->volume), r0);
    float direction = std::abs(vx) > CHIP_DIRECTION_SPEED * s ? sign_of(vx) : random_side(rng);
    float x = ball->x;
    float y = ball->y;
    float r = ball->radius;
    if (lost > 0.0f) {
        // The draw is below 1, so the floor is 0 or 1 and two or three pieces break off.
        int pieces = 2 + static_cast<int>(std::floor(1.99f * rng.next_f32()));
        std::vector<float> weights = burst_weights(world, pieces);
        for (float weight : weights) {
            float pvx = (120.0f * rng.next_f32() + 60.0f) * direction * s + 0.2f * vx;
            float pvy = -(80.0f * rng.next_f32() + 40.0f) * s;
            spawn_clump(world, x + 0.8f * r * direction, y - 0.3f * r, pvx, pvy, lost * weight);
        }
    }
    int splashes = round_to<int>(4.0f * world.snow.dust_amount);
    for (int i = 0; i < splashes; ++i) {
        float speed = (120.0f * rng.next_f32() + 60.0f) * s;
        // Angles from PI to 2 PI have a negative sine, which sends the splashes upward.
        float angle = PI + PI * rng.next_f32();
        spawn_splash(world, x + 0.6f * r * direction, y, speed * std::cos(angle), speed * std::sin(angle));
    }
}

void stack_ball(SnowWorld& world, const BallEvent& event)
{
    decor_hooks().knock_apart_snowman(world, event.ball);
    Figure* figure = find_figure_numbered(world, event.figure);
    Ball* ball = find_ball(world, event.ball);
    // The size is checked again because another ball may have joined this figure earlier in the
    // same event list.
    if (!figure || !ball || figure->balls.empty() || figure->balls.size() > 2)
        return;
    const Ball* top = find_ball(world, figure->balls.back());
    if (!top)
        return;
    ball->state = BallState::Resting;
    ball->vx = 0.0f;
    ball->vy = 0.0f;
    // Keeps 0.35 of the sideways miss, at most 18% of the lower ball's radius. On a top ball of
    // radius 40, landing 30 to the right gives 10.5, cut to 7.2.
    ball->stack_offset = top->stack_offset + std::clamp(0.35f * (ball->x - top->x), -0.18f * top->radius, 0.18f * top->radius);
    figure->balls.push_back(ball->id);

    // A snowman ends up with one face, on its new top ball. The first face found from the bottom
    // up is kept, so the new ball's own face counts only if no ball below has one.
    std::optional<Face> kept;
    for (int32_t id : figure->balls) {
        Ball* member = find_ball(world, id);
        if (!member || !member->face)
            continue;
        if (!kept)
            kept = std::move(member->face);
        // Moving out of an optional leaves it engaged, so the old face has to be cleared even when
        // it was the one kept.
        member->face.reset();
    }
    if (!kept)
        kept = roll_face(world);
    kept->surprised_until = 0.0f;
    ball->face = std::move(kept);
    figure->celebrate = CELEBRATE_SECONDS;

    float s = world.scale;
    float r = ball->radius;
    for (int i = 0; i < 6; ++i) {
        // Drawn into variables first, because the order in which call arguments are evaluated is
        // not fixed and the random sequence must be.
        float u1 = world.rng.next_f32();
        float u2 = world.rng.next_f32();
        float u3 = world.rng.next_f32();
        spawn_splash(world, ball->x + (2.0f * u3 - 1.0f) * 0.7f * r, ball->y + 0.8f * r, (2.0f * u1 - 1.0f) * 110.0f * s,
            -(90.0f * u2 + 30.0f) * s);
    }
    add_puff(world, ball->x - 0.4f * r, ball->y - 0.5f * r, 3.5f * s);
}

void shatter_ball(SnowWorld& world, int32_t id)
{
    decor_hooks().knock_apart_snowman(world, id);
    const Ball* found = find_ball(world, id);
    if (!found)
        return;
    // Copied before removal, since the pointer would no longer be good for the pieces spawned
    // below.
    Ball ball = *found;
    remove_ball(world, id);

    float s = world.scale;
    XorShift64& rng = world.rng;
    float volume = ball.volume;
    float r = ball.radius;
    // True for a ball falling faster than 200 scaled: its pieces are thrown into the upper half
    // circle, those of other balls all around.
    bool upward = ball.vy > 200.0f * s;
    float kept_vx = (upward ? 0.45f : 0.25f) * ball.vx;
    if (volume > 0.0f) {
        // One piece per 6 units of snow within limits: volume 300 gives 50 pieces, 30 gives the
        // minimum of 8 and 600 the maximum of 90.
        int pieces = std::clamp(saturating_cast<int>(std::ceil(volume / 6.0f)), 8, 90);
        std::vector<float> weights = burst_weights(world, pieces);
        for (float weight : weights) {
            float piece = volume * weight;
            float angle = upward ? PI + PI * rng.next_f32() : 2.0f * PI * rng.next_f32();
            // The square root spreads pieces evenly over the disc's area; a plain draw would crowd
            // them at the centre.
            float distance = std::sqrt(rng.next_f32()) * 0.8f * r;
            // Small pieces fly faster: one with 4% of the snow gets factor 1.0, one with 81% gets
            // the floor of 0.3.
            float speed = std::max(1.2f - std::sqrt(piece / volume), 0.3f) * (120.0f + 380.0f * rng.next_f32()) * s
                * world.snow.fragment_speed;
            float cx = std::cos(angle);
            float sy = std::sin(angle);
            spawn_clump(world, ball.x + distance * cx, ball.y + distance * sy, speed * cx + kept_vx,
                speed * sy - 0.15f * std::abs(ball.vy) - 140.0f * s, piece);
        }
    }
    int splashes = round_to<int>(12.0f * world.snow.dust_amount);
    for (int i = 0; i < splashes; ++i) {
        float angle = 2.0f * PI * rng.next_f32();
        float speed = (80.0f + 200.0f * rng.next_f32()) * s;
        float cx = std::cos(angle);
        float sy = std::sin(angle);
        spawn_splash(world, ball.x + 0.6f * r * cx, ball.y + 0.6f * r * sy, speed * cx, speed * sy - 60.0f * s);
    }
    for (int i = 0; i < 3; ++i) {
        float u = rng.next_f32();
        float v = rng.next_f32();
        add_puff(world, ball.x + (2.0f * u - 1.0f) * r, ball.y + 0.5f * (2.0f * v - 1.0f) * r, 3.0f * s);
    }
}

void knock_snowman(SnowWorld& world, const BallEvent& event)
{
    Ball* incoming = find_ball(world, event.ball);
    Figure* figure = find_figure_numbered(world, event.figure);
    if (!incoming || !figure) {
        shatter_ball(world, event.ball);
        return;
    }
    auto hit = std::find(figure->balls.begin(), figure->balls.end(), event.target_ball);
    if (hit == figure->balls.end()) {
        shatter_ball(world, event.ball);
        return;
    }
    float s = world.scale;
    float t = world.time;
    float vx_in = incoming->vx;
    float vy_in = incoming->vy;
    // The ball that was hit and those above it fly off, while those below stay. The numbers are
    // copied first because erasing invalidates the iterator.
    std::vector<int32_t> flung(hit, figure->balls.end());
    figure->balls.erase(hit, figure->balls.end());

    std::optional<Face> last_face;
    for (size_t level = 0; level < flung.size(); ++level) {
        float vx;
        float vy;
        if (level == 0) {
            vx = 0.55f * vx_in;
            vy = -260.0f * s + 0.3f * vy_in;
        } else {
            // Drawn before the ball is looked up, so a missing ball does not shift the random
            // sequence.
            float u1 = world.rng.next_f32();
            float u2 = world.rng.next_f32();
            vx = (2.0f * u1 - 1.0f) * 70.0f * s + 0.4f * vx_in;
            // Higher balls are thrown up harder: at scale 1 level 1 leaves at 240 to 320 upward,
            // level 2 at 280 to 360.
            vy = -200.0f * s - 80.0f * s * u2 - 40.0f * s * static_cast<float>(level);
        }
        Ball* ball = find_ball(world, flung[level]);
        if (!ball)
            continue;
        ball->state = BallState::Flying;
        ball->vx = vx;
        ball->vy = vy;
        ball->ignore_figures_until = t + IGNORE_FIGURES_SECONDS;
        if (ball->face) {
            ball->face->surprised_until = t + 1.6f;
            last_face = ball->face;
        }
    }

    figure = find_figure_numbered(world, event.figure);
    if (figure->balls.empty()) {
        // Copied out because erasing shuffles the figures while the comparison still needs the
        // number.
        int32_t number = figure->number;
        std::erase_if(world.figures, [&](const Figure& f) { return f.number == number; });
    } else if (Ball* top = find_ball(world, figure->balls.back())) {
        if (top->face) {
            top->face->surprised_until = t + CELEBRATE_SECONDS;
        } else if (last_face) {
            // The flung ball keeps its face and hat, so the new top gets a copy of the face with
            // the hat set to 0.
            Face copy = *last_face;
            copy.hat = 0;
            copy.surprised_until = t + CELEBRATE_SECONDS;
            top->face = copy;
        }
    }
    ++world.knocked_snowmen;
    shatter_ball(world, event.ball);
}

void apply_event(SnowWorld& world, const BallEvent& event)
{
    switch (event.kind) {
    case BallEventKind::Land:
        decor_hooks().land_ball(world, event.ball, event.ref, event.surface_y);
        break;
    case BallEventKind::Chip:
        land_and_chip(world, event);
        break;
    case BallEventKind::Stack:
        stack_ball(world, event);
        break;
    case BallEventKind::Knock:
        knock_snowman(world, event);
        break;
    case BallEventKind::Shatter:
        shatter_ball(world, event.ball);
        break;
    case BallEventKind::Gone:
        decor_hooks().knock_apart_snowman(world, event.ball);
        remove_ball(world, event.ball);
        break;
    }
}

}

// Inverts volume = PI × r² / 2, so four times the snow doubles the radius: 628 gives about 20,
// 2513 about 40. A negative volume counts as 0.
float ball_radius_for_volume(float volume)
{
    return std::sqrt(2.0f * std::max(volume, 0.0f) / PI);
}

std::vector<float> burst_weights(SnowWorld& world, int count)
{
    XorShift64& rng = world.rng;
    std::vector<float> weights;
    if (count <= 0)
        return weights;
    float shape = std::clamp(world.snow.fragment_shape, 0.2f, 2.0f);
    // The base runs from 1 down to just above 0.03, so the power stays finite. A smaller shape
    // makes a longer tail: at shape 0.5 a draw of 0 gives 1, 0.5 gives about 3.8, and draws near 1
    // approach 1100.
    for (int i = 0; i < count; ++i)
        weights.push_back(std::pow(1.0f - 0.97f * rng.next_f32(), -1.0f / shape));
    std::sort(weights.begin(), weights.end(), std::greater<float>());
    // One to three of the largest weights are boosted, but no more than there are. The first is
    // multiplied by 2.5 to 4, the second by 1.9 to 3.4, the third by 1.3 to 2.8.
    int boosted = std::min(static_cast<int>(std::floor(2.99f * rng.next_f32())) + 1, count);
    for (int i = 0; i < boosted; ++i)
        weights[static_cast<size_t>(i)] *= 2.5f + 1.5f * rng.next_f32() - 0.6f * static_cast<float>(i);
    float total = 0.0f;
    for (float weight : weights)
        total += weight;
    // With the sum brought to 1, callers can multiply each weight by a volume and share out just
    // that much snow.
    for (float& weight : weights)
        weight = total > 0.0f ? weight / total : 1.0f / static_cast<float>(count);
    return weights;
}

void move_snowballs(SnowWorld& world)
{
    if (world.balls.empty()) {
        // Without balls a drag has nothing left to hold.
        world.ball_drag.reset();
        return;
    }
    move_held_ball(world);
    decor_hooks().keep_snowmen_on_surfaces(world);

    std::vector<BallTarget> targets = build_targets(world);
    std::vector<BallEvent> events;
    for (size_t i = 0; i < world.balls.size(); ++i) {
        const Ball& ball = world.balls[i];
        // A flying ball whose centre is inside a blocked rectangle is left as it is and keeps its
        // speed until the rectangle is gone.
        if (ball.state != BallState::Flying || any_contains_point(world.blocked_rects, ball.x, ball.y))
            continue;
        if (std::optional<BallEvent> event = fly_ball(world, i, targets))
            events.push_back(*event);
    }
    for (const BallEvent& event : events)
        apply_event(world, event);
}

}
