// Making new particles. Every spawner writes one Particle and refuses when
// the list is full; every random number comes from the world's generator in
// the order written here.

#include "sim/spawning.h"

#include "base/numbers.h"
#include "sim/wind.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace tovrin {

namespace {

// Creates the world's particles and decides how many flakes fall. run_prefill and spawn_snowfall
// turn spawn_rate into a number of attempts, pick a ground area by width, draw a flake with
// spawn_flake and append it unless a window is in its way. Numbers drawn for a dropped flake stay
// spent, so adding, removing or reordering a draw or a test before one changes all the snow that
// follows from the same generator state. release_delayed_bursts goes through spawn_clump, which
// books refused volume as lost.
constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
constexpr float PI = std::numbers::pi_v<float>;

float positive_part(float value)
{
    // NaN fails the comparison and becomes 0, which keeps it out of the running total of lost
    // volume.
    return value > 0.0f ? value : 0.0f;
}

bool point_in_rect(const Rect& rect, float x, float y)
{
    // Right and bottom edges are exclusive, so a point on the border of two adjoining rectangles
    // belongs to just one.
    return static_cast<float>(rect.l) <= x && x < static_cast<float>(rect.r) && static_cast<float>(rect.t) <= y
        && y < static_cast<float>(rect.b);
}

bool point_in_any(const std::vector<Rect>& rects, float x, float y)
{
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& rect) { return point_in_rect(rect, x, y); });
}

int64_t area_width(const GroundArea& area)
{
    return static_cast<int64_t>(area.rect.r) - area.rect.l;
}

// Points into the world's ground areas, so it is valid only while that list is unchanged.
struct AreaChoice {
    const GroundArea* area { nullptr };
    float x { 0.0f };
};

// Picks a ground area weighted by width and an x along its top edge (one draw).
std::optional<AreaChoice> choose_area(SnowWorld& world, int64_t total_width)
{
    float u = world.rng.next_f32();
    // One draw picks both area and position. With areas 1920 and 1080 wide, u = 0.8 gives k =
    // 2400; the first area takes off 1920, and the flake falls 480 pixels into the second. A k
    // that reaches the total finds no area.
    int64_t k = saturating_cast<int32_t>(static_cast<float>(total_width) * u);
    for (const auto& area : world.ground_areas) {
        int64_t width = area_width(area);
        if (k < width)
            return AreaChoice { &area, static_cast<float>(static_cast<int64_t>(area.rect.l) + k) };
        k -= width;
    }
    return std::nullopt;
}

// A near flake is not spawned where it would fall in front of the front window.
bool falls_in_front_of_front_window(const SnowWorld& world, const Particle& flake)
{
    if (!world.front_window || !(flake.depth > 0.8f))
        return false;
    const Rect& front = *world.front_window;
    float s = world.scale;
    float x = flake.pos.x;
    float y = flake.pos.y;
    // Seconds until the flake reaches the window's bottom; zero means it starts at or below it and
    // cannot cross the window.
    float to_bottom = std::max((static_cast<float>(front.b) - y) / flake.fall_speed, 0.0f);
    if (!(to_bottom > 0.0f))
        return false;
    float to_top = std::max((static_cast<float>(front.t) - y) / flake.fall_speed, 0.0f);
    // The wind at the starting point stands for the whole fall, so the path is a straight-line
    // estimate.
    float drift = sample_wind(world, x, y).x * flake.response;
    float x_top = x + to_top * drift;
    float x_bottom = x + to_bottom * drift;
    float margin = 8.0f * s + 16.0f * s * flake.sway;
    // Tests whether the stretch swept between the window's top and bottom, widened by the margin,
    // overlaps the window. Max and min are needed because the drift may go either way. At scale 1
    // a sway of 2.4 gives a margin of 46.4 pixels.
    return std::max(x_top, x_bottom) + margin > static_cast<float>(front.l)
        && std::min(x_top, x_bottom) - margin < static_cast<float>(front.r);
}

}

