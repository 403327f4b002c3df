// Snowmen standing in the snow: landing, following the surface, being thrown
// off a window, knocked apart or picked up.

#include "decor/snowmen.h"

#include "base/numbers.h"
#include "sim/snowman_lookup.h"
#include "sim/spawning.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr float SINK_FRACTION = 0.88f; // a ball sinks 0.12 of its radius into the snow
// Measured against the smaller of two touching balls: radii 16 and 12 put the centres 28 − 0.22 ×
// 12 = 25.36 px apart.
constexpr float BALL_OVERLAP = 0.22f;
constexpr float HOP_SECONDS = 0.4f;
constexpr float HOP_HEIGHT = 24.0f; // × scale
constexpr float SWAY = 0.05f;
constexpr float SWAY_RATE = 11.0f;
constexpr float IGNORE_FIGURES_SECONDS = 0.4f;
constexpr float SURPRISE_SECONDS = 1.6f;
constexpr float LEVEL_LIFT = 80.0f;  // × scale, px/s per level
constexpr float KNOCK_SPREAD = 70.0f; // × scale
constexpr float KNOCK_KEEP = 0.8f;
constexpr float KNOCK_LEVEL_LIFT = 40.0f; // × scale
constexpr float SPLASH_SPEED_STEP = 200.0f; // × scale
constexpr int MAX_LANDING_SPLASHES = 8;

float lerp(float a, float b, float p) { return a + (b - a) * p; }

// What a figure stands on. For a window pile, x counts from the window's left edge and key is the
// window id; for a ground pile, x is the screen position and key is the index into ground_piles.
struct Support {
    FigureSupport support { FigureSupport::GroundPile };
    float x { 0.0f };
    uint64_t key { 0 };
};

void rebind(Figure& figure, const Support& support, float surface_y, float abs_x)
{
    figure.support = support.support;
    figure.x = support.x;
    figure.key = support.key;
    figure.surface_y = surface_y;
    figure.abs_x = abs_x;
}

void spray_landing_splashes(SnowWorld& world, float x, float surface_y, float radius, float speed)
{
    float s = world.scale;
    // At scale 1 a ball landing at 450 px/s gives 2 + 2 = 4 splashes; from 1200 px/s on, the cap
    // of 8 holds.
    int count = std::min(2 + saturating_cast<int>(std::floor(speed / (SPLASH_SPEED_STEP * s))), MAX_LANDING_SPLASHES);
    for (int i = 0; i < count; ++i) {
        // Drawn into named values first, because C++ doesn't fix the order in which call arguments
        // are evaluated and the random sequence could then vary.
        float u1 = world.rng.next_f32();
        float u2 = world.rng.next_f32();
        float u3 = world.rng.next_f32();
        spawn_splash(world, x + (2.0f * u3 - 1.0f) * 0.8f * radius, surface_y, (2.0f * u1 - 1.0f) * 90.0f * s,
            -(100.0f * u2 + 40.0f) * s);
    }
}

// The surface under a standing figure and where it stands, or none when the
// surface is gone.
struct Placement {
    float abs_x { 0.0f };
    float surface_y { 0.0f };
    // False keeps the figure but marks it as not placed, while a missing Placement makes
    // keep_snowmen_on_surfaces drop it.
    bool placed { false };
};

std::optional<Placement> place_on_ground(const SnowWorld& world, uint64_t key, float x)
{
    if (key >= world.ground_piles.size())
        return std::nullopt;
    const GroundPile& pile = world.ground_piles[static_cast<size_t>(key)];
    // A figure walking off the left edge has an x before the pile's origin; it then takes column
    // 0's height instead of a negative column.
    int64_t column = std::max<int64_t>(0, column_at_offset(x - static_cast<float>(pile.origin)));
    return Placement { x, static_cast<float>(pile.ground_y) - ground_column(world, key, column), true };
}

bool window_surface_covers(const SnowWorld& world, uint64_t window_id, float abs_x)
{
    int64_t pixel = saturating_cast<int64_t>(std::floor(abs_x));
    return std::any_of(world.surface_refs.begin(), world.surface_refs.end(), [&](const SurfaceRef& ref) {
        return ref.kind == SurfaceKind::WindowPile && ref.id == window_id && ref.x0 <= pixel && pixel < ref.x1;
    });
}

