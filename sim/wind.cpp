// The wind: slow sine waves in time and space, the storm, the weather's
// steady wind, the current gust and the tilt wind of a tilted screen.

#include "sim/wind.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Adds waves, storm, weather, gust and tilt into a wind velocity at a point. wind_field gathers
// the parts that do not depend on position, so one WindField can serve many points through at,
// while sample_wind builds one for a single point. step_gusts writes world.gust, which wind_field
// copies, so a field built before it holds the previous gust.
constexpr float GUST_RAMP_SECONDS = 3.0f;

}

WindField wind_field(const SnowWorld& world)
{
    WindField field;
    float t = world.time;
    field.scale = world.scale;
    field.time = t;
    field.amplitude = 1.0f + 2.5f * world.storm + world.gustiness;
    field.storm_weight = world.wind_direction * world.storm;
    field.storm_time_term = 230.0f + 70.0f * std::sin(0.7f * t);
    field.slow = 5.0f * std::sin(0.13f * t) + 10.0f * std::sin(0.05f * t);
    field.weather_wind = world.weather_wind;
    field.gust = world.gust;
    if (world.tilt_area && world.tilt_wind != 0.0f) {
        field.tilt_rect = world.tilt_area->rect;
        field.tilt_term = world.tilt_wind * world.scale;
    }
    return field;
}

Vec2 WindField::at(float x, float y) const
{
    float s = scale;
    float t = time;
    float px = x / s;
    float py = y / s;

    // Without a storm its term is zero; its sine is not worth working out.
    float storm_term = 0.0f;
    if (storm_weight != 0.0f)
        storm_term = storm_weight * (storm_time_term + 50.0f * std::sin(0.004f * px + 2.3f * t));
    float p = std::sin(0.004f * py - 0.3f * t);
    float wave = 5.0f * std::sin(0.011f * py + 0.0017f * px - 1.1f * t)
        + 9.0f * std::sin(0.6f * t + 0.0035f * px + 1.3f * p);

    float tilt = 0.0f;
    // Right and bottom edges are excluded, so a point on the border of two adjoining screens
    // belongs to one of them.
    if (tilt_rect && static_cast<float>(tilt_rect->l) <= x && x < static_cast<float>(tilt_rect->r)
        && static_cast<float>(tilt_rect->t) <= y && y < static_cast<float>(tilt_rect->b))
        tilt = tilt_term;

    // Gust and tilt stand outside the bracket because the scale was multiplied in when they were
    // made.
    float wx = s * (slow + amplitude * wave + storm_term + weather_wind) + gust + tilt;
    float wy = 6.0f * std::sin(0.006f * px - 0.8f * t + 0.002f * py) * amplitude * s;
    return { wx, wy };
}

Vec2 sample_wind(const SnowWorld& world, float x, float y)
{
    return wind_field(world).at(x, y);
}

float smooth_step(float a)
{
    if (std::isnan(a))
        a = 0.0f;
    a = std::clamp(a, 0.0f, 1.0f);
    return a * a * (3.0f - 2.0f * a);
}

float gust_envelope(float strength, float elapsed, float duration)
{
    if (!(elapsed >= 0.0f && elapsed <= duration))
        return 0.0f;
    // Rises over the first 3 s and fades over the last 3. Strength 100 and duration 8 give 50 at
    // 1.5 s, 100 at 4 s and 50 at 6.5 s.
    return strength * smooth_step(elapsed / GUST_RAMP_SECONDS)
        * (1.0f - smooth_step((elapsed - (duration - GUST_RAMP_SECONDS)) / GUST_RAMP_SECONDS));
}

void step_gusts(SnowWorld& world)
{
    float t = world.time;
    float s = world.scale;
    if (t >= world.next_gust && t - world.gust_start > world.gust_duration) {
        float u1 = world.rng.next_f32();
        // At least 6 s, so the two 3 s ramps do not overlap and the gust reaches full strength.
        world.gust_duration = std::max(5.0f + 4.0f * u1, 6.0f);
        float u2 = world.rng.next_f32();
        float sign = u2 < 0.5f ? -1.0f : 1.0f;
        float u3 = world.rng.next_f32();
        world.gust_strength = sign * (70.0f + 100.0f * u3) * s;
        world.gust_start = t;
        float u4 = world.rng.next_f32();
        world.next_gust = t + world.gust_duration + 20.0f + 40.0f * u4;
    }
    world.gust = gust_envelope(world.gust_strength, t - world.gust_start, world.gust_duration);
}

}