float depth_over_window_tops(const SnowWorld& world, float x, float y)
{
    float depth = 0.5f;
    for (const auto& top : world.window_tops) {
        // Taking the largest makes the order of the tops irrelevant: exposures of 0.6 and 0.7 over
        // one point give 0.701.
        if (point_in_rect(top.rect, x, y))
            depth = std::max(depth, top.exposure + 0.001f);
    }
    return depth;
}

Particle spawn_flake(SnowWorld& world, float x, float y)
{
    auto& rng = world.rng;
    float s = world.scale;
    // Separate statements fix the order of the draws, which C++ leaves open for operands within
    // one expression. The layers below then draw three to five more numbers, depending on the
    // branch.
    float u1 = rng.next_f32();
    float u2 = rng.next_f32();
    float u3 = rng.next_f32();
    float u4 = rng.next_f32();
    float u5 = rng.next_f32();
    float u6 = rng.next_f32();

    Particle flake;
    flake.pos = { x, y };
    flake.phase = TWO_PI * u3;
    flake.rate = 1.1f * u4 + 0.5f;
    flake.angle = TWO_PI * u5;
    flake.spin = 0.7f * (2.0f * u6 - 1.0f);
    flake.life = -1.0f;
    flake.state = ParticleState::Flake;

    // u1 picks the layer: 36.5% of flakes are far, 60.5% middle and 3% near.
    if (u1 < 0.365f) {
        flake.depth = 0.3f * 0.98f * rng.next_f32();
        // Runs from 0 to just under 1 across the far layer, so closer flakes are larger, more
        // opaque and faster. At 0.5 and scale 1 the fall speed is 15 to 19.
        float c = flake.depth / 0.3f;
        flake.size = (0.14f * u2 + 0.36f * c + 0.32f) * s;
        flake.alpha = 0.06f * rng.next_f32() + 0.2f * c + 0.1f;
        flake.fall_speed = (4.0f * rng.next_f32() + 10.0f * c + 10.0f) * s;
        flake.sway = 0.35f * c + 0.3f;
        flake.response = flake.sway;
    } else if (u1 < 0.97f) {
        flake.depth = 0.498f * rng.next_f32() + 0.301f;
        float c = 0.6f * (flake.depth - 0.3f) + 0.85f;
        // Squaring u2 favours small flakes, and c, about 0.85 to 1.15, enlarges the closer ones.
        flake.size = (1.9f * u2 * u2 + 0.7f) * s * c;
        flake.alpha = 0.45f * rng.next_f32() + 0.55f;
        float f = flake.size / s;
        flake.fall_speed = (0.66f * (c - 0.85f) + 0.9f) * (14.0f * rng.next_f32() + 16.0f * f + 28.0f) * s;
        flake.sway = 1.0f;
        // The size test comes first, so small flakes draw no number for the glow; swapping the two
        // would shift the sequence.
        if (flake.size > 2.0f * s && rng.next_f32() < 0.35f)
            flake.glow = 1;
        // Dividing by c removes the depth scaling, so equal u2 gives equal volume at any depth: u2
        // = 1 gives a ratio of 2.6 / 1.3 = 2 and a volume of 9.6 at scale 1.
        float ratio = f / c / 1.3f;
        flake.volume = 2.4f * s * s * ratio * ratio;
        flake.response = 0.55f * std::min(flake.fall_speed / (40.0f * s), 1.6f) + 0.45f;
    } else {
        // Stays above 0.8, the limit the front-window tests use to recognise near flakes.
        flake.depth = 0.198f * rng.next_f32() + 0.802f;
        float d = (flake.depth - 0.8f) / 0.2f;
        float f;
        // One near flake in ten takes the other branch, 15 to 24 across at scale 1 against 11.2 at
        // most here. The size limit on the glow below therefore excludes the large ones.
        if (rng.next_f32() >= 0.1f) {
            f = 2.6f * u2 + 4.0f * d + 4.6f;
            flake.alpha = 0.08f * rng.next_f32() + 0.29f - 0.1f * d;
        } else {
            // A large soft flake.
            f = 9.0f * u2 + 15.0f;
            flake.alpha = 0.06f * rng.next_f32() + 0.1f;
        }
        flake.size = f * s;
        flake.fall_speed = (25.0f * rng.next_f32() + 70.0f * d + 105.0f) * s;
        flake.sway = 1.2f * d + 2.4f;
        flake.response = 0.5f * d + 1.5f;
        if (u2 > 0.5f && flake.size < 8.0f * s && rng.next_f32() < 0.3f)
            flake.glow = 1;
    }
    flake.vel = { 0.0f, flake.fall_speed };
    return flake;
}