std::optional<Placement> place_on_window(const SnowWorld& world, uint64_t key, float x)
{
    auto pile = world.window_piles.find(key);
    if (pile == world.window_piles.end())
        return std::nullopt;
    const Rect& rect = pile->second.rect;
    float width = static_cast<float>(static_cast<int64_t>(rect.r) - rect.l);
    // Written as a negated range so that a NaN x also counts as off the window. A window made
    // narrower than x loses the figure here.
    if (!(x >= 0.0f && x < width))
        return std::nullopt;
    float abs_x = static_cast<float>(rect.l) + x;
    float surface_y = static_cast<float>(rect.t) - window_column(world, key, column_at_offset(x));
    return Placement { abs_x, surface_y, window_surface_covers(world, key, abs_x) };
}

// Never empty, so a hop in progress is not dropped when its target vanishes: the target then falls
// back to the start point and the figure hops on the spot. The target is read anew on each call,
// so the hop bends towards a window that moves.
Placement hop_placement(const SnowWorld& world, const Figure& figure)
{
    float p = std::min(figure.mode_time / HOP_SECONDS, 1.0f);
    float target_x = figure.hop_from_x;
    float target_y = figure.hop_from_y;
    if (figure.hop_support == FigureSupport::WindowPile) {
        auto pile = world.window_piles.find(figure.hop_key);
        if (pile != world.window_piles.end()) {
            target_y = static_cast<float>(pile->second.rect.t) - window_column(world, figure.hop_key, column_at_offset(figure.hop_x));
            target_x = figure.hop_x + static_cast<float>(pile->second.rect.l);
        }
    } else if (figure.hop_support == FigureSupport::GroundPile) {
        if (std::optional<Placement> ground = place_on_ground(world, figure.hop_key, figure.hop_x)) {
            target_x = figure.hop_x;
            target_y = ground->surface_y;
        }
    }
    // Parabola that is 0 at both ends and peaks halfway: at scale 1 the lift is 18 px for p = 0.25
    // and 24 px for p = 0.5. It is subtracted because y grows downwards.
    float arc = 4.0f * p * (1.0f - p) * HOP_HEIGHT * world.scale;
    return Placement { lerp(figure.hop_from_x, target_x, p), lerp(figure.hop_from_y, target_y, p) - arc, true };
}

// Works from the bottom up, as each ball's height comes from the one below. An id without a ball
// is skipped, and the next ball rests on the last one found.
void stack_balls(SnowWorld& world, const Figure& figure, float sway)
{
    Ball* below = nullptr;
    for (int32_t id : figure.balls) {
        Ball* ball = find_ball(world, id);
        if (!ball)
            continue;
        if (!below)
            ball->y = figure.surface_y - SINK_FRACTION * ball->radius;
        else
            ball->y = below->y - below->radius - ball->radius + BALL_OVERLAP * std::min(ball->radius, below->radius);
        // The shift grows with height above the surface, so the figure leans from its foot: 100 px
        // up, the largest sway moves a ball 5 px.
        ball->x = figure.abs_x + ball->stack_offset + (figure.surface_y - ball->y) * sway;
        below = ball;
    }
}

}

