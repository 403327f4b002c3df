#pragma once
// The machine moves the snow: tilting the screen makes flakes drift and piles
// slide, opening or closing the lid blows a sideways wind and sheds snow off
// window tops, a bump shakes snow loose and raises powder, and a sideways
// swipe of the desktop pushes the snow the same way. The sensor values come
// only through the frame input; without them and without a swipe nothing
// here acts.

#include "sim/world.h"

#include <optional>

namespace tovrin {

// The screen whose motion acts on the snow this step, with its values.
struct TiltSource {
    std::optional<Rect> screen;
    float gravity_x { 0.0f };
    float gravity_y { 1.0f };
    float lid_rate { 0.0f };
    float yaw { 0.0f };
    float jolt_x { 0.0f };
    float jolt { 0.0f };
};

// x − sign(x) × zone when |x| > zone, else 0.
float dead_zone(float x, float zone);

// Phase: counts the swipe down, picks this step's tilt screen (the sensor's,
// else a swipe's) and counts the bump cooldown down.
TiltSource take_tilt_source(SnowWorld& world, const FrameInput& input);

// Phases: the tilt area and the lid's wind and shedding, the bump, piles
// sliding along a tilted screen, and powder thrown off their moving ends.
void run_tilt(SnowWorld& world, const TiltSource& source);

// Shifts a ground pile's columns by up to 12 places; the snow that would pass
// the end piles up against it over the last 40 columns, each at most 78 × s.
void shift_ground_columns(SnowWorld& world, GroundPile& pile, int32_t shift);

}