bool spawn_clump(SnowWorld& world, float x, float y, float vx, float vy, float volume)
{
    // Written as a negated comparison so that a NaN volume is refused too.
    if (particles_full(world) || !(volume > 0.0f)) {
        world.lost.cap += positive_part(volume);
        return false;
    }
    float s = world.scale;
    Particle clump;
    clump.pos = { x, y };
    clump.vel = { vx, vy };
    // The radius of a half disc whose area is the volume: at scale 1 a volume of 6.28 gives 2. The
    // clamp limits only the drawn size; the volume is stored whole.
    clump.size = std::clamp(std::sqrt(2.0f * volume / PI), 0.9f * s, 3.4f * s);
    clump.alpha = 1.0f;
    clump.depth = depth_over_window_tops(world, x, y);
    clump.response = 0.3f * world.rng.next_f32() + 0.85f;
    clump.volume = volume;
    clump.life = -1.0f;
    clump.state = ParticleState::Clump;
    world.particles.push_back(clump);
    return true;
}

void spawn_dust(SnowWorld& world, float x, float y, float vx, float vy, float life)
{
    // Leaves before the first draw, so a refused grain uses no random numbers.
    if (particles_full(world))
        return;
    float s = world.scale;
    Particle dust;
    dust.pos = { x, y };
    dust.vel = { vx, vy };
    dust.size = (0.7f * world.rng.next_f32() + 0.6f) * s;
    dust.depth = depth_over_window_tops(world, x, y);
    dust.alpha = 0.3f * world.rng.next_f32() + 0.5f;
    dust.response = 1.0f;
    dust.life = life;
    dust.state = ParticleState::Dust;
    world.particles.push_back(dust);
}

void spawn_splash(SnowWorld& world, float x, float y, float vx, float vy)
{
    if (particles_full(world))
        return;
    float s = world.scale;
    Particle splash;
    splash.pos = { x, y };
    splash.vel = { vx, vy };
    splash.size = (0.8f + 0.9f * world.rng.next_f32()) * s;
    splash.alpha = 0.8f;
    splash.depth = depth_over_window_tops(world, x, y);
    splash.response = 1.0f;
    splash.life = 0.25f + 0.35f * world.rng.next_f32();
    splash.state = ParticleState::Splash;
    world.particles.push_back(splash);
}

void spawn_chunks(SnowWorld& world, float left, float bottom, const std::vector<Icicle>& icicles, float vx, float vy)
{
    float s = world.scale;
    for (const auto& icicle : icicles) {
        // The limit is checked per icicle, since this loop itself fills the list.
        if (icicle.length < 2.0f * s || particles_full(world))
            continue;
        float u1 = world.rng.next_f32();
        float u2 = world.rng.next_f32();
        float u3 = world.rng.next_f32();
        Particle chunk;
        // Starts at the centre of the hanging icicle, half its length below the window's bottom,
        // so the chunk takes over in the same place.
        chunk.pos = { left + icicle.x, bottom + icicle.length / 2.0f };
        // Random scatter plus part of the passed speed, half of it sideways and 0.3 of it
        // downwards.
        chunk.vel = { 50.0f * s * (2.0f * u1 - 1.0f) + 0.5f * vx, 40.0f * s * u2 + 0.3f * vy };
        chunk.size = icicle.thickness;
        chunk.alpha = 0.9f;
        chunk.depth = 0.5f;
        chunk.response = 1.0f;
        chunk.life = -1.0f;
        chunk.spin = 5.0f * (2.0f * u3 - 1.0f);
        chunk.diameter = icicle.length;
        chunk.state = ParticleState::Chunk;
        world.particles.push_back(chunk);
    }
}