void land_ball(SnowWorld& world, int32_t ball_id, const SurfaceRef& surface, float surface_y)
{
    Ball* ball = find_ball(world, ball_id);
    if (!ball)
        return;
    Figure* figure = find_figure_holding(world, ball_id);
    bool carried_bottom = figure && figure->balls.front() == ball_id && figure->support == FigureSupport::Carried;

    Support support;
    // Takes out the bottom ball's own offset to get the figure's x; stack_balls adds it back, so
    // the ball doesn't jump sideways.
    float x = ball->x - (carried_bottom ? ball->stack_offset : 0.0f);
    if (surface.kind == SurfaceKind::GroundPile) {
        support = { FigureSupport::GroundPile, x, surface.id };
    } else {
        auto pile = world.window_piles.find(surface.id);
        int32_t left = pile != world.window_piles.end() ? pile->second.rect.l : surface.origin;
        support = { FigureSupport::WindowPile, x - static_cast<float>(left), surface.id };
    }

    // Must be read before the velocity is cleared below, since the splash count depends on it.
    float speed = std::hypot(ball->vx, ball->vy);
    ball->state = BallState::Resting;
    ball->vx = 0.0f;
    ball->vy = 0.0f;
    // Only the bottom ball is set down here; stack_balls moves the others on the next
    // keep_snowmen_on_surfaces. This branch leaves faces alone.
    if (carried_bottom && figure->balls.size() >= 2) {
        ball->y = surface_y - SINK_FRACTION * ball->radius;
        rebind(*figure, support, surface_y, ball->x - ball->stack_offset);
    } else {
        ball->face.reset();
        if (carried_bottom) {
            ball->y = surface_y - SINK_FRACTION * ball->radius;
            rebind(*figure, support, surface_y, ball->x - ball->stack_offset);
        } else {
            ball->stack_offset = 0.0f;
            ball->y = surface_y - SINK_FRACTION * ball->radius;
            Figure standing;
            standing.balls = { ball_id };
            rebind(standing, support, surface_y, ball->x);
            standing.home_support = -1;
            standing.mode = FigureMode::Standing;
            standing.number = next_figure_number(world);
            standing.placed = 1;
            standing.walk_dir = 1;
            world.figures.push_back(std::move(standing));
        }
    }
    // The figure list may have grown; the ball itself has not moved in its list.
    ball = find_ball(world, ball_id);
    spray_landing_splashes(world, ball->x, surface_y, ball->radius, speed);
}

void keep_snowmen_on_surfaces(SnowWorld& world)
{
    float sway_now = SWAY * std::sin(SWAY_RATE * world.time);
    // Numbers are collected and the figures erased after the loop, since erasing inside it would
    // break the running iteration. Numbers stay right while positions shift.
    std::vector<int32_t> removed;
    for (Figure& figure : world.figures) {
        // Checked before any surface lookup, so a figure that is away stays in the list even if
        // its surface is gone.
        if (figure.mode == FigureMode::Away) {
            figure.placed = 0;
            continue;
        }
        std::optional<Placement> placement;
        float sway = 0.0f;
        if (figure.mode == FigureMode::Hopping) {
            placement = hop_placement(world, figure);
            sway = sway_now;
        } else {
            switch (figure.support) {
            case FigureSupport::GroundPile:
                placement = place_on_ground(world, figure.key, figure.x);
                break;
            case FigureSupport::WindowPile:
                placement = place_on_window(world, figure.key, figure.x);
                break;
            case FigureSupport::Carried: {
                // The reverse of the stacking: the surface is derived from the carried bottom
                // ball. At y 100 with radius 20 it lies at 117.6, so stack_balls leaves that ball
                // in place and lines up the others above it.
                const Ball* bottom = figure.balls.empty() ? nullptr : find_ball(world, figure.balls.front());
                if (bottom)
                    placement = Placement { bottom->x - bottom->stack_offset, bottom->y + SINK_FRACTION * bottom->radius, true };
                break;
            }
            }
            if (figure.mode == FigureMode::Leaving || figure.mode == FigureMode::Returning)
                sway = sway_now;
        }
        if (!placement) {
            removed.push_back(figure.number);
            continue;
        }
        figure.abs_x = placement->abs_x;
        figure.surface_y = placement->surface_y;
        figure.placed = placement->placed ? 1 : 0;
        stack_balls(world, figure, sway);
    }
    for (int32_t number : removed) {
        auto figure = std::find_if(world.figures.begin(), world.figures.end(), [&](const Figure& f) { return f.number == number; });
        if (figure == world.figures.end())
            continue;
        for (int32_t id : figure->balls) {
            if (Ball* ball = find_ball(world, id))
                ball->state = BallState::Flying;
        }
        world.figures.erase(figure);
    }
}

