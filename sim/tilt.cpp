// Tilt, lid, bump and swipe. Gravity in the screen plane drives piles
// sideways against their friction and cohesion; the lid's rate of change is
// a wind and a shedding; a knock lifts the loosest snow. Values the sensor
// could never report are bad data and are held to what it can.

#include "sim/tilt.h"

#include "base/numbers.h"
#include "sim/pile_columns.h"
#include "sim/pile_geometry.h"
#include "sim/pile_motion.h"
#include "sim/spawning.h"
#include "sim/window_piles.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Turns one step's sensor values or swipe into snow motion. take_tilt_source comes first: it ages
// the swipe and the bump cooldown and returns the values that run_tilt then applies. run_tilt
// stores the tilt area, which the sliding passes read back for friction, and then works through
// lid, bump, window piles, ground piles and spill. Piles keep a velocity and a distance smaller
// than one column between steps, and their columns, 2 px wide, move in whole places. The sliding
// passes list the moving piles in pile_scratch for the spill at the end.
constexpr float METRE_PX = 150.0f; // per unit of scale
constexpr float GRAVITY = 9.81f;
constexpr float TILT_PUSH_DEAD_ZONE = 0.06f;
constexpr float UPRIGHT_FALL = 0.85f; // above this the screen counts as upright
constexpr float YAW_DEAD_ZONE = 15.0f;
constexpr float MAX_DEPTH_PUSH = 178.57143f;
constexpr float TILT_WIND_DECAY_S = 1.5f;
constexpr float LID_DEAD_ZONE_DEG_PER_S = 6.0f;
constexpr float MAX_LID_WIND = 260.0f;
constexpr float FULL_SHED_LID_RATE = 120.0f;
constexpr float BUMP_LID_RATE = 60.0f;
constexpr float BUMP_THRESHOLD = 0.1f;
constexpr float BUMP_COOLDOWN_S = 0.3f;
constexpr float BUMP_SIDE_SPEED = 350.0f;
constexpr float BUMP_DUST_LIFE_S = 1.2f;
constexpr float EDGE_SPILL_DUST_LIFE_S = 0.6f;
constexpr float MIN_SWIPE_PUSH = 1900.0f;
constexpr float TILT_BRAKE = 4000.0f;
constexpr int32_t MAX_SHIFT_COLUMNS = 12;
constexpr size_t GROUND_HEAP_COLUMNS = 40;
constexpr float GROUND_HEAP_CAP = 78.0f;
constexpr float GROUND_CAP = 26.0f;
constexpr float SMOOTH_MEAN_LIMIT = 25.0f;
constexpr int GROUND_SMOOTH_PASSES = 8;
constexpr float FALL_ACCELERATION = 1500.0f;
constexpr float MAX_BURST_FALL_SPEED = 900.0f;
constexpr float MAX_SWIPE_PUSH = 20'000.0f;
// No sensor reports more; larger values would overflow the speeds they make.
constexpr float MAX_SENSOR_RATE = 10'000.0f;
constexpr float MAX_SENSOR_JOLT = 100.0f;

float sign_of(float value)
{
    return value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f);
}

// A NaN would pass straight through std::clamp, so non-finite values are replaced first. Infinity
// therefore also gives the fallback, not the limit.
float held(float value, float limit, float fallback)
{
    return std::isfinite(value) ? std::clamp(value, -limit, limit) : fallback;
}

bool on_screen(const Rect& screen, Vec2 point)
{
    return contains_point(screen, point.x, point.y);
}

// The offset is added to a known exposure; the fallback is returned as given, so a caller has to
// work any offset into it.
float top_exposure_or(const SnowWorld& world, uint64_t id, float offset, float fallback)
{
    auto exposure = window_top_exposure(world, id);
    return exposure ? *exposure + offset : fallback;
}

