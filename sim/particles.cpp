// The particle pass of the step. It works in place with swap removal and keeps
// particles spawned during the pass in a separate list, so the walk stays
// valid; those newcomers still count against the particle limit.

#include "sim/particles.h"

#include "base/numbers.h"
#include "sim/float_to_int.h"
#include "sim/pile_columns.h"
#include "sim/spawning.h"
#include "sim/wind.h"
#include "sim/window_piles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float METRE_PER_S = 150.0f;
constexpr float POINTER_REACH_PER_S = 70.0f;
constexpr float WAKE_REACH_PER_S = 90.0f;
constexpr float WAKE_RADIUS_PER_S = 30.0f;
constexpr float PARTICLE_PUSH_REACH_PER_S = 80.0f;
constexpr float MAX_AIR_SPEED_PER_S = 900.0f;
constexpr float LANDING_TOLERANCE_PER_S = 26.0f;
constexpr float PUFF_CHANCE = 0.35f;

bool in_rect(const Rect& rect, float x, float y)
{
    return static_cast<float>(rect.l) <= x && x < static_cast<float>(rect.r) && static_cast<float>(rect.t) <= y
        && y < static_cast<float>(rect.b);
}

bool in_any(const std::vector<Rect>& rects, float x, float y)
{
    for (const auto& rect : rects) {
        if (in_rect(rect, x, y))
            return true;
    }
    return false;
}

bool strictly_inside(const Rect& rect, float x, float y)
{
    return static_cast<float>(rect.l) < x && x < static_cast<float>(rect.r) && static_cast<float>(rect.t) < y
        && y < static_cast<float>(rect.b);
}