void release_snowmen_on(SnowWorld& world, uint64_t window_id, float vx, float vy, float spread)
{
    float s = world.scale;
    float t = world.time;
    for (size_t i = 0; i < world.figures.size();) {
        Figure& figure = world.figures[i];
        if (figure.mode == FigureMode::Away || figure.support != FigureSupport::WindowPile || figure.key != window_id) {
            ++i;
            continue;
        }
        // The ids are moved out first because the erase destroys the figure. Index i stays put
        // afterwards, as the next figure has slid into it.
        std::vector<int32_t> balls = std::move(figure.balls);
        world.figures.erase(world.figures.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t level = 0; level < balls.size(); ++level) {
            // Drawn for every id, so the sequence does not depend on which balls still exist.
            float u1 = world.rng.next_f32();
            float u2 = world.rng.next_f32();
            Ball* ball = find_ball(world, balls[level]);
            if (!ball)
                continue;
            ball->state = BallState::Flying;
            ball->vx = vx + (2.0f * u1 - 1.0f) * spread;
            // With scale 1, vy 0 and spread 100, level 2 leaves at −160 to −210 px/s: higher balls
            // rise faster and the stack comes apart.
            ball->vy = vy - 0.5f * u2 * spread - LEVEL_LIFT * s * static_cast<float>(level);
            ball->ignore_figures_until = t + IGNORE_FIGURES_SECONDS;
            if (ball->face)
                ball->face->surprised_until = t + SURPRISE_SECONDS;
        }
    }
}

void knock_apart_snowman(SnowWorld& world, int32_t ball_id)
{
    auto figure = std::find_if(world.figures.begin(), world.figures.end(), [&](const Figure& f) {
        return std::find(f.balls.begin(), f.balls.end(), ball_id) != f.balls.end();
    });
    if (figure == world.figures.end() || figure->balls.front() != ball_id || figure->support != FigureSupport::Carried)
        return;
    std::vector<int32_t> balls = std::move(figure->balls);
    world.figures.erase(figure);

    float s = world.scale;
    float t = world.time;
    float bvx = 0.0f;
    float bvy = 0.0f;
    if (const Ball* bottom = find_ball(world, ball_id)) {
        bvx = bottom->vx;
        bvy = bottom->vy;
    }
    // Starts above the bottom ball, which keeps its state and velocity; the others inherit 0.8 of
    // that velocity. A bottom ball moving at vx 500 sends them off at 400 ± 70 px/s at scale 1.
    for (size_t level = 1; level < balls.size(); ++level) {
        float u1 = world.rng.next_f32();
        float u2 = world.rng.next_f32();
        Ball* ball = find_ball(world, balls[level]);
        if (!ball)
            continue;
        ball->state = BallState::Flying;
        ball->vx = (2.0f * u1 - 1.0f) * KNOCK_SPREAD * s + KNOCK_KEEP * bvx;
        ball->vy = -LEVEL_LIFT * s * u2 + KNOCK_KEEP * bvy - KNOCK_LEVEL_LIFT * s * static_cast<float>(level);
        ball->ignore_figures_until = t + IGNORE_FIGURES_SECONDS;
        if (ball->face)
            ball->face->surprised_until = t + SURPRISE_SECONDS;
    }
}

void carry_ball(SnowWorld& world, int32_t ball_id)
{
    Ball* ball = find_ball(world, ball_id);
    if (!ball)
        return;
    ball->state = BallState::Held;
    ball->vx = 0.0f;
    ball->vy = 0.0f;

    Figure* figure = find_figure_holding(world, ball_id);
    if (!figure)
        return;
    auto at = std::find(figure->balls.begin(), figure->balls.end(), ball_id);
    // Picking up the bottom ball keeps the figure whole and ends any walk or hop; its home is
    // forgotten too.
    if (at == figure->balls.begin()) {
        figure->support = FigureSupport::Carried;
        figure->mode = FigureMode::Standing;
        figure->home_support = -1;
        figure->shy_time = 0.0f;
        return;
    }
    Figure carried;
    // Balls {1, 2, 3} picked at 2 become {1} and {2, 3}. The lower figure is never emptied, as the
    // bottom ball was handled above.
    carried.balls.assign(at, figure->balls.end());
    figure->balls.erase(at, figure->balls.end());
    carried.support = FigureSupport::Carried;
    carried.home_support = -1;
    carried.mode = FigureMode::Standing;
    // Copied before the push_back below, which may move the list and invalidate the figure
    // pointer. Both positions hold only until keep_snowmen_on_surfaces derives them from the held
    // ball.
    carried.surface_y = figure->surface_y;
    carried.abs_x = figure->abs_x;
    carried.excitement = figure->excitement;
    carried.placed = 1;
    carried.walk_dir = 1;
    carried.number = next_figure_number(world);
    world.figures.push_back(std::move(carried));
}

}
