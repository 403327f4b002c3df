// The snowmen's own life in the step: they blink, get excited near the
// pointer or after a new ball, and in shy mode walk off the screen's ground
// and come back one after another.

#include "sim/snowballs.h"

#include "sim/snowman_lookup.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Runs the snowmen's blinking, excitement and shy walk once per step. animate_snowmen handles
// blinks and excitement first, then calls walk_shy for figures whose top ball has a face. walk_shy
// is a state machine on the figure's mode: it runs the one handler for the current mode, and a
// mode set there is acted on in the next step. The handlers share a Walk built afresh for the
// figure. On a window pile the figure's x counts from the pile's left edge, on a ground pile it is
// a desktop x, so a change of support must change x too.
constexpr float BLINK_SECONDS = 0.14f;
constexpr float ATTENTION_REACH = 170.0f; // × scale
constexpr float SHY_LEAVE_AFTER = 1.0f;
constexpr float HOP_SECONDS = 0.4f;
constexpr float ARRIVAL_PAUSE_SECONDS = 1.5f;
constexpr float HURRY_WALK = 4.0f;
constexpr float HURRY_HOP = 2.0f;

struct Ground {
    size_t index { 0 };
    float l { 0.0f };
    float r { 0.0f };
    float width() const { return r - l; }
};

// A figure on a ground pile is measured against that pile's own area, even while it walks past the
// edge, where a nearest-area search could switch to a neighbouring area midway. Other figures use
// the area nearest to abs_x.
std::optional<Ground> ground_of(const SnowWorld& world, const Figure& figure)
{
    std::optional<size_t> index;
    if (figure.support == FigureSupport::GroundPile) {
        if (figure.key < world.ground_areas.size())
            index = static_cast<size_t>(figure.key);
    } else {
        index = nearest_ground_area(world, figure.abs_x);
    }
    if (!index)
        return std::nullopt;
    const Rect& rect = world.ground_areas[*index].rect;
    return Ground { *index, static_cast<float>(rect.l), static_cast<float>(rect.r) };
}

const WindowPile* window_pile(const SnowWorld& world, uint64_t key)
{
    auto pile = world.window_piles.find(key);
    return pile == world.window_piles.end() ? nullptr : &pile->second;
}

// One side is widened to 64 bits first, so the subtraction cannot overflow.
float pile_width(const WindowPile& pile) { return static_cast<float>(static_cast<int64_t>(pile.rect.r) - pile.rect.l); }

// Moves x towards goal by at most step; true once there.
bool walk_towards(float& x, float goal, float step)
{
    float gap = goal - x;
    // Snapping to the goal prevents overshooting and jittering around it: with a gap of 3 and a
    // step of 5, x lands exactly on the goal.
    if (std::abs(gap) <= step) {
        x = goal;
        return true;
    }
    x += gap > 0.0f ? step : -step;
    return false;
}

void forget_home(Figure& figure)
{
    figure.mode = FigureMode::Standing;
    // With -1 stored, the other home fields keep old values, which go_home reads only after
    // checking home_support.
    figure.home_support = -1;
}

// Only records the landing place; support, key and x stay those of the old surface until hop()
// completes the landing.
void start_hop(Figure& figure, float from_x, float from_y, FigureSupport support, uint64_t key, float x)
{
    figure.mode = FigureMode::Hopping;
    figure.mode_time = 0.0f;
    figure.hop_from_x = from_x;
    figure.hop_from_y = from_y;
    figure.hop_support = support;
    figure.hop_key = key;
    figure.hop_x = x;
}

struct Walk {
    SnowWorld& world;
    Figure& figure;
    float dt;
    bool shy;
    bool hurry;
    Ground ground;
    float largest;  // the figure's largest ball radius
    float top;      // its top ball's radius
};

void leave(Walk& walk)
{
    Figure& figure = walk.figure;
    // Shy mode ended on the way out: the figure turns round, with its recorded home still in
    // place.
    if (!walk.shy) {
        figure.mode = FigureMode::Returning;
        return;
    }
    // Half the ground's width per second: 960 pixels per second on a ground 1920 wide, or 3840 in
    // a hurry.
    float step = walk.ground.width() / 2.0f * walk.dt * (walk.hurry ? HURRY_WALK : 1.0f);
    if (figure.support == FigureSupport::WindowPile) {
        const WindowPile* pile = window_pile(walk.world, figure.key);
        if (!pile)
            return;
        float end = figure.walk_dir < 0 ? 0.0f : pile_width(*pile) - 1.0f;
        if (!walk_towards(figure.x, end, step))
            return;
        float end_x = static_cast<float>(pile->rect.l) + end;
        std::optional<size_t> below = nearest_ground_area(walk.world, end_x);
        if (!below)
            return;
        // Lands one largest radius beyond the window's end, so the figure comes down beside the
        // window and not in line with its edge.
        start_hop(figure, end_x, figure.surface_y, FigureSupport::GroundPile, *below,
            end_x + walk.largest * static_cast<float>(figure.walk_dir));
    } else if (figure.support == FigureSupport::GroundPile) {
        figure.x += step * static_cast<float>(figure.walk_dir);
        // The figure counts as gone only when its centre is a whole largest radius outside the
        // ground, so no ball still overlaps the edge.
        if (figure.x < walk.ground.l - walk.largest || figure.x > walk.ground.r + walk.largest) {
            figure.mode = FigureMode::Away;
            figure.placed = 0;
        }
    }
}