float length(Vec2 v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

bool is_flake_depth_mid(float depth)
{
    return depth >= 0.3f && depth <= 0.8f;
}

bool pointer_drag_in_progress(const SnowWorld& world)
{
    return world.ball_drag.has_value() || world.tree_drag.active();
}

float exposure_or_one(const SnowWorld& world, uint64_t window_id)
{
    return window_top_exposure(world, window_id).value_or(1.0f);
}

// The flutter and drift a flake aims for, before pushes.
float flutter_x(const SnowWorld& world, const Particle& flake)
{
    return 16.0f * world.scale * flake.sway * std::sin(flake.rate * world.time + flake.phase);
}

void push_flakes_near_pointer(SnowWorld& world)
{
    float s = world.scale;
    bool pointer_acts = world.pointer && !pointer_drag_in_progress(world)
        && !in_any(world.blocked_rects, world.pointer->x, world.pointer->y);

    bool have_box = false;
    float box_l = 0.0f, box_t = 0.0f, box_r = 0.0f, box_b = 0.0f;
    auto grow = [&](float x, float y, float reach) {
        if (!have_box) {
            box_l = x - reach;
            box_t = y - reach;
            box_r = x + reach;
            box_b = y + reach;
            have_box = true;
            return;
        }
        box_l = std::min(box_l, x - reach);
        box_t = std::min(box_t, y - reach);
        box_r = std::max(box_r, x + reach);
        box_b = std::max(box_b, y + reach);
    };
    if (pointer_acts)
        grow(world.pointer->x, world.pointer->y, POINTER_REACH_PER_S * s);
    for (const auto& wake : world.wakes) {
        if (wake.active)
            grow(wake.pos.x, wake.pos.y, WAKE_REACH_PER_S * s);
    }
    if (!have_box)
        return;

    Vec2 centre_wind = sample_wind(world, (box_l + box_r) / 2.0f, (box_t + box_b) / 2.0f);
    float pointer_speed = std::min(length(world.pointer_velocity), 2400.0f * s);
    Vec2 direction {};
    float velocity_length = length(world.pointer_velocity);
    if (velocity_length > 0.0f)
        direction = { world.pointer_velocity.x / velocity_length, world.pointer_velocity.y / velocity_length };
    float reach = POINTER_REACH_PER_S * s;
    float dt = world.frame_dt;
    float t = world.time;

    for (auto& flake : world.particles) {
        if (flake.state != ParticleState::Flake)
            continue;
        float x = flake.pos.x;
        float y = flake.pos.y;
        if (!(x >= box_l && x <= box_r && y >= box_t && y <= box_b) || in_any(world.blocked_rects, x, y))
            continue;

        Vec2 push {};
        if (pointer_acts) {
            Vec2 d { x - world.pointer->x, y - world.pointer->y };
            float q = d.x * d.x + d.y * d.y;
            if (q < reach * reach) {
                float distance = std::max(std::sqrt(q), 0.5f * s);
                float g = 1.0f - distance / reach;
                float f = g * g * (3.0f - 2.0f * g);
                Vec2 n { d.x / distance, d.y / distance };
                push.x = f * (0.3f * pointer_speed * n.x + 60.0f * s * std::clamp(3.0f * n.x, -1.0f, 1.0f));
                push.y = f * (0.3f * pointer_speed * n.y + 60.0f * s * 0.3f * std::max(n.y, 0.0f));
                if (pointer_speed > 1.0f) {
                    // The moving pointer parts the air around it.
                    float a = n.x * direction.x + n.y * direction.y;
                    float c = n.y * direction.x - n.x * direction.y;
                    Vec2 r { (a * a - c * c) * direction.x - 2.0f * a * c * direction.y,
                        (a * a - c * c) * direction.y + 2.0f * a * c * direction.x };
                    float side = 0.7f * pointer_speed * std::clamp(4.0f * c, -1.0f, 1.0f);
                    push.x += f * (0.3f * pointer_speed * r.x + side * -direction.y);
                    push.y += f * (0.3f * pointer_speed * r.y + side * direction.x);
                }
            }
        }
        float wake_radius = WAKE_RADIUS_PER_S * s;
        for (const auto& wake : world.wakes) {
            if (!wake.active)
                continue;
            Vec2 d { x - wake.pos.x, y - wake.pos.y };
            if (std::abs(d.x) > WAKE_REACH_PER_S * s || std::abs(d.y) > WAKE_REACH_PER_S * s)
                continue;
            float k2 = (d.x * d.x + d.y * d.y) / (wake_radius * wake_radius);
            if (!(k2 < 9.0f))
                continue;
            float swirl = std::exp((1.0f - k2) / 2.0f) * wake.strength / wake_radius;
            push.x += swirl * -d.y;
            push.y += swirl * d.x;
        }
        if (push.x == 0.0f && push.y == 0.0f)
            continue;

        float depth_factor;
        if (flake.depth < 0.3f)
            depth_factor = 0.4f + 0.4f * flake.depth / 0.3f;
        else if (flake.depth <= 0.8f)
            depth_factor = 1.0f;
        else
            depth_factor = 0.8f - 0.35f * std::min((flake.depth - 0.8f) / 0.2f, 1.0f);
        float target_x = 16.0f * s * flake.sway * std::sin(flake.rate * t + flake.phase)
            + flake.response * centre_wind.x + depth_factor * push.x;
        float target_y = flake.fall_speed + flake.response * centre_wind.y + depth_factor * push.y;
        float blend = std::min(1.0f, std::min(1.0f, length(push) / (60.0f * s)) * depth_factor * 9.0f * dt);
        flake.vel.x += (target_x - flake.vel.x) * blend;
        flake.vel.y += (target_y - flake.vel.y) * blend;
    }
}

// The flow potential that swirls dust.
float dust_potential(float u, float v, float t)
{
    return std::sin(2.1f * u + 0.7f * t) * std::cos(1.7f * v - 0.5f * t) + 0.5f * std::sin(4.3f * u - 3.1f * v + 1.3f * t);
}

enum class Fate {
    Keep,
    Remove,
};

// Calls `visit` with every surface reference whose range may hold x, in list
// order, until it returns true; says whether one did.
template<typename Visit>
bool any_ref_near(const SnowWorld& world, int64_t x, Visit visit)
{
    const XBuckets& index = world.scratch.refs_by_x;
    if (index.covers(x)) {
        for (uint32_t i : index.at(x)) {
            if (visit(world.surface_refs[i]))
                return true;
        }
        return false;
    }
    for (const auto& ref : world.surface_refs) {
        if (visit(ref))
            return true;
    }
    return false;
}

// The same for the window tops whose rectangle may hold the point's x.
template<typename Visit>
bool any_top_near(const SnowWorld& world, float x, Visit visit)
{
    const XBuckets& index = world.scratch.tops_by_x;
    auto column = saturating_i64(std::floor(x));
    if (index.covers(column)) {
        for (uint32_t i : index.at(column)) {
            if (visit(world.window_tops[i]))
                return true;
        }
        return false;
    }
    for (const auto& top : world.window_tops) {
        if (visit(top))
            return true;
    }
    return false;
}

void index_by_x(SnowWorld& world)
{
    int64_t low = static_cast<int64_t>(world.bounds.l) - 300;
    int64_t high = static_cast<int64_t>(world.bounds.r) + 301;
    const auto& refs = world.surface_refs;
    world.scratch.refs_by_x.build(low, high, refs.size(), [&](size_t i) { return refs[i].x0; },
        [&](size_t i) { return refs[i].x1; });
    const auto& tops = world.window_tops;
    world.scratch.tops_by_x.build(low, high, tops.size(), [&](size_t i) { return tops[i].rect.l; },
        [&](size_t i) { return tops[i].rect.r; });
}

struct PassContext {
    std::optional<uint64_t> front_pile;
    WindField wind;
};

struct Landing {
    const SurfaceRef* ref { nullptr };
    float surface_y { 0.0f };
    float height { 0.0f };
};

Landing find_landing(const SnowWorld& world, const Particle& particle, int32_t xi, float old_y, float new_y)
{
    float tolerance = LANDING_TOLERANCE_PER_S * world.scale;
    Landing best;
    any_ref_near(world, xi, [&](const SurfaceRef& ref) {
        if (!(ref.x0 <= xi && xi < ref.x1))
            return false;
        float line = static_cast<float>(ref.y);
        if (old_y > line + 1.0f || line - tolerance - 2.0f > new_y)
            return false;
        if (ref.kind == SurfaceKind::WindowPile
            && (ref.id == particle.source_pile || particle.depth >= exposure_or_one(world, ref.id)))
            return false;
        float height = column_height_at(world, ref.kind, ref.id, ref.origin, xi);
        float surface = line - height;
        if (new_y >= surface && (!best.ref || surface < best.surface_y))
            best = { &ref, surface, height };
        return false;
    });
    return best;
}

void burst_clump(SnowWorld& world, const Particle& clump, Vec2 at, int32_t xi, const Landing& landing)
{
    float s = world.scale;
    const SnowKindParams& snow = world.snow;
    const SurfaceRef& ref = *landing.ref;
    float speed = length(clump.vel);
    float volume = clump.volume;
    auto& rng = world.rng;

    float energy = snow.density * (speed / (METRE_PER_S * s)) * (speed / (METRE_PER_S * s)) / std::max(snow.burst_strength, 1.0f);
    if (landing.height > 3.0f * s)
        energy *= 0.5f; // deep snow cushions
    float size_measure = 2.0f * std::sqrt(2.0f * volume / PI) / (METRE_PER_S * s) / 0.08f;
    float threshold = (1.0f + 0.3f * (2.0f * rng.next_f32() - 1.0f)) / (1.0f + 0.15f * std::sqrt(std::max(size_measure, 0.0f)));
    if (threshold > energy) {
        deposit_snow(world, ref, xi, volume);
        return;
    }

    int fragments;
    float kept;
    float speed_fraction;
    float dust_factor;
    bool scoop = false;
    if (energy < 5.0f * threshold) {
        fragments = 2 + static_cast<int>(std::floor(1.99f * rng.next_f32()));
        kept = 0.5f;
        speed_fraction = 0.08f;
        dust_factor = 1.0f;
    } else if (energy < 50.0f * threshold) {
        fragments = 4 + saturating_cast<int>(std::floor(snow.breakup * 4.0f * rng.next_f32()));
        kept = 0.3f;
        speed_fraction = 0.22f;
        dust_factor = 5.0f;
    } else {
        fragments = 8 + static_cast<int>(std::floor(6.0f * rng.next_f32()));
        kept = 0.1f;
        speed_fraction = 0.4f;
        dust_factor = 12.0f;
        scoop = true;
    }
    fragments = std::clamp(fragments, 0, 64);

    deposit_snow(world, ref, xi, volume * kept);
    float rest = volume * (1.0f - kept);
    float launch = snow.fragment_speed * speed * speed_fraction;
    float ys = landing.surface_y;

    auto spawn_fragment_clump = [&](float x, float y, float vx, float vy, float amount) {
        if (spawn_clump(world, x, y, vx, vy, amount))
            world.particles.back().depth = clump.depth;
    };

    if (fragments > 0 && rest > 0.0f) {
        auto& weights = world.scratch.weights;
        weights.clear();
        float shape = std::clamp(snow.fragment_shape, 0.2f, 2.0f);
        for (int i = 0; i < fragments; ++i)
            weights.push_back(std::pow(1.0f - 0.97f * rng.next_f32(), -1.0f / shape));
        std::sort(weights.begin(), weights.end(), std::greater<float>());
        int boosted = std::min(static_cast<int>(std::floor(2.99f * rng.next_f32())) + 1, fragments);
        for (int i = 0; i < boosted; ++i)
            weights[static_cast<size_t>(i)] *= 2.5f + 1.5f * rng.next_f32() - 0.6f * static_cast<float>(i);
        float sum = 0.0f;
        for (float weight : weights)
            sum += weight;
        for (float weight : weights) {
            float amount = weight / sum * rest;
            if (amount < 0.2f * s) {
                deposit_snow(world, ref, xi, amount);
                continue;
            }
            float speed_draw = rng.next_f32();
            float fragment_speed = std::max(1.2f - std::sqrt(amount / rest), 0.2f) * (speed_draw + 0.5f) * launch;
            float x = at.x + 2.0f * (2.0f * rng.next_f32() - 1.0f) * s;
            float y = ys - 1.0f - 2.0f * rng.next_f32() * s;
            float vx = (2.0f * rng.next_f32() - 1.0f) * fragment_speed + 0.35f * clump.vel.x;
            float vy = -(0.7f * rng.next_f32() + 0.3f) * fragment_speed;
            spawn_fragment_clump(x, y, vx, vy, amount);
        }
    }

    int dust = round_to<int>(snow.dust_amount * dust_factor);
    for (int i = 0; i < dust; ++i) {
        float x = at.x + 3.0f * s * (2.0f * rng.next_f32() - 1.0f);
        float vx = (2.0f * rng.next_f32() - 1.0f) * 0.8f * launch + 0.2f * clump.vel.x;
        float vy = -(0.8f * rng.next_f32() * launch + 30.0f * s);
        float life = 0.8f + 1.2f * rng.next_f32();
        spawn_dust(world, x, ys - 1.0f, vx, vy, life);
    }

    if (scoop) {
        auto* columns = pile_columns(world, ref);
        if (!columns)
            return;
        int64_t count = static_cast<int64_t>(columns->size());
        int64_t impact = column_of(xi, ref.origin);
        int64_t first = std::max<int64_t>(impact, 3) - 3;
        int64_t end = std::min<int64_t>(impact + 4, count);
        float sum = 0.0f;
        for (int64_t j = first; j < end; ++j)
            sum += (*columns)[static_cast<size_t>(j)] / 4.0f;
        // Too little to throw stays where it lies.
        if (!(sum > 0.2f * s))
            return;
        for (int64_t j = first; j < end; ++j)
            (*columns)[static_cast<size_t>(j)] -= (*columns)[static_cast<size_t>(j)] / 4.0f;
        for (int i = 0; i < 3; ++i) {
            float x = at.x + 6.0f * s * (2.0f * rng.next_f32() - 1.0f);
            float vx = (2.0f * rng.next_f32() - 1.0f) * launch;
            float vy = -(0.6f * rng.next_f32() + 0.4f) * launch;
            spawn_fragment_clump(x, ys - 2.0f * s, vx, vy, sum / 3.0f);
        }
    }
}

void land_particle(SnowWorld& world, const Particle& particle, Vec2 at, int32_t xi, const Landing& landing)
{
    float s = world.scale;
    auto& rng = world.rng;
    switch (particle.state) {
    case ParticleState::Flake:
        deposit_snow(world, *landing.ref, xi, particle.volume);
        world.landed_flakes += 1;
        if (rng.next_f32() < PUFF_CHANCE) {
            float size = (1.8f + 1.6f * rng.next_f32()) * s;
            add_puff(world, at.x, landing.surface_y - 0.5f, size);
        }
        break;
    case ParticleState::Dust:
        deposit_snow(world, *landing.ref, xi, particle.volume);
        break;
    case ParticleState::Crumb:
        break;
    case ParticleState::Chunk:
        for (int i = 0; i < 3; ++i) {
            float x = at.x + (2.0f * rng.next_f32() - 1.0f) * particle.diameter * 0.5f;
            float size = (2.0f + 2.0f * rng.next_f32()) * s;
            add_puff(world, x, landing.surface_y - 1.0f, size);
            float vx = (2.0f * rng.next_f32() - 1.0f) * 120.0f * s;
            float vy = -(120.0f * rng.next_f32() + 60.0f) * s;
            spawn_splash(world, x, landing.surface_y - 1.0f, vx, vy);
        }
        break;
    case ParticleState::Clump:
        burst_clump(world, particle, at, xi, landing);
        break;
    case ParticleState::Splash:
        break;
    }
}

// A clump that ended up inside a window it does not lie in front of: it lands
// on a window that rose into it, sticks to a side it hit, or is pushed out by a
// window that moved sideways into it.
Fate resolve_clump_in_window(SnowWorld& world, Particle& clump, Vec2 old_pos, int32_t xi)
{
    auto catches = [&](const WindowTop& top, float x, float y) {
        return top.id != clump.source_pile && clump.depth < top.exposure && in_rect(top.rect, x, y);
    };
    Vec2 pos = clump.pos;
    bool inside_any = false;
    for (const auto& top : world.window_tops) {
        if (catches(top, pos.x, pos.y)) {
            inside_any = true;
            break;
        }
    }
    if (!inside_any)
        return Fate::Keep;

    for (const auto& top : world.window_tops) {
        if (!catches(top, pos.x, pos.y))
            continue;
        auto pile = world.window_piles.find(top.id);
        if (pile == world.window_piles.end() || !(pile->second.prev_top + 1.0f > old_pos.y))
            continue;
        // The window rose into the clump from below: it lands on that window.
        for (const auto& ref : world.surface_refs) {
            if (ref.kind == SurfaceKind::WindowPile && ref.id == top.id && ref.x0 <= xi && xi < ref.x1) {
                deposit_snow(world, ref, xi, clump.volume);
                return Fate::Remove;
            }
        }
        break;
    }

    auto any_catches = [&](float x, float y) {
        for (const auto& top : world.window_tops) {
            if (catches(top, x, y))
                return true;
        }
        return false;
    };
    if (!any_catches(old_pos.x, pos.y)) {
        // It hit a window's side and holds there for a while.
        clump.pos.x = old_pos.x;
        clump.vel = {};
        clump.hold_timer = std::min(0.3f + (world.rng.next_f32() + 0.5f) * world.snow.cohesion / 100.0f, 4.0f);
        return Fate::Keep;
    }
    if (!any_catches(pos.x, old_pos.y)) {
        clump.pos.y = old_pos.y;
        clump.vel.y = 0.0f;
        return Fate::Keep;
    }
    for (const auto& top : world.window_tops) {
        if (!catches(top, pos.x, pos.y))
            continue;
        auto pile = world.window_piles.find(top.id);
        if (pile == world.window_piles.end()) {
            world.lost.wall += clump.volume;
            return Fate::Remove;
        }
        const Rect& rect = pile->second.rect;
        float dx = static_cast<float>(rect.l) - pile->second.prev_left;
        float left = static_cast<float>(rect.l);
        float right = static_cast<float>(rect.r);
        float dt = std::max(world.frame_dt, 0.001f);
        if (dx > 0.0f && right - pos.x <= std::abs(dx) + 4.0f) {
            clump.pos.x = right + 0.5f;
            clump.vel.x = dx / dt;
            return Fate::Keep;
        }
        if (dx < 0.0f && pos.x - left <= std::abs(dx) + 4.0f) {
            clump.pos.x = left - 0.5f;
            clump.vel.x = dx / dt;
            return Fate::Keep;
        }
        world.lost.wall += clump.volume;
        return Fate::Remove;
    }
    return Fate::Keep;
}

Fate step_particle(SnowWorld& world, const PassContext& context, Particle& p)
{
    if (in_any(world.blocked_rects, p.pos.x, p.pos.y))
        return Fate::Keep; // frozen while the rectangle is there

    float s = world.scale;
    float dt = world.frame_dt;
    float t = world.time;
    Vec2 old_pos = p.pos;

    switch (p.state) {
    case ParticleState::Flake: {
        Vec2 wind = context.wind.at(p.pos.x, p.pos.y);
        float push_x = 0.0f;
        float push_depth = 0.0f;
        float fall_factor = 1.0f;
        if (world.tilt_area && in_rect(world.tilt_area->rect, p.pos.x, p.pos.y)) {
            push_x = 5.0f * world.tilt_area->push;
            push_depth = 1.4f * world.tilt_area->depth_push;
            fall_factor = world.tilt_area->fall_factor;
        }
        float target_x = flutter_x(world, p) + p.response * wind.x + push_x * p.fall_speed - push_depth * s * p.response;
        float target_y = p.fall_speed * fall_factor + p.response * wind.y;
        float blend = std::min(1.5f * dt, 1.0f);
        p.vel.x += (target_x - p.vel.x) * blend;
        p.vel.y += (target_y - p.vel.y) * blend;
        p.angle += p.spin * dt;
        break;
    }
    case ParticleState::Clump: {
        if (p.hold_timer > 0.0f) {
            p.hold_timer -= dt;
            p.vel = { 0.0f, 22.0f * s };
        } else {
            float radius = p.diameter > 0.0f ? p.diameter / 2.0f : std::sqrt(2.0f * p.volume / PI);
            p.vel.y += p.response * 1500.0f * s * dt;
            float speed = length(p.vel);
            if (speed > 1.0f) {
                float terminal = METRE_PER_S * s
                    * std::sqrt(std::max(radius / (METRE_PER_S * s), 0.0001f) * 8.0f * world.snow.density * 9.81f / 3.6f);
                float drag = std::min((speed / terminal) * (speed / terminal) * 1500.0f * s * dt, 0.5f * speed);
                p.vel.x -= p.vel.x / speed * drag;
                p.vel.y -= p.vel.y / speed * drag;
            }
        }
        p.source_timer -= dt;
        if (p.source_timer <= 0.0f && p.source_pile != 0) {
            auto pile = world.window_piles.find(p.source_pile);
            if (pile == world.window_piles.end() || !in_rect(pile->second.rect, old_pos.x, old_pos.y))
                p.source_pile = 0;
        }
        break;
    }
    case ParticleState::Splash:
        p.life -= dt;
        if (p.life <= 0.0f)
            return Fate::Remove;
        p.vel.y += 300.0f * s * dt;
        p.vel.x -= 2.0f * p.vel.x * dt;
        break;
    case ParticleState::Dust: {
        p.life -= dt;
        if (p.life <= 0.0f)
            return Fate::Remove;
        Vec2 wind = context.wind.at(p.pos.x, p.pos.y);
        float u = 3.0f * p.pos.x / (METRE_PER_S * s);
        float v = 3.0f * p.pos.y / (METRE_PER_S * s);
        float gv = (dust_potential(u, v + 0.01f, t) - dust_potential(u, v - 0.01f, t)) / 0.02f;
        float gu = (dust_potential(u + 0.01f, v, t) - dust_potential(u - 0.01f, v, t)) / 0.02f;
        float swirl = 18.0f * s * world.snow.speed_factor;
        float target_x = swirl * gv + 1.25f * wind.x;
        float target_y = 2.0f * wind.y + 16.0f * s - swirl * gu;
        p.vel.x += (target_x - p.vel.x) * std::min(2.2f * dt, 1.0f);
        p.vel.y += (target_y - p.vel.y) * std::min(0.9f * dt, 1.0f);
        break;
    }
    case ParticleState::Crumb:
        p.vel.y = std::min(p.vel.y + 1100.0f * s * dt, 1600.0f * s);
        break;
    case ParticleState::Chunk:
        p.vel.y = std::min(p.vel.y + 1500.0f * s * dt, 2200.0f * s);
        p.angle += p.spin * dt;
        break;
    }

    if (p.state != ParticleState::Flake && world.pointer && !pointer_drag_in_progress(world)) {
        Vec2 d { p.pos.x - world.pointer->x, p.pos.y - world.pointer->y };
        float q = d.x * d.x + d.y * d.y;
        float reach = PARTICLE_PUSH_REACH_PER_S * s;
        if (0.01f < q && q < reach * reach) {
            float distance = std::sqrt(q);
            float f = 1.0f - distance / reach;
            bool heavy = p.state == ParticleState::Clump || p.state == ParticleState::Crumb || p.state == ParticleState::Chunk;
            float k = heavy ? 0.3f : 1.0f;
            p.vel.x += k * (d.x / distance * 1400.0f * f * f * s * dt + 3.0f * f * world.pointer_velocity.x * dt);
            p.vel.y += k * (d.y / distance * 1400.0f * f * f * s * dt + 3.0f * f * world.pointer_velocity.y * dt);
        }
    }

    if (p.state == ParticleState::Flake || p.state == ParticleState::Dust) {
        float speed = length(p.vel);
        float limit = MAX_AIR_SPEED_PER_S * s;
        if (speed > limit) {
            p.vel.x *= limit / speed;
            p.vel.y *= limit / speed;
        }
    }

    p.pos = { old_pos.x + p.vel.x * dt, old_pos.y + p.vel.y * dt };
    int32_t xi = saturating_i32(p.pos.x);

    bool skip_landing = false;
    if (world.front_window) {
        const Rect& front = *world.front_window;
        if (p.state == ParticleState::Dust && strictly_inside(front, p.pos.x, p.pos.y)
            && !strictly_inside(front, old_pos.x, old_pos.y)) {
            float left = static_cast<float>(front.l);
            float right = static_cast<float>(front.r);
            if (static_cast<float>(front.t) >= old_pos.y) {
                // Dust coming down onto the front window slides off its top edge.
                p.pos.y = static_cast<float>(front.t) - 0.5f;
                p.vel.y = 0.0f;
                float slide = std::max(std::abs(p.vel.x), 50.0f * s);
                p.vel.x = p.pos.x - left < right - p.pos.x ? -slide : slide;
            } else {
                p.pos.x = old_pos.x <= left ? left - 0.5f : right + 0.5f;
                p.vel = {};
            }
            skip_landing = true;
        } else if (p.state == ParticleState::Flake && p.depth < 0.3f) {
            if (context.front_pile) {
                for (const auto& ref : world.surface_refs) {
                    if (ref.kind != SurfaceKind::WindowPile || ref.id != *context.front_pile || !(ref.x0 <= xi && xi < ref.x1))
                        continue;
                    float height = column_height_at(world, ref.kind, ref.id, ref.origin, xi);
                    float line = static_cast<float>(ref.y) - height;
                    if (p.pos.y >= line && line + 0.5f >= old_pos.y) {
                        float size_factor = std::min(p.size / s, 2.6f) / 1.3f;
                        deposit_snow(world, ref, xi, 2.4f * s * s * size_factor * size_factor);
                        return Fate::Remove;
                    }
                }
            }
            if (in_rect(front, p.pos.x, p.pos.y))
                return Fate::Remove;
        }
    }

    bool may_land = !skip_landing && p.vel.y > 0.0f && p.state != ParticleState::Splash
        && (p.state != ParticleState::Flake || is_flake_depth_mid(p.depth));
    if (may_land) {
        Landing landing = find_landing(world, p, xi, old_pos.y, p.pos.y);
        if (landing.ref) {
            land_particle(world, p, p.pos, xi, landing);
            return Fate::Remove;
        }
    }

    if (p.state == ParticleState::Clump) {
        if (resolve_clump_in_window(world, p, old_pos, xi) == Fate::Remove)
            return Fate::Remove;
    }

    if (p.state == ParticleState::Flake && is_flake_depth_mid(p.depth)) {
        const auto& centres = world.scratch.obstacles_pos;
        const auto& radii = world.scratch.obstacles_radius;
        for (size_t i = 0; i < centres.size(); ++i) {
            float dx = p.pos.x - centres[i].x;
            float dy = p.pos.y - centres[i].y;
            if (radii[i] * radii[i] > dx * dx + dy * dy)
                return Fate::Remove;
        }
    }

    bool tested_for_occlusion = p.state != ParticleState::Flake || is_flake_depth_mid(p.depth);
    if (tested_for_occlusion) {
        bool occluded = any_top_near(world, p.pos.x, [&](const WindowTop& top) {
            if (p.state == ParticleState::Clump && top.id == p.source_pile)
                return false;
            return top.exposure > p.depth && in_rect(top.rect, p.pos.x, p.pos.y);
        });
        if (occluded) {
            if (p.state == ParticleState::Clump)
                world.lost.blocked += p.volume;
            return Fate::Remove;
        }
    }

    if (p.state == ParticleState::Flake && is_flake_depth_mid(p.depth)) {
        bool in_front_of_window = false;
        int32_t lowest_bottom = INT32_MIN;
        any_top_near(world, p.pos.x, [&](const WindowTop& top) {
            if (top.exposure <= p.depth && in_rect(top.rect, p.pos.x, p.pos.y)) {
                in_front_of_window = true;
                lowest_bottom = std::max(lowest_bottom, top.rect.b);
            }
            return false;
        });
        if (in_front_of_window) {
            bool pile_below = any_ref_near(world, xi, [&](const SurfaceRef& ref) {
                return ref.kind == SurfaceKind::WindowPile && ref.x0 <= xi && xi < ref.x1
                    && static_cast<float>(ref.y) > p.pos.y && ref.y <= lowest_bottom;
            });
            if (!pile_below)
                return Fate::Remove;
        }
    }

    bool airborne_light = p.state == ParticleState::Flake || p.state == ParticleState::Splash || p.state == ParticleState::Dust;
    if (airborne_light && in_any(world.blocked_rects, p.pos.x, p.pos.y))
        return Fate::Remove;

    const Rect& bounds = world.bounds;
    bool in_kill_box = p.pos.x >= static_cast<float>(bounds.l) - 300.0f && p.pos.x <= static_cast<float>(bounds.r) + 300.0f
        && p.pos.y >= static_cast<float>(bounds.t) - 3000.0f && p.pos.y <= static_cast<float>(bounds.b) + 30.0f;
    if (!in_kill_box) {
        if (p.state == ParticleState::Clump)
            world.lost.offscreen += p.volume;
        return Fate::Remove;
    }
    return Fate::Keep;
}

void collect_ball_obstacles(SnowWorld& world)
{
    auto& centres = world.scratch.obstacles_pos;
    auto& radii = world.scratch.obstacles_radius;
    centres.clear();
    radii.clear();
    for (const auto& ball : world.balls) {
        bool gone = std::any_of(world.figures.begin(), world.figures.end(), [&](const Figure& figure) {
            return figure.mode == FigureMode::Away
                && std::find(figure.balls.begin(), figure.balls.end(), ball.id) != figure.balls.end();
        });
        if (gone)
            continue;
        centres.push_back({ ball.x, ball.y });
        radii.push_back(ball.radius);
    }
}

}

