// The world's one step: the phases in their fixed order.

#include "sim/step.h"

#include "sim/grab_rects.h"
#include "sim/particles.h"
#include "sim/pile_motion.h"
#include "sim/pile_weather.h"
#include "sim/plough.h"
#include "sim/pointer.h"
#include "sim/snowballs.h"
#include "sim/spawning.h"
#include "sim/tilt.h"
#include "sim/wind.h"
#include "sim/window_piles.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Advances a snow world frame by frame, and makes, measures and empties it. step_world clamps the
// frame's time step, stores it in the world and hands that world to a fixed series of phases,
// which pass results on through its fields. Ground and window piles come before tilt, surfaces and
// particles, and the grab rectangles come last. set_ground_surfaces replaces the ground piles when
// the areas change, then repairs the figures that refer to them by index.
constexpr float STORM_FADE_SECONDS = 3.0f;
constexpr float MIN_SCALE = 0.5f;
// No screen is this wide; a wider ground area gets a pile this wide.
constexpr int64_t MAX_GROUND_PILE_WIDTH_PX = MAX_PILE_WIDTH_PX;

float clamp_step(float dt)
{
    // A NaN step would make the world's time NaN for good; it counts as no time.
    if (std::isnan(dt))
        return 0.0f;
    // NaN is caught above because its comparisons inside std::clamp are false and would let it
    // through. A negative step becomes 0, which step_world takes as nothing to do.
    return std::clamp(dt, 0.0f, MAX_STEP_SECONDS);
}

size_t ground_column_count(const GroundArea& area)
{
    int64_t width = static_cast<int64_t>(area.rect.r) - area.rect.l;
    width = std::min(width, MAX_GROUND_PILE_WIDTH_PX);
    // At least one column, even for an empty or inverted area: with 2 px columns a width of −5
    // gives −2, raised to 1, where a bare cast to size_t would ask for a huge pile.
    return static_cast<size_t>(std::max<int64_t>(width / COLUMN_WIDTH_PX, 1));
}

// Figures bound to ground piles follow a change of the ground list.
void rebind_ground_figures(SnowWorld& world)
{
    uint64_t pile_count = world.ground_piles.size();
    std::vector<int32_t> freed_balls;
    std::erase_if(world.figures, [&](Figure& figure) {
        bool on_ground = figure.support == FigureSupport::GroundPile;
        // A standing ground figure goes even if its index still exists, since the piles have just
        // been rebuilt without snow. Ground figures in other modes stay as long as some pile is
        // left.
        bool remove = on_ground && (figure.mode == FigureMode::Standing || pile_count == 0);
        if (remove) {
            freed_balls.insert(freed_balls.end(), figure.balls.begin(), figure.balls.end());
            return true;
        }
        // The target of a hop is checked apart from the current support, since a figure may be
        // hopping from a window to the ground.
        if (figure.mode == FigureMode::Hopping && figure.hop_support == FigureSupport::GroundPile
            && figure.hop_key >= pile_count)
            figure.hop_key = 0;
        if (on_ground && figure.key >= pile_count)
            figure.key = 0;
        return false;
    });
    for (auto& ball : world.balls) {
        if (std::find(freed_balls.begin(), freed_balls.end(), ball.id) != freed_balls.end())
            ball.state = BallState::Flying;
    }
}

}

SnowWorld make_world(float scale, uint64_t seed)
{
    SnowWorld world;
    // NaN fails the comparison and infinity the finiteness test; both end up as 0.5.
    world.scale = scale >= MIN_SCALE && std::isfinite(scale) ? scale : MIN_SCALE;
    world.rng = make_rng(seed);
    world.particles.reserve(PARTICLE_CAPACITY_AT_START);
    world.snow = default_snow_kind();
    world.next_gust = 15.0f + 30.0f * world.rng.next_f32();
    return world;
}