int64_t total_ground_width(const SnowWorld& world)
{
    int64_t total = 0;
    for (const auto& area : world.ground_areas)
        total += area_width(area);
    return total;
}

float spawn_rate(const SnowWorld& world, float intensity)
{
    float s = world.scale;
    float width = static_cast<float>(total_ground_width(world));
    // At intensity 1, scale 1, a width of 1920 and no storm this is 22 / 0.605, about 36.4 flakes
    // per second; a full storm makes it four times that. 0.605 equals the middle layer's share in
    // spawn_flake, so 22 of them are middle flakes.
    return (1.0f + 3.0f * world.storm) * (intensity * 22.0f * width / (1920.0f * s) / 0.605f);
}

void run_prefill(SnowWorld& world, float intensity)
{
    if (world.prefilled || world.ground_areas.empty())
        return;
    // Set before the intensity is tested, so a first call with ground but no snowfall uses up the
    // prefill as well.
    world.prefilled = true;
    if (!(intensity > 0.0f))
        return;

    float s = world.scale;
    float height_sum = 0.0f;
    for (const auto& area : world.ground_areas)
        height_sum += static_cast<float>(static_cast<int64_t>(area.rect.b) - area.rect.t);
    float mean_height = height_sum / static_cast<float>(world.ground_areas.size());
    // Rate times the seconds a fall at 45 pixels per second takes: a mean height of 1080 at scale
    // 1 gives 24 seconds, and 36.4 flakes per second then make about 872.
    float wanted = spawn_rate(world, intensity) * mean_height / (45.0f * s);
    auto count = std::min<int64_t>(saturating_cast<int64_t>(wanted), static_cast<int64_t>(MAX_PREFILL_FLAKES));

    int64_t total_width = total_ground_width(world);
    // Counts attempts, so flakes dropped in front of the window are not replaced.
    for (int64_t attempt = 0; attempt < count; ++attempt) {
        if (total_width < 1)
            break;
        auto choice = choose_area(world, total_width);
        if (!choice)
            break;
        const GroundArea& area = *choice->area;
        float top = static_cast<float>(area.rect.t);
        float y = top + world.rng.next_f32() * (static_cast<float>(area.ground_y) - top - 4.0f);
        Particle flake = spawn_flake(world, choice->x, y);
        if (falls_in_front_of_front_window(world, flake))
            continue;
        // The prefill is at most half the limit, but the list may already hold snow.
        if (particles_full(world))
            break;
        world.particles.push_back(flake);
    }
}