// Snow shed by the lid off one window pile.
void shed_pile(SnowWorld& world, uint64_t id, WindowPile& pile, float lid, float gravity_y)
{
    float s = world.scale;
    float dt = world.frame_dt;
    auto& rng = world.rng;
    size_t count = pile.columns.size();
    // The expected number of sheds this step. With lid at 60 past the dead zone, 100 columns and a
    // step of 1/60 s, it is 0.5 * 4 / 60 * 100, about 3.33.
    float k = std::min(std::abs(lid) / FULL_SHED_LID_RATE, 1.0f) * 4.0f * dt * static_cast<float>(count);
    float whole = std::floor(k);
    // The fraction becomes one more shed by chance: 3.33 gives 3 sheds, and a fourth in about a
    // third of the steps. The average rate then does not depend on the step length.
    int64_t sheds = saturating_cast<int64_t>(whole) + (k - whole > rng.next_f32() ? 1 : 0);
    const Rect& rect = pile.rect;
    float radius = corner_radius_of(world, id);

    for (int64_t i = 0; i < sheds && count > 0; ++i) {
        // The cap keeps the index valid should the float product round up to count; the loop's
        // count test keeps count - 1 from wrapping.
        size_t j = std::min(static_cast<size_t>(saturating_cast<int64_t>(rng.next_f32() * static_cast<float>(count))),
            count - 1);
        float& height = pile.columns[j];
        // One shed takes at most 4 * s from a column, so at scale 1 a height of 6 drops to 2.
        // Remainders under 0.5 stay put, and a draw that lands on one is used up without effect.
        float amount = std::min(height, 4.0f * s);
        if (amount < 0.5f)
            continue;
        height -= amount;
        float x = static_cast<float>(rect.l) + 2.0f * static_cast<float>(j) + 1.0f;
        if (gravity_y < 0.0f) {
            // Turned over: the snow falls off the top edge, in front of the window.
            float vx = (2.0f * rng.next_f32() - 1.0f) * 15.0f * s;
            float y = static_cast<float>(rect.t) + 1.0f + corner_at_point(rect, radius, x).drop();
            if (spawn_clump(world, x, y, vx, 20.0f * s, amount))
                world.particles.back().depth = top_exposure_or(world, id, 0.002f, 0.502f);
            continue;
        }
        // The snow slides down the back of the window and shows again below it.
        if (world.delayed_bursts.size() >= MAX_DELAYED_BURSTS) {
            world.lost.full += amount;
            continue;
        }
        // The edges are subtracted in 64 bits so that extreme coordinates cannot overflow, and an
        // inverted rect counts as no fall, which keeps the square root real.
        float fall = static_cast<float>(std::max<int64_t>(static_cast<int64_t>(rect.b) - rect.t, 0));
        // Time to fall the window's height from rest. At scale 1 a 750 px window takes 1 s; the
        // speed reached would be 1500, which the limit below holds to 900.
        float fall_time = std::sqrt(2.0f * fall / (FALL_ACCELERATION * s));
        DelayedBurst burst;
        burst.timer = fall_time;
        burst.x = x;
        burst.y = static_cast<float>(rect.b) + 2.0f;
        burst.vy = std::min(FALL_ACCELERATION * s * fall_time, MAX_BURST_FALL_SPEED * s);
        burst.volume = amount;
        burst.depth = top_exposure_or(world, id, -0.002f, 0.5f);
        world.delayed_bursts.push_back(burst);
    }
}

