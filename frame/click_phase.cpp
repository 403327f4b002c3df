// Applying the event tap's clicks to the world, once per frame, before the step.

#include "frame/click_phase.h"

#include "base/numbers.h"
#include "frame/click_input.h"
#include "sim/pile_columns.h"
#include "sim/pile_geometry.h"
#include "sim/spawning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Drains the queued mouse events in one swap and applies them in arrival order. A press runs
// through a fixed chain of attempts and stops at the first that succeeds; a release goes to the
// end_drag hook. Picking up a ball and gathering a new one both end by setting world.ball_drag,
// and while that is set further presses are ignored. Trees and figures are reached through
// function pointers that start as no-ops, so the phase also runs before hooks are installed.
constexpr float PI = std::numbers::pi_v<float>;
constexpr float PICK_DISTANCE = 4.0f;     // × scale, from a ball's edge
constexpr float GATHER_RADIUS = 5.5f;     // × scale: 11 × scale × 0.5
constexpr float SMALLEST_BALL = 3.5f;     // × scale, radius
constexpr float ABOVE_SNOW = 8.0f;        // × scale
constexpr float BELOW_SURFACE = 3.0f;     // × scale
constexpr float MIN_COLUMN = 0.3f;
constexpr float GATHER_SHARE = 0.75f;
constexpr int GATHER_SPLASHES = 5;

void end_drag_noop(SnowWorld&) { }
std::vector<Rect> no_rects(const SnowWorld&) { return {}; }
bool no_tree(SnowWorld&, float, float) { return false; }
void carry_noop(SnowWorld&, int32_t) { }
void save_noop(SnowWorld&) { }
bool edit_mode_off() { return false; }
void leave_noop() { }

constexpr ClickHooks NO_CLICK_HOOKS { end_drag_noop, no_rects, no_tree, no_tree, carry_noop, save_noop, edit_mode_off, leave_noop };
ClickHooks CLICK_HOOKS = NO_CLICK_HOOKS;

// A null replacement leaves the slot as it is, no-op or earlier hook, so each slot stays callable
// without a null check.
template<typename Function>
void take_if_set(Function& slot, Function replacement)
{
    if (replacement)
        slot = replacement;
}

bool in_any(const std::vector<Rect>& rects, float x, float y) { return any_contains_point(rects, x, y); }

// Picks the ball whose edge is closest to the pointer. The gap is negative inside a ball: a radius
// of 10 with the pointer 7 from the centre gives -3, which beats a ball whose edge is 2 away.
bool pick_ball(SnowWorld& world, float x, float y)
{
    const Ball* nearest = nullptr;
    float nearest_gap = 0.0f;
    for (const Ball& ball : world.balls) {
        bool going_away = std::any_of(world.figures.begin(), world.figures.end(), [&](const Figure& figure) {
            return figure.mode == FigureMode::Away && std::find(figure.balls.begin(), figure.balls.end(), ball.id) != figure.balls.end();
        });
        if (going_away)
            continue;
        float gap = std::hypot(ball.x - x, ball.y - y) - ball.radius;
        if (!nearest || gap < nearest_gap) {
            nearest = &ball;
            nearest_gap = gap;
        }
    }
    if (!nearest || !(nearest_gap < PICK_DISTANCE * world.scale))
        return false;
    // Id and offset are copied before the hook runs, because nearest points into world.balls and
    // the hook receives a mutable world.
    int32_t id = nearest->id;
    Vec2 offset { nearest->x - x, nearest->y - y };
    CLICK_HOOKS.carry_ball(world, id);
    world.ball_drag = BallDrag { {}, offset, id };
    return true;
}

struct Candidate {
    SurfaceRef ref;
    std::vector<float>* columns { nullptr };
    int64_t column { 0 };
    float top { 0.0f };
};

}

const ClickHooks& click_hooks() { return CLICK_HOOKS; }

void set_click_hooks(const ClickHooks& hooks)
{
    take_if_set(CLICK_HOOKS.end_drag, hooks.end_drag);
    take_if_set(CLICK_HOOKS.compute_tree_hit_rects, hooks.compute_tree_hit_rects);
    take_if_set(CLICK_HOOKS.start_tree_drag, hooks.start_tree_drag);
    take_if_set(CLICK_HOOKS.pick_tree_at, hooks.pick_tree_at);
    take_if_set(CLICK_HOOKS.carry_ball, hooks.carry_ball);
    take_if_set(CLICK_HOOKS.save_picked_tree, hooks.save_picked_tree);
    take_if_set(CLICK_HOOKS.tree_edit_mode, hooks.tree_edit_mode);
    take_if_set(CLICK_HOOKS.leave_tree_edit_mode, hooks.leave_tree_edit_mode);
}

void reset_click_hooks_for_test() { CLICK_HOOKS = NO_CLICK_HOOKS; }