void add_puff(SnowWorld& world, float x, float y, float size)
{
    if (world.puffs.size() >= MAX_PUFFS)
        return;
    Puff puff;
    puff.x = x;
    puff.y = y;
    puff.life = 0.28f + 0.25f * world.rng.next_f32();
    puff.size = size;
    puff.angle = 0.8f * world.rng.next_f32();
    world.puffs.push_back(puff);
}

void age_puffs(SnowWorld& world)
{
    float dt = world.frame_dt;
    std::erase_if(world.puffs, [&](Puff& puff) {
        puff.age += dt;
        return puff.age >= puff.life;
    });
}

void run_particle_pass(SnowWorld& world)
{
    push_flakes_near_pointer(world);
    collect_ball_obstacles(world);
    index_by_x(world);

    PassContext context;
    context.wind = wind_field(world);
    if (world.front_window) {
        for (const auto& [id, pile] : world.window_piles) {
            if (pile.rect == *world.front_window) {
                context.front_pile = id;
                break;
            }
        }
    }

    auto& taken = world.scratch.taken;
    taken.clear();
    std::swap(taken, world.particles);
    world.particles_in_pass = taken.size();

    size_t index = 0;
    while (index < taken.size()) {
        if (step_particle(world, context, taken[index]) == Fate::Remove) {
            taken[index] = taken.back();
            taken.pop_back();
            world.particles_in_pass = taken.size();
            continue;
        }
        ++index;
    }

    taken.insert(taken.end(), world.particles.begin(), world.particles.end());
    std::swap(taken, world.particles);
    taken.clear();
    world.particles_in_pass = 0;
}

}