void run_lid(SnowWorld& world, const TiltSource& source)
{
    float dt = world.frame_dt;
    // Exponential decay gives the same fade at any step length: about 37% is left after 1.5 s. The
    // cut to exactly 0 below ends the tail and lets wind_field leave the tilt term out.
    world.tilt_wind *= std::exp(-dt / TILT_WIND_DECAY_S);
    if (std::abs(world.tilt_wind) < 1.0f)
        world.tilt_wind = 0.0f;

    float lid = dead_zone(source.lid_rate, LID_DEAD_ZONE_DEG_PER_S);
    if (lid == 0.0f)
        return;
    float wind = std::clamp(2.0f * lid, -MAX_LID_WIND, MAX_LID_WIND);
    // A new gust from the lid replaces the old one when it is stronger, whichever way it blows. A
    // lid that slows down thus leaves the earlier wind to its decay.
    if (std::abs(wind) > std::abs(world.tilt_wind))
        world.tilt_wind = wind;

    for (auto& [id, pile] : world.window_piles) {
        if (pile.kept || !on_screen(*source.screen, top_centre(pile.rect)) || window_pile_blocked(world, pile.rect))
            continue;
        shed_pile(world, id, pile, lid, source.gravity_y);
    }
}

void run_bump(SnowWorld& world, const TiltSource& source)
{
    float s = world.scale;
    // The stronger of two causes counts: the lid's rate beyond 60, or the length of the jolt
    // vector. A lid rate of 100 gives 40 / 200 = 0.2.
    float strength = std::max(std::max(std::abs(source.lid_rate) - BUMP_LID_RATE, 0.0f) / 200.0f,
        std::sqrt(source.jolt_x * source.jolt_x + source.jolt * source.jolt));
    if (!(strength > BUMP_THRESHOLD) || world.motion_hold > 0.0f || world.swipe || world.bump_cooldown > 0.0f)
        return;
    // The cooldown starts before the test for piles, so a knock with no window snow uses it up as
    // well.
    world.bump_cooldown = BUMP_COOLDOWN_S;
    if (world.window_piles.empty())
        return;

    // Strength 0.1 to 0.45 maps to 0 to 1. A strength of 0.2 gives k of about 0.29, which below
    // means an upward speed of 97 * s and 2 grains for each pile.
    float k = std::clamp((strength - BUMP_THRESHOLD) / 0.35f, 0.0f, 1.0f);
    float unevenness = world.snow.unevenness;
    // Sideways speed comes from jolt_x alone, so a bump caused by the lid with no jolt throws the
    // snow straight up.
    float vx = BUMP_SIDE_SPEED * source.jolt_x * s;
    float vy = -(200.0f * k + 40.0f) * s;
    auto& before = world.pile_scratch.column_copy;
    auto& candidates = world.pile_scratch.candidates;
    for (auto& [id, pile] : world.window_piles) {
        if (!on_screen(*source.screen, top_centre(pile.rect)) || window_pile_blocked(world, pile.rect))
            continue;
        auto depth = mean_pile_depth(world, pile.columns);
        if (!depth)
            continue;
        // The heights are copied before shaking because the powder below starts from the surface
        // as it was, including columns that the shake empties.
        before = pile.columns;
        float threshold = lift_off_threshold(world, *depth);
        // At k = 0.5 the first value equals the threshold whatever the unevenness. With unevenness
        // 0.5 it runs from half the threshold at k = 0 to one and a half times at k = 1.
        shake_off_pile(world, id, pile.rect, pile.columns, (2.0f * unevenness * k + 1.0f - unevenness) * threshold,
            threshold, vx, vy);

        candidates.clear();
        for (size_t j = 0; j < before.size(); ++j) {
            if (before[j] > 0.5f)
                candidates.push_back(j);
        }
        // Particles from this index on are the ones added for this pile's powder, so the rewind
        // below leaves earlier particles alone, clumps shaken loose included.
        size_t first_dust = world.particles.size();
        float radius = corner_radius_of(world, id);
        auto grains = saturating_cast<int64_t>(5.0f * k + 1.0f);
        for (int64_t i = 0; i < grains; ++i) {
            auto pick = saturating_cast<int64_t>(world.rng.next_f32() * static_cast<float>(candidates.size()));
            size_t j = candidates[std::min(static_cast<size_t>(pick), candidates.size() - 1)];
            float x = static_cast<float>(pile.rect.l) + 2.0f * static_cast<float>(j) + 1.0f;
            RoundedCorner corner = corner_at_point(pile.rect, radius, x);
            // Near a rounded corner the line under the snow lies lower by drop, and the column's
            // height is weighted to match.
            float y = static_cast<float>(pile.rect.t) + corner.drop() - before[j] * corner.height_weight();
            spawn_dust(world, x, y, 0.3f * vx, 0.5f * vy, BUMP_DUST_LIFE_S);
        }
        // The pass of this step brings the powder back to where it was raised.
        for (size_t i = first_dust; i < world.particles.size(); ++i) {
            world.particles[i].pos.x -= world.particles[i].vel.x * world.frame_dt;
            world.particles[i].pos.y -= world.particles[i].vel.y * world.frame_dt;
        }
    }
}

