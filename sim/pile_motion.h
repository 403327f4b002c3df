#pragma once
// Pile reactions to window motion: recording each window's motion, detecting
// lift-offs, slides, shakes and flings, and the three pile operations that
// turn pile snow into clumps.

#include "sim/world.h"

#include <optional>
#include <vector>

namespace tovrin {

// The mean height of the columns above 0.5 px, in metres; none when no column is above 0.5 px.
std::optional<float> mean_pile_depth(const SnowWorld& world, const std::vector<float>& columns);

// The acceleration (px/s²) beyond which the snow lifts off a window moving down.
float lift_off_threshold(const SnowWorld& world, float mean_depth);

// The sideways acceleration (px/s²) beyond which the snow slides.
float slide_threshold(const SnowWorld& world, float mean_depth);

// Records the window's motion in its pile and queues the reactions it causes.
void record_window_motion(SnowWorld& world, uint64_t window_id, WindowPile& pile);

// Phase: icicles beyond a narrowed pile break off as chunks.
void break_resized_icicles(SnowWorld& world);

// Phase: carries out the queued lift-offs, slides, shakes and flings.
void run_pile_events(SnowWorld& world);

// Lifts snow off the parts of a pile where `acceleration` exceeds the locally
// varied threshold.
void shake_off_pile(SnowWorld& world, uint64_t window_id, const Rect& rect, std::vector<float>& columns,
    float acceleration, float threshold, float vx, float vy);

// Shifts the columns by up to 12 places and drops what passes the end as clumps.
void slide_pile(SnowWorld& world, uint64_t window_id, const Rect& rect, std::vector<float>& columns,
    int32_t shift, float vx, float vy);

// Removes `fraction` of every column and throws it as clumps. Without a
// window id (a closed window) the clumps belong to no pile.
void throw_off_pile(SnowWorld& world, std::optional<uint64_t> window_id, const Rect& rect,
    std::vector<float>& columns, bool whole, float corner_radius, float fraction, float vx, float vy, float spread);

}
