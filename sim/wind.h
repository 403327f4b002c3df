#pragma once
// All air movement of the simulation: the wind at a point, the gust schedule
// and the gust envelope.

#include "sim/world.h"

#include <optional>

namespace tovrin {

// The wind of one moment: the terms that depend only on time are worked out
// once, so that sampling many points costs only the terms that vary in space.
// Gives exactly what `sample_wind` gives.
struct WindField {
    float scale { 1.0f };
    float time { 0.0f };
    float amplitude { 1.0f };
    float storm_weight { 0.0f }; // wind direction × storm
    float storm_time_term { 0.0f };
    float slow { 0.0f };
    float weather_wind { 0.0f };
    float gust { 0.0f };
    std::optional<Rect> tilt_rect;
    float tilt_term { 0.0f };

    Vec2 at(float x, float y) const;
};

WindField wind_field(const SnowWorld& world);

// The wind velocity (px/s) at a desktop point. Pure: draws no random numbers.
Vec2 sample_wind(const SnowWorld& world, float x, float y);

// The smooth step a²(3 − 2a) of `a` clamped to [0, 1]; NaN counts as 0.
float smooth_step(float a);

// The gust wind `elapsed` seconds into a gust of `duration` seconds: a 3 s
// smooth rise and a 3 s smooth fall; 0 outside the gust.
float gust_envelope(float strength, float elapsed, float duration);

// The gust phase of the step: starts a new gust when one is due (four draws)
// and sets the world's current gust wind.
void step_gusts(SnowWorld& world);

}