// Moves a tilt velocity towards 0 by `brake`, stopping at 0.
float braked(float velocity, float brake)
{
    // Testing before subtracting keeps the brake from reversing the motion. With a brake of 60, a
    // velocity of 50 becomes 0 and -100 becomes -40.
    if (brake >= std::abs(velocity))
        return 0.0f;
    return velocity - sign_of(velocity) * brake;
}

struct Thresholds {
    float stay { 0.0f };  // static: the snow starts to move beyond it
    float slide { 0.0f }; // kinetic: moving snow keeps going beyond it
};

// Limits in px/s². Cohesion is divided by the snow's load, so a thin layer holds harder than a
// deep one, and the 0.001 floor avoids dividing by zero. Moving snow keeps 15% of the cohesion. At
// scale 1, friction 0.981 and cohesion 1 after the division give stay 297 and slide 170.
Thresholds tilt_thresholds(const SnowWorld& world, float fall_factor, float mean_depth)
{
    float s = world.scale;
    const SnowKindParams& snow = world.snow;
    float cohesion = snow.cohesion / (std::max(mean_depth, 0.001f) * snow.density);
    float friction = fall_factor * snow.friction * GRAVITY;
    return { (friction + cohesion) * METRE_PX * s, (friction + 0.15f * cohesion) * METRE_PX * s };
}

void smooth_ground_pile(SnowWorld& world, GroundPile& pile)
{
    float s = world.scale;
    auto& columns = pile.columns;
    size_t count = columns.size();
    // At 1/60 s the share is 0.5, which makes a pair equal; at 1/120 s it is 0.25, which halves
    // their difference. Anything above 0.5 would overshoot, hence the limit on slow steps.
    float share = 0.5f * std::min(60.0f * world.frame_dt, 1.0f);
    bool forward = world.parity;
    for (int pass = 0; pass < GROUND_SMOOTH_PASSES; ++pass) {
        for (size_t step = 0; step + 1 < count; ++step) {
            // Each pass runs opposite to the one before, and world.parity picks the first
            // direction, so that the sweep does not favour one side.
            size_t i = forward ? step : count - 2 - step;
            // What one column gives its neighbour receives, so smoothing keeps the volume; snow is
            // removed only by the cap further down.
            float move = (columns[i] - columns[i + 1]) * share;
            columns[i] -= move;
            columns[i + 1] += move;
        }
        forward = !forward;
    }

    double sum = 0.0;
    bool even = true;
    for (size_t i = 0; i < count; ++i) {
        sum += columns[i];
        if (i + 1 < count && std::abs(columns[i] - columns[i + 1]) > s)
            even = false;
    }
    // The cap waits until neighbours differ by at most s and the mean is above 25 * s, so heaps
    // spread out before any snow is cut. At scale 1 a level pile of 30 is cut to 26 and each
    // column books 4 as lost. Testing count first avoids a division by zero.
    if (count == 0 || !even || !(sum / static_cast<double>(count) > SMOOTH_MEAN_LIMIT * s))
        return;
    float cap = GROUND_CAP * s;
    for (float& height : columns) {
        if (height > cap) {
            world.lost.full += height - cap;
            height = cap;
        }
    }
}