void hop(Walk& walk)
{
    Figure& figure = walk.figure;
    bool to_ground = figure.hop_support == FigureSupport::GroundPile;
    // The hurry shortens only hops down to the ground, from 0.4 to 0.2 seconds; the hop back up to
    // a window keeps its normal length.
    figure.mode_time += walk.dt * (to_ground && walk.hurry ? HURRY_HOP : 1.0f);
    if (figure.mode_time < HOP_SECONDS)
        return;
    if (to_ground) {
        figure.support = FigureSupport::GroundPile;
        figure.key = figure.hop_key;
        figure.x = figure.hop_x;
        figure.mode = FigureMode::Leaving;
    } else if (figure.hop_support == FigureSupport::WindowPile) {
        // If the window went away during the hop, the figure keeps its ground support and x.
        // go_home then finds no home pile and lets it settle on the ground.
        if (window_pile(walk.world, figure.hop_key)) {
            figure.support = FigureSupport::WindowPile;
            figure.key = figure.hop_key;
            figure.x = figure.hop_x;
        }
        figure.mode = FigureMode::Returning;
    }
}

void come_back(Walk& walk)
{
    Figure& figure = walk.figure;
    if (walk.shy)
        return;
    // In this mode shy_time is a countdown below zero: at -0.5 the figure waits another half
    // second out of sight, and at zero or more it comes in at once.
    figure.shy_time += walk.dt;
    if (figure.shy_time < 0.0f)
        return;
    // Placed again from the present ground edges, on the side it left by, so a ground resized in
    // the meantime still has the figure entering from just outside.
    if (figure.support == FigureSupport::GroundPile)
        figure.x = figure.walk_dir < 0 ? walk.ground.l - walk.largest : walk.ground.r + walk.largest;
    figure.mode = FigureMode::Arriving;
    figure.mode_time = 0.0f;
}

void arrive(Walk& walk)
{
    Figure& figure = walk.figure;
    if (walk.shy) {
        figure.mode = FigureMode::Leaving;
        return;
    }
    if (figure.support != FigureSupport::GroundPile) {
        figure.mode = FigureMode::Returning;
        return;
    }
    float goal = figure.walk_dir < 0 ? walk.ground.l + walk.top : walk.ground.r - walk.top;
    // Enters at an eighth of the ground's width per second, a quarter of the normal walking speed.
    // The early return keeps the pause below from counting until the figure has arrived.
    if (!walk_towards(figure.x, goal, walk.ground.width() / 8.0f * walk.dt))
        return;
    figure.mode_time += walk.dt;
    if (figure.mode_time >= ARRIVAL_PAUSE_SECONDS)
        figure.mode = FigureMode::Returning;
}

void go_home(Walk& walk)
{
    Figure& figure = walk.figure;
    if (walk.shy) {
        figure.mode = FigureMode::Leaving;
        return;
    }
    float step = walk.ground.width() / 2.0f * walk.dt;
    if (figure.support == FigureSupport::GroundPile) {
        float m = walk.largest;
        const WindowPile* home_pile = figure.home_support == static_cast<int32_t>(FigureSupport::WindowPile)
            ? window_pile(walk.world, figure.home_key)
            : nullptr;
        // A window now too narrow to contain home_x counts as gone; the figure then stays near its
        // present x.
        if (home_pile && !(pile_width(*home_pile) > figure.home_x))
            home_pile = nullptr;
        float goal = figure.x;
        float side = 0.0f;
        if (home_pile) {
            float l = static_cast<float>(home_pile->rect.l);
            float width = pile_width(*home_pile);
            bool left_end = figure.x < l + width / 2.0f;
            side = left_end ? -m : m;
            // Aims one largest radius outside the nearer end. For a pile at 500, 400 wide, with a
            // radius of 30, that is 470 on the left or 929 on the right.
            goal = left_end ? l - m : l + width - 1.0f + m;
        } else if (figure.home_support == static_cast<int32_t>(FigureSupport::GroundPile)) {
            goal = figure.home_abs_x;
        }
        float low = walk.ground.l + m;
        // std::clamp needs its upper bound not below the lower one; the inner max ensures that on
        // a ground narrower than two radii.
        goal = std::clamp(goal, low, std::max(low, walk.ground.r - m));
        if (!walk_towards(figure.x, goal, step))
            return;
        if (home_pile) {
            float l = static_cast<float>(home_pile->rect.l);
            // Takes the outward offset off again and converts to a pile offset: 470 + 30 - 500 =
            // 0, or 929 - 30 - 500 = 399. The clamp matters when the ground's edge stopped the
            // walk short.
            float landing = std::clamp(figure.x - side - l, 0.0f, pile_width(*home_pile) - 1.0f);
            start_hop(figure, figure.x, figure.surface_y, FigureSupport::WindowPile, figure.home_key, landing);
        } else {
            forget_home(figure);
        }
    } else if (figure.support == FigureSupport::WindowPile) {
        // On its home window the figure walks to its old spot; on another one it settles where it
        // is.
        bool home_here = figure.home_support == static_cast<int32_t>(FigureSupport::WindowPile) && figure.home_key == figure.key;
        if (home_here && !walk_towards(figure.x, figure.home_x, step))
            return;
        forget_home(figure);
    }
}