void set_ground_surfaces(SnowWorld& world, const std::vector<GroundArea>& areas)
{
    // step_world calls this on each step it takes, so without this return the ground snow would
    // vanish every frame.
    if (areas == world.ground_areas)
        return;
    world.ground_areas = areas;
    world.ground_piles.clear();
    world.ground_piles.reserve(areas.size());
    for (const auto& area : areas) {
        GroundPile pile;
        pile.columns.assign(ground_column_count(area), 0.0f);
        pile.origin = area.rect.l;
        pile.ground_y = area.ground_y;
        world.ground_piles.push_back(std::move(pile));
    }

    if (areas.empty()) {
        world.bounds = {};
    } else {
        // Starts from the first area, not from a zero rectangle, which would stretch the bounds to
        // the origin when the screens lie away from it.
        Rect bounds = areas.front().rect;
        for (const auto& area : areas) {
            bounds.l = std::min(bounds.l, area.rect.l);
            bounds.t = std::min(bounds.t, area.rect.t);
            bounds.r = std::max(bounds.r, area.rect.r);
            bounds.b = std::max(bounds.b, area.rect.b);
        }
        world.bounds = bounds;
    }
    // Needs the new piles in place, since it checks the figures' indexes against their count.
    rebind_ground_figures(world);
}

void step_world(SnowWorld& world, const FrameInput& input)
{
    float dt = clamp_step(input.dt);
    if (dt <= 0.0f)
        return;
    world.time += dt;
    world.frame_dt = dt;
    float intensity = std::isnan(input.intensity) ? 0.0f : input.intensity;

    float wanted = world.storm_wanted ? 1.0f : 0.0f;
    // At a step of 0.03 s the storm moves by at most 0.01, so a full fade takes 3 s. Clamping the
    // remaining difference keeps it from overshooting its target.
    world.storm += std::clamp(wanted - world.storm, -dt / STORM_FADE_SECONDS, dt / STORM_FADE_SECONDS);

    world.parity = !world.parity;
    world.shift = input.shift;

    if (input.blocked_rects != world.blocked_rects)
        world.blocked_rects = input.blocked_rects;

    set_ground_surfaces(world, input.ground_areas);
    run_prefill(world, intensity);
    step_gusts(world);

    update_window_tops(world, input);
    world.motion_hold = std::max(world.motion_hold - dt, 0.0f);
    // Cleared before the window phases, so that marks left by the previous step cannot count in
    // this one.
    for (auto& [id, pile] : world.window_piles) {
        pile.seen = false;
        pile.kept = false;
    }
    update_window_piles(world, input);
    break_resized_icicles(world);
    run_pile_events(world);
    drop_gone_piles(world, input);

    TiltSource tilt = take_tilt_source(world, input);
    release_delayed_bursts(world);
    run_tilt(world, tilt);

    for (auto& pile : world.ground_piles) {
        pile.tilt_velocity = 0.0f;
        pile.tilt_rest = 0.0f;
    }
    rebuild_surfaces(world, input);

    track_pointer(world, input.pointer);
    spawn_snowfall(world, intensity);
    run_particle_pass(world);

    move_snowballs(world);
    plough_piles(world);
    run_pile_weather(world);
    age_puffs(world);
    animate_snowmen(world);
    update_grab_rects(world);
}

void clear_all_snow(SnowWorld& world)
{
    world.particles.clear();
    world.puffs.clear();
    // Clumps still waiting to burst would otherwise land after the clear.
    world.delayed_bursts.clear();
    world.wakes = {};
    world.balls.clear();
    world.figures.clear();
    world.ball_drag.reset();
    world.tree_drag = TreeDrag {};
    for (auto& [id, pile] : world.window_piles) {
        // Zeroed rather than cleared, because the column count must still match the pile's width.
        std::fill(pile.columns.begin(), pile.columns.end(), 0.0f);
        pile.icicles.clear();
        pile.icicle_time = 0.0f;
    }
    for (auto& pile : world.ground_piles)
        std::fill(pile.columns.begin(), pile.columns.end(), 0.0f);
}

double total_pile_snow(const SnowWorld& world)
{
    double total = 0.0;
    for (const auto& [id, pile] : world.window_piles) {
        for (float height : pile.columns)
            total += height;
    }
    for (const auto& pile : world.ground_piles) {
        for (float height : pile.columns)
            total += height;
    }
    return total;
}

double total_clump_snow(const SnowWorld& world)
{
    double total = 0.0;
    for (const auto& particle : world.particles) {
        // Flakes can carry volume too, but it is left out of this sum.
        if (particle.state == ParticleState::Clump)
            total += particle.volume;
    }
    return total;
}

}