void tilt_window_piles(SnowWorld& world, const TiltSource& source, float drive, float push)
{
    float s = world.scale;
    float dt = world.frame_dt;
    float fall_factor = world.tilt_area->fall_factor;
    // Slides are queued here and carried out after the loop, with each pile looked up again by id,
    // so slide_pile does not run while the map is being walked.
    auto& slides = world.pile_scratch.tilt_slides;
    slides.clear();
    for (auto& [id, pile] : world.window_piles) {
        if (!on_screen(*source.screen, top_centre(pile.rect)))
            continue;
        auto depth = mean_pile_depth(world, pile.columns);
        // A blocked pile, or one without a mean depth, drops its motion, so it does not resume an
        // old slide when it is free or snowed on again.
        if (window_pile_blocked(world, pile.rect) || !depth) {
            pile.tilt_velocity = 0.0f;
            pile.tilt_rest = 0.0f;
            continue;
        }
        Thresholds limits = tilt_thresholds(world, fall_factor, *depth);
        // A swipe counts beyond the larger of the static limit and 1900 * s; tilt counts beyond
        // the kinetic limit and at a fifth of its excess. At scale 1 with stay 297 and slide 170,
        // a push of 2400 and a drive of 600 give 500 + 86 = 586.
        float a = sign_of(push) * std::max(std::abs(push) - std::max(limits.stay, MIN_SWIPE_PUSH * s), 0.0f)
            + sign_of(drive) * std::max(std::abs(drive) - limits.slide, 0.0f) * 0.2f;
        if (a != 0.0f)
            pile.tilt_velocity += a * dt;
        else
            pile.tilt_velocity = braked(pile.tilt_velocity, std::max(limits.stay, TILT_BRAKE * s) * dt);
        pile.tilt_rest += pile.tilt_velocity * dt;
        // Whole columns are taken and the rest is kept with its sign: 5 px gives 2 columns and
        // leaves 1, -5 px gives -2 and leaves -1. Slow slides would otherwise never add up to a
        // move.
        auto whole = saturating_cast<int32_t>(pile.tilt_rest / 2.0f);
        if (whole != 0) {
            pile.tilt_rest -= 2.0f * static_cast<float>(whole);
            slides.push_back({ id, whole, pile.tilt_velocity, 0.0f });
        }
        // Listed on speed, not on a finished shift, so a pile that is still creeping within one
        // column can shed powder too.
        if (pile.tilt_velocity != 0.0f)
            world.pile_scratch.spill_windows.push_back(id);
    }
    for (const auto& slide : slides) {
        auto found = world.window_piles.find(slide.id);
        if (found == world.window_piles.end())
            continue;
        WindowPile& pile = found->second;
        slide_pile(world, slide.id, pile.rect, pile.columns, slide.columns, slide.vx, slide.vy);
        pile.noise_phase += 2.0 * std::clamp(slide.columns, -MAX_SHIFT_COLUMNS, MAX_SHIFT_COLUMNS);
    }
}