bool make_snowball_at(SnowWorld& world, float x, float y)
{
    if (world.balls.size() >= MAX_BALLS || world.surface_refs.empty())
        return false;
    float s = world.scale;
    int32_t xi = saturating_cast<int32_t>(x);
    std::optional<Candidate> best;
    for (const SurfaceRef& ref : world.surface_refs) {
        if (!(ref.x0 <= xi && xi < ref.x1))
            continue;
        int64_t offset = static_cast<int64_t>(xi) - ref.origin;
        if (offset < -1)
            continue;
        std::vector<float>* columns = pile_columns(world, ref);
        int64_t column = offset / COLUMN_WIDTH_PX;
        if (!columns || column >= static_cast<int64_t>(columns->size()))
            continue;
        float height = (*columns)[static_cast<size_t>(column)];
        float top = static_cast<float>(ref.y) - height;
        // At scale 1, with ref.y 500 and a height of 10, a press counts from y 482 to 503.
        if (!(height > MIN_COLUMN) || !(y >= top - ABOVE_SNOW * s && y <= static_cast<float>(ref.y) + BELOW_SURFACE * s))
            continue;
        // y grows downwards, so the smaller top is the higher snow; on a tie the earlier surface
        // stays.
        if (!best || top < best->top)
            best = Candidate { ref, columns, column, top };
    }
    if (!best)
        return false;

    std::vector<float>& columns = *best->columns;
    float reach = GATHER_RADIUS * s;
    int64_t n = saturating_cast<int64_t>(std::ceil(reach));
    // Gathering stays within the columns this surface covers; x1 is exclusive, hence the minus
    // one.
    int64_t first_column = column_of(best->ref.x0, best->ref.origin);
    int64_t last_column = column_of(static_cast<int64_t>(best->ref.x1) - 1, best->ref.origin);
    std::vector<std::pair<size_t, float>> taken;
    float volume = 0.0f;
    for (int64_t d = -n; d <= n; ++d) {
        int64_t column = best->column + d;
        if (column < 0 || column >= static_cast<int64_t>(columns.size()) || column < first_column || column > last_column)
            continue;
        float ratio = static_cast<float>(d) / reach;
        // The share falls off as a parabola from the clicked column. With a reach of 5.5, d = 0
        // takes 0.75 of the height, d = 3 about 0.53, and d = 6 is clamped to nothing.
        float amount = columns[static_cast<size_t>(column)] * GATHER_SHARE * std::max(1.0f - ratio * ratio, 0.0f);
        if (amount > 0.0f) {
            taken.emplace_back(static_cast<size_t>(column), amount);
            volume += amount;
        }
    }
    float smallest = SMALLEST_BALL * s;
    // No snow has been removed yet, so giving up here leaves the pile untouched. At scale 1 the
    // limit is about 19.2, which an even depth of about 3.5 reaches.
    if (!(volume >= PI * smallest * smallest * 0.5f))
        return false;
    for (auto [column, amount] : taken)
        columns[column] -= amount;
    // Read after the removal, so the ball rests on the lowered snow.
    float top = static_cast<float>(best->ref.y) - columns[static_cast<size_t>(best->column)];

    XorShift64& rng = world.rng;
    uint64_t high = static_cast<uint64_t>(rng.next_f32() * 16777216.0f);
    uint64_t low = static_cast<uint64_t>(rng.next_f32() * 16777216.0f);
    Ball ball;
    ball.id = ++world.ball_counter;
    ball.seed = (high << 24) | low;
    // Solves PI × r² / 2 = volume, the same half-disc area as the minimum above: 22.1 gives a
    // radius of about 3.75.
    ball.radius = std::sqrt(2.0f * volume / PI);
    ball.volume = volume;
    ball.x = x;
    ball.y = top - ball.radius + 0.12f * ball.radius;
    ball.state = BallState::Held;
    world.ball_drag = BallDrag { {}, Vec2 { 0.0f, ball.y - y }, ball.id };
    float r = ball.radius;
    world.balls.push_back(std::move(ball));
    for (int i = 0; i < GATHER_SPLASHES; ++i) {
        // Drawn one by one into variables because C++ leaves the evaluation order of call
        // arguments open, which would make the splashes depend on the compiler.
        float u1 = rng.next_f32();
        float u2 = rng.next_f32();
        float u3 = rng.next_f32();
        spawn_splash(world, (2.0f * u3 - 1.0f) * r + x, top, (2.0f * u1 - 1.0f) * 80.0f * s, -(90.0f * u2 + 40.0f) * s);
    }
    return true;
}

void apply_press(SnowWorld& world, float x, float y)
{
    if (world.ball_drag || world.tree_drag.active())
        return;
    bool pick = false;
    // In edit mode, a press off the front tree without Shift only leaves the mode; with Shift it
    // skips balls, dragging and snow and goes straight to the tree pick.
    if (world.edit_mode && !in_any(CLICK_HOOKS.compute_tree_hit_rects(world), x, y)) {
        if (world.shift) {
            pick = true;
        } else {
            if (CLICK_HOOKS.tree_edit_mode())
                CLICK_HOOKS.leave_tree_edit_mode();
            return;
        }
    }
    if (!pick) {
        if (pick_ball(world, x, y))
            return;
        if (world.edit_mode && CLICK_HOOKS.start_tree_drag(world, x, y))
            return;
        if (make_snowball_at(world, x, y))
            return;
    }
    if (!CLICK_HOOKS.pick_tree_at(world, x, y) && CLICK_HOOKS.tree_edit_mode())
        CLICK_HOOKS.leave_tree_edit_mode();
}

void apply_queued_clicks(SnowWorld& world)
{
    std::vector<ClickEvent> events;
    {
        // The lock covers only the swap, so hooks run without it and new events can be queued
        // meanwhile; those wait for the next call.
        std::lock_guard guard(CLICK_QUEUE.lock);
        events.swap(CLICK_QUEUE.events);
    }
    for (const ClickEvent& event : events) {
        // Each release reaches end_drag, even when its press started no drag.
        if (event.down)
            apply_press(world, event.x, event.y);
        else
            CLICK_HOOKS.end_drag(world);
    }
    if (world.picked_tree)
        CLICK_HOOKS.save_picked_tree(world);
}

}
