// The wind: slow sine waves in time and space, the storm, the weather's
// steady wind, the current gust and the tilt wind of a tilted screen.

#include "sim/wind.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr float GUST_RAMP_SECONDS = 3.0f;

}

Vec2 sample_wind(const SnowWorld& world, float x, float y)
{
    float s = world.scale;
    float t = world.time;
    float px = x / s;
    float py = y / s;

    float amplitude = 1.0f + 2.5f * world.storm + world.gustiness;
    float storm_term = world.wind_direction * world.storm
        * (230.0f + 70.0f * std::sin(0.7f * t) + 50.0f * std::sin(0.004f * px + 2.3f * t));
    float p = std::sin(0.004f * py - 0.3f * t);
    float wave = 5.0f * std::sin(0.011f * py + 0.0017f * px - 1.1f * t)
        + 9.0f * std::sin(0.6f * t + 0.0035f * px + 1.3f * p);
    float slow = 5.0f * std::sin(0.13f * t) + 10.0f * std::sin(0.05f * t);

    float tilt_term = 0.0f;
    if (world.tilt_area && world.tilt_wind != 0.0f) {
        const Rect& area = world.tilt_area->rect;
        if (static_cast<float>(area.l) <= x && x < static_cast<float>(area.r)
            && static_cast<float>(area.t) <= y && y < static_cast<float>(area.b))
            tilt_term = world.tilt_wind * s;
    }

    float wx = s * (slow + amplitude * wave + storm_term + world.weather_wind) + world.gust + tilt_term;
    float wy = 6.0f * std::sin(0.006f * px - 0.8f * t + 0.002f * py) * amplitude * s;
    return { wx, wy };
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
    return strength * smooth_step(elapsed / GUST_RAMP_SECONDS)
        * (1.0f - smooth_step((elapsed - (duration - GUST_RAMP_SECONDS)) / GUST_RAMP_SECONDS));
}

void step_gusts(SnowWorld& world)
{
    float t = world.time;
    float s = world.scale;
    if (t >= world.next_gust && t - world.gust_start > world.gust_duration) {
        float u1 = world.rng.next_f32();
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