// Ground piles follow the same scheme as window piles but receive no swipe push, and they shift in
// place because no map of piles is being walked.
void tilt_ground_piles(SnowWorld& world, const TiltSource& source, float drive)
{
    float s = world.scale;
    float dt = world.frame_dt;
    float fall_factor = world.tilt_area->fall_factor;
    // Piles and areas are paired by index, so the shorter list sets the range.
    size_t count = std::min(world.ground_piles.size(), world.ground_areas.size());
    for (size_t i = 0; i < count; ++i) {
        GroundPile& pile = world.ground_piles[i];
        if (!on_screen(*source.screen, centre_of(world.ground_areas[i].rect)))
            continue;
        if (any_contains_point(world.blocked_rects, static_cast<float>(pile.origin), static_cast<float>(pile.ground_y)))
            continue;
        bool has_snow = std::any_of(pile.columns.begin(), pile.columns.end(), [](float h) { return h > 0.0f; });
        if (!has_snow)
            continue;
        // Snow too slight for a mean depth counts as depth 0, which tilt_thresholds raises to
        // 0.001. Any cohesion then makes the limit very high.
        float depth = mean_pile_depth(world, pile.columns).value_or(0.0f);
        float slide_limit = tilt_thresholds(world, fall_factor, depth).slide;
        float a = sign_of(drive) * std::max(std::abs(drive) - slide_limit, 0.0f) * 0.2f;
        if (a != 0.0f)
            pile.tilt_velocity += a * dt;
        else
            pile.tilt_velocity = braked(pile.tilt_velocity, std::max(slide_limit, TILT_BRAKE * s) * dt);
        pile.tilt_rest += pile.tilt_velocity * dt;
        auto whole = saturating_cast<int32_t>(pile.tilt_rest / 2.0f);
        if (whole != 0) {
            pile.tilt_rest -= 2.0f * static_cast<float>(whole);
            shift_ground_columns(world, pile, whole);
            // The phase advances 2 for each column and is held to the same 12 places as the shift
            // itself.
            pile.noise_phase += 2.0 * std::clamp(whole, -MAX_SHIFT_COLUMNS, MAX_SHIFT_COLUMNS);
        }
        if (pile.tilt_velocity != 0.0f)
            world.pile_scratch.spill_grounds.push_back(i);
        bool towering = std::any_of(pile.columns.begin(), pile.columns.end(), [&](float h) { return h > GROUND_CAP * s; });
        // Smoothing waits until nothing drives the pile; otherwise it would level the heap at the
        // screen edge while the tilt is still building it.
        if (a == 0.0f && towering)
            smooth_ground_pile(world, pile);
    }
}

// The column powder leaves a sliding pile from: near its moving end, or half
// of the time anywhere there is snow.
std::optional<size_t> spill_column(SnowWorld& world, const std::vector<float>& columns, float velocity)
{
    auto& rng = world.rng;
    auto& candidates = world.pile_scratch.candidates;
    // A pile at rest has no moving end, so zero velocity takes the random choice as well.
    if (rng.next_f32() < 0.5f || velocity == 0.0f) {
        candidates.clear();
        for (size_t j = 0; j < columns.size(); ++j) {
            if (columns[j] > 0.5f)
                candidates.push_back(j);
        }
        if (candidates.empty())
            return std::nullopt;
        auto pick = saturating_cast<int64_t>(rng.next_f32() * static_cast<float>(candidates.size()));
        return candidates[std::min(static_cast<size_t>(pick), candidates.size() - 1)];
    }
    int64_t count = static_cast<int64_t>(columns.size());
    int64_t end = -1;
    if (velocity > 0.0f) {
        for (int64_t j = count - 1; j >= 0 && end < 0; --j) {
            if (columns[static_cast<size_t>(j)] > 0.5f)
                end = j;
        }
    } else {
        for (int64_t j = 0; j < count && end < 0; ++j) {
            if (columns[static_cast<size_t>(j)] > 0.5f)
                end = j;
        }
    }
    if (end < 0)
        return std::nullopt;
    // Steps back from the moving end by up to 8 columns. Moving right with the end at 50, a draw
    // of 0.5 gives column 46; with the end at 2 and 5 steps back, the clamp gives 0. The column
    // may be bare, which the height test in spill_from sorts out.
    auto back = saturating_cast<int64_t>(8.0f * rng.next_f32());
    int64_t column = velocity > 0.0f ? end - back : end + back;
    return static_cast<size_t>(std::clamp<int64_t>(column, 0, count - 1));
}