void spawn_snowfall(SnowWorld& world, float intensity)
{
    if (!(intensity > 0.0f)) {
        // Without snowfall the saved fraction is dropped, so it does not carry over to the next
        // snowfall.
        world.spawn_credit = 0.0f;
        return;
    }
    float s = world.scale;
    // Fractions carry over between steps: at 36.4 per second and 60 steps per second each step
    // adds about 0.61, so the second step releases one flake and keeps 0.21.
    world.spawn_credit += spawn_rate(world, intensity) * world.frame_dt;
    // No step can append more flakes than the list holds; a larger credit
    // (an absurd intensity or desktop) would only spin the loop below.
    world.spawn_credit = std::min(world.spawn_credit, static_cast<float>(MAX_PARTICLES));
    // NaN passes through the min above and would stay in the sum for good; the negated test resets
    // it.
    if (!(world.spawn_credit >= 0.0f))
        world.spawn_credit = 0.0f;

    int64_t total_width = total_ground_width(world);
    while (world.spawn_credit >= 1.0f) {
        // Paid before the tests below, so a flake dropped by one of them still uses up its credit
        // and the loop comes to an end.
        world.spawn_credit -= 1.0f;
        if (particles_full(world)) {
            // Credit left over at a full list is cancelled, or it would come out as a burst once
            // there is room.
            world.spawn_credit = 0.0f;
            break;
        }
        if (total_width < 1)
            break;
        auto choice = choose_area(world, total_width);
        if (!choice)
            break;
        const Rect& area = choice->area->rect;
        float left = static_cast<float>(area.l);
        float right = static_cast<float>(area.r);
        float top = static_cast<float>(area.t);
        float bottom = static_cast<float>(area.b);

        // At storm 0.5 three flakes in ten come from the side. Below the threshold no number is
        // drawn for the choice.
        if (world.storm > 0.05f && world.rng.next_f32() < 0.6f * world.storm) {
            // The flake is blown in from the side the wind comes from.
            float x = world.wind_direction > 0.0f ? left - 8.0f * s : right + 8.0f * s;
            float y = top + 0.9f * world.rng.next_f32() * (bottom - top);
            // The flake starts outside the area, so the test looks inward: with wind_direction at
            // 1, left - 8 + 16 is 8 scaled pixels inside the edge.
            if (point_in_any(world.blocked_rects, x + 16.0f * s * world.wind_direction, y))
                continue;
            Particle flake = spawn_flake(world, x, y);
            flake.vel.x = sample_wind(world, x, y).x;
            if (world.front_window && flake.depth > 0.8f) {
                const Rect& front = *world.front_window;
                // A near flake blown in level with the front window, or up to 30 scaled pixels
                // above it, would cross in front of it, so it is dropped.
                if (static_cast<float>(front.t) - 30.0f * s < y && y < static_cast<float>(front.b))
                    continue;
            }
            world.particles.push_back(flake);
            continue;
        }

        // Tests one pixel inside the area's top, because the flake itself starts 6 to 16 scaled
        // pixels above it.
        if (point_in_any(world.blocked_rects, choice->x, top + 1.0f))
            continue;
        float u = world.rng.next_f32();
        Particle flake = spawn_flake(world, choice->x - 0.6f * world.gust, top - 6.0f * s - 10.0f * s * u);
        if (falls_in_front_of_front_window(world, flake))
            continue;
        world.particles.push_back(flake);
    }
}

void release_delayed_bursts(SnowWorld& world)
{
    float dt = world.frame_dt;
    auto& bursts = world.delayed_bursts;
    size_t kept = 0;
    for (size_t i = 0; i < bursts.size(); ++i) {
        DelayedBurst burst = bursts[i];
        burst.timer -= dt;
        if (burst.timer > 0.0f) {
            // Waiting bursts move forward over released ones in their old order; the resize at the
            // end cuts off the rest.
            bursts[kept++] = burst;
            continue;
        }
        // A due burst leaves the list even when the clump is refused; its volume is then booked as
        // lost. Only a true result means that the last particle is this clump.
        if (spawn_clump(world, burst.x, burst.y, 0.0f, burst.vy, burst.volume)) {
            Particle& clump = world.particles.back();
            // Replaces the depth spawn_clump took from the window tops with the one stored in the
            // burst.
            clump.depth = burst.depth;
            clump.pos.x -= clump.vel.x * dt;
            // Set back by one step's travel, so that a move by velocity times dt brings the clump
            // to the burst's point: a speed of 120 at 1/60 second means 2 pixels.
            clump.pos.y -= clump.vel.y * dt;
        }
    }
    bursts.resize(kept);
}

}
