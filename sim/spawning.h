#pragma once
// New particles: the steady snowfall over the ground areas (with storm flakes
// blown in from the side), the one-time prefill, the release of delayed
// bursts, and the spawners that other phases call.

#include "sim/world.h"

#include <vector>

namespace tovrin {

// A flake at (x, y), drawn from the generator but not appended.
Particle spawn_flake(SnowWorld& world, float x, float y);

// Appends a clump. Refused when the particle list is full or the volume is
// not positive; then max(volume, 0) is booked in the `cap` counter of `lost`.
// Returns whether the clump was appended.
bool spawn_clump(SnowWorld& world, float x, float y, float vx, float vy, float volume);

// Appends a dust grain; refused silently when the list is full.
void spawn_dust(SnowWorld& world, float x, float y, float vx, float vy, float life);

// Appends a short-lived splash; refused silently when the list is full.
void spawn_splash(SnowWorld& world, float x, float y, float vx, float vy);

// Turns icicles into tumbling chunks below a window's left-bottom corner;
// icicles too short or refused at the limit are dropped.
void spawn_chunks(SnowWorld& world, float left, float bottom, const std::vector<Icicle>& icicles, float vx, float vy);

// The depth just in front of the frontmost window top over the point (0.5 over none).
float depth_over_window_tops(const SnowWorld& world, float x, float y);

// Total width of the ground areas, in 64 bits so no screen set overflows it.
int64_t total_ground_width(const SnowWorld& world);

// Flakes spawned per second for an intensity over the world's ground areas.
float spawn_rate(const SnowWorld& world, float intensity);

// The once-only prefill that fills the air when the world first gets ground.
void run_prefill(SnowWorld& world, float intensity);

// The steady snowfall of one step.
void spawn_snowfall(SnowWorld& world, float intensity);

// Counts the delayed bursts down and releases those that are due as clumps.
void release_delayed_bursts(SnowWorld& world);

}