void spill_from(SnowWorld& world, SurfaceKind kind, uint64_t id, const std::vector<float>& columns, int32_t origin,
    int32_t line, float velocity, float sub_column_shift, const Rect* window)
{
    float s = world.scale;
    auto& rng = world.rng;
    float u = rng.next_f32();
    // The chance per step grows with speed up to 0.6: at scale 1 a velocity of 75 gives 0.3.
    if (!(u < 0.6f * std::min(std::abs(velocity) / (METRE_PX * s), 1.0f)))
        return;
    auto column = spill_column(world, columns, velocity);
    if (!column)
        return;
    // A random spot within the 2 px column, moved by the distance not yet turned into whole
    // columns, so the powder rises from where the pile stands between two shifts.
    float x = static_cast<float>(origin) + 2.0f * static_cast<float>(*column) + 2.0f * rng.next_f32() + sub_column_shift;
    bool rough = kind == SurfaceKind::GroundPile;
    float height = sample_surface_height(world, kind, id, x, columns, origin, rough);
    float line_y = static_cast<float>(line);
    if (window) {
        // The shift can carry x past the window's side, where there is no snow to raise.
        if (!(x >= static_cast<float>(window->l) && x < static_cast<float>(window->r)))
            return;
        RoundedCorner corner = corner_at_point(*window, corner_radius_of(world, id), x);
        height *= corner.height_weight();
        line_y += corner.drop();
    }
    float surface = line_y - height;
    // The comparisons are negated so that a NaN height is turned away too.
    if (!(height >= 0.35f) || !(surface <= line_y - 0.5f))
        return;
    float rise = rng.next_f32();
    spawn_dust(world, x, surface - 0.5f * s, velocity, -15.0f * s * rise, EDGE_SPILL_DUST_LIFE_S);
}

void run_edge_spill(SnowWorld& world)
{
    for (uint64_t id : world.pile_scratch.spill_windows) {
        // The lists hold ids and indexes, not pointers, so a pile that is gone by now is passed
        // over.
        auto found = world.window_piles.find(id);
        if (found == world.window_piles.end())
            continue;
        const WindowPile& pile = found->second;
        spill_from(world, SurfaceKind::WindowPile, id, pile.columns, pile.rect.l, pile.rect.t, pile.tilt_velocity,
            pile.slide_rest + pile.tilt_rest, &pile.rect);
    }
    for (size_t index : world.pile_scratch.spill_grounds) {
        if (index >= world.ground_piles.size())
            continue;
        const GroundPile& pile = world.ground_piles[index];
        spill_from(world, SurfaceKind::GroundPile, index, pile.columns, pile.origin, pile.ground_y, pile.tilt_velocity,
            pile.tilt_rest, nullptr);
    }
}

}

float dead_zone(float x, float zone)
{
    // Subtracting the zone makes the effect start from 0 instead of jumping: with a zone of 0.06,
    // 0.07 gives 0.01. NaN fails the comparison and gives 0.
    return std::abs(x) > zone ? x - sign_of(x) * zone : 0.0f;
}

TiltSource take_tilt_source(SnowWorld& world, const FrameInput& input)
{
    float dt = world.frame_dt;
    if (world.swipe) {
        world.swipe->timer -= dt;
        if (!(world.swipe->timer > 0.0f))
            world.swipe.reset();
    }

    TiltSource source;
    // A swipe's rect is used when no sensor screen is given. The values then stay at their
    // defaults, upright and still, so the push is the one force left.
    if (world.swipe && !input.sensor_screen) {
        source.screen = world.swipe->rect;
    } else {
        source.screen = input.sensor_screen;
        source.gravity_x = held(input.gravity_x, 1.0f, 0.0f);
        source.gravity_y = held(input.gravity_y, 1.0f, 1.0f);
        source.lid_rate = held(input.lid_rate, MAX_SENSOR_RATE, 0.0f);
        source.yaw = held(input.yaw, MAX_SENSOR_RATE, 0.0f);
        source.jolt_x = held(input.jolt_x, MAX_SENSOR_JOLT, 0.0f);
        source.jolt = held(input.jolt, MAX_SENSOR_JOLT, 0.0f);
    }

    world.bump_cooldown = std::max(world.bump_cooldown - dt, 0.0f);
    return source;
}

