#pragma once
// Window tops, window piles and the surfaces that catch snow: which window
// tops accept snow and how deep in the scene they lie, one pile per such
// window (created, resized, kept while its window is away, dropped as a whole
// when its window closes), and the stretches on which snow lands.

#include "sim/world.h"

#include <optional>

namespace tovrin {

// Whether two rectangles share any area (right and bottom exclusive).
bool rects_overlap(const Rect& a, const Rect& b);

// The columns a window of this width gets, or none when it gets no pile:
// 3 px or narrower, or wider than any real window.
std::optional<size_t> pile_column_count(const Rect& rect);

// The corner radius of a window's top.
float corner_radius_of(const SnowWorld& world, uint64_t window_id);

// The exposure of a window's top this frame, if it has one.
std::optional<float> window_top_exposure(const SnowWorld& world, uint64_t window_id);

// Phase: the frame's windows and the tops that accept snow.
void update_window_tops(SnowWorld& world, const FrameInput& input);

// Phase: find, create and resize the pile of every window with a visible top,
// then record its motion and detect its reactions.
void update_window_piles(SnowWorld& world, const FrameInput& input);

// Phase: piles of windows named in `keep_ids` stay; every other pile whose
// window is gone falls off as a whole.
void drop_gone_piles(SnowWorld& world, const FrameInput& input);

// Phase: the surface stretches that can catch snow this step.
void rebuild_surfaces(SnowWorld& world, const FrameInput& input);

}