void walk_shy(SnowWorld& world, Figure& figure, float dt)
{
    bool shy = world.snowmen_hidden;
    if (figure.mode == FigureMode::Standing) {
        if (!shy) {
            // One step without shy mode restarts the wait, so only an unbroken second of it sends
            // a standing figure off.
            figure.shy_time = 0.0f;
            return;
        }
        figure.shy_time += dt;
    }
    std::optional<Ground> ground = ground_of(world, figure);
    if (!ground)
        return;
    float largest = 0.0f;
    float top = 0.0f;
    for (int32_t id : figure.balls) {
        if (const Ball* ball = find_ball(world, id)) {
            largest = std::max(largest, ball->radius);
            // The list runs from bottom to top, so the last ball found leaves its radius here. Ids
            // without a ball are skipped.
            top = ball->radius;
        }
    }
    Walk walk { world, figure, dt, shy, world.shy_share_mode, *ground, largest, top };
    switch (figure.mode) {
    case FigureMode::Standing:
        if (figure.shy_time >= SHY_LEAVE_AFTER) {
            // Leaves by the nearer edge: on a ground from 0 to 1920, x = 600 goes left, and the
            // exact middle goes right.
            figure.walk_dir = figure.abs_x - ground->l < ground->r - figure.abs_x ? -1 : 1;
            // Home is recorded only when leaving from Standing. A figure sent off again while
            // arriving or returning keeps its first home and walking direction.
            figure.home_support = static_cast<int32_t>(figure.support);
            figure.home_x = figure.x;
            figure.home_key = figure.key;
            figure.home_abs_x = figure.abs_x;
            figure.mode = FigureMode::Leaving;
        }
        break;
    case FigureMode::Leaving:
        leave(walk);
        break;
    case FigureMode::Hopping:
        hop(walk);
        break;
    case FigureMode::Away:
        come_back(walk);
        break;
    case FigureMode::Arriving:
        arrive(walk);
        break;
    case FigureMode::Returning:
        // A carried figure has no surface to walk on, so it holds this mode until it is set down
        // or shy mode asks it to leave.
        if (figure.support != FigureSupport::Carried)
            go_home(walk);
        else if (shy)
            figure.mode = FigureMode::Leaving;
        break;
    }
}

bool top_has_face(const SnowWorld& world, const Figure& figure)
{
    if (figure.balls.empty())
        return false;
    const Ball* top = find_ball(world, figure.balls.back());
    return top && top->face;
}

}

void animate_snowmen(SnowWorld& world)
{
    float t = world.time;
    float dt = world.frame_dt;
    float s = world.scale;
    for (Ball& ball : world.balls) {
        // Waits until the blink is over, then sets the next one 2.5 seconds plus up to 4 more
        // ahead: at t = 10 a draw of 0.5 gives 14.5. A number is drawn only at that moment.
        if (ball.face && t > ball.face->next_blink + BLINK_SECONDS)
            ball.face->next_blink = t + 2.5f + 4.0f * world.rng.next_f32();
    }

    // The cap stops a long frame from overshooting the target: a dt of 0.5 would give 3, while
    // 1/60 closes a tenth of the gap.
    float rate = std::min(6.0f * dt, 1.0f);
    for (Figure& figure : world.figures) {
        figure.celebrate = std::max(figure.celebrate - dt, 0.0f);
        bool near_pointer = false;
        if (world.pointer && !figure.balls.empty()) {
            if (const Ball* top = find_ball(world, figure.balls.back()))
                near_pointer = std::hypot(world.pointer->x - top->x, world.pointer->y - top->y) <= top->radius + ATTENTION_REACH * s;
        }
        float target = 0.0f;
        // Celebration or a near pointer outranks walking. Arriving figures are left out of the
        // half excitement below, so they calm down as they come in.
        if (figure.celebrate > 0.0f || near_pointer)
            target = 1.0f;
        else if (figure.mode == FigureMode::Leaving || figure.mode == FigureMode::Hopping || figure.mode == FigureMode::Returning)
            target = 0.5f;
        figure.excitement += (target - figure.excitement) * rate;
    }

    for (Figure& figure : world.figures) {
        if (top_has_face(world, figure))
            walk_shy(world, figure, dt);
    }
}

}