void run_tilt(SnowWorld& world, const TiltSource& source)
{
    // Cleared ahead of the early return so that no list from an earlier step survives.
    world.pile_scratch.spill_windows.clear();
    world.pile_scratch.spill_grounds.clear();

    if (!source.screen || source.screen->is_empty()) {
        world.tilt_area.reset();
        world.tilt_wind = 0.0f;
        for (auto& [id, pile] : world.window_piles) {
            pile.tilt_velocity = 0.0f;
            pile.tilt_rest = 0.0f;
        }
        return;
    }

    TiltArea area;
    area.rect = *source.screen;
    area.push = std::clamp(dead_zone(source.gravity_x, TILT_PUSH_DEAD_ZONE), -1.0f, 1.0f);
    // Values above 0.85 count as fully upright, others are used as they are and negative ones
    // become 0: 0.9 gives 1, 0.6 gives 0.6, -0.3 gives 0.
    area.fall_factor = source.gravity_y > UPRIGHT_FALL ? 1.0f : std::max(source.gravity_y, 0.0f);
    area.depth_push = std::clamp(dead_zone(source.yaw, YAW_DEAD_ZONE), -MAX_DEPTH_PUSH, MAX_DEPTH_PUSH);
    // Has to be set before the sliding passes, which dereference tilt_area without a test.
    world.tilt_area = area;

    run_lid(world, source);
    run_bump(world, source);

    float s = world.scale;
    bool bump_held_back = world.motion_hold > 0.0f || world.swipe.has_value();
    // The bump cooldown is not asked here, so a jolt keeps driving the piles in the steps after
    // the knock that started it.
    float jolt_x = std::abs(source.jolt_x) > BUMP_THRESHOLD && !bump_held_back ? source.jolt_x : 0.0f;
    // The minus sign sends piles against the jolt. A gravity_x of 0.2 without a jolt gives 0.4 *
    // 9.81 * 150, about 589 at scale 1.
    float drive = (2.0f * source.gravity_x - 6.0f * jolt_x) * GRAVITY * METRE_PX * s;
    float push = world.swipe ? held(world.swipe->push, MAX_SWIPE_PUSH, 0.0f) : 0.0f;
    tilt_window_piles(world, source, drive, push);
    tilt_ground_piles(world, source, drive);

    run_edge_spill(world);
}

void shift_ground_columns(SnowWorld& world, GroundPile& pile, int32_t shift)
{
    auto& columns = pile.columns;
    if (columns.empty() || shift == 0)
        return;
    size_t count = columns.size();
    // Widened before std::abs because the lowest int32 has no positive counterpart.
    size_t steps = static_cast<size_t>(std::min<int64_t>(
        { std::abs(static_cast<int64_t>(shift)), static_cast<int64_t>(count), MAX_SHIFT_COLUMNS }));
    bool to_right = shift > 0;
    float passing = 0.0f;
    for (size_t step = 0; step < steps; ++step) {
        if (to_right) {
            passing += columns.back();
            std::move_backward(columns.begin(), columns.end() - 1, columns.end());
            columns.front() = 0.0f;
        } else {
            passing += columns.front();
            std::move(columns.begin() + 1, columns.end(), columns.begin());
            columns.back() = 0.0f;
        }
    }
    // Besides saving work, this guarantees a positive share, which the clamp below needs as its
    // upper bound.
    if (!(passing > 0.0f))
        return;

    // The screen edge is a wall: the snow heaps up against it.
    size_t heap = std::min(GROUND_HEAP_COLUMNS, count);
    float share = passing / static_cast<float>(heap);
    float cap = GROUND_HEAP_CAP * world.scale;
    for (size_t i = 0; i < heap; ++i) {
        float& height = to_right ? columns[count - 1 - i] : columns[i];
        // At scale 1, 80 passing over 40 columns is 2 each; a column at 77 takes 1 and the other 1
        // is lost. One already above the cap takes nothing and is not lowered.
        float taken = std::clamp(cap - height, 0.0f, share);
        height += taken;
        world.lost.full += share - taken;
    }
}

}
