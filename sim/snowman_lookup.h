#pragma once
// Finding balls and figures by id, and reading pile columns by index, for the
// snowballs' phase of the step and the snowmen's own operations.

#include "sim/world.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tovrin {

Ball* find_ball(SnowWorld& world, int32_t id);
const Ball* find_ball(const SnowWorld& world, int32_t id);

// The first figure whose ball list holds the id; null when none does.
Figure* find_figure_holding(SnowWorld& world, int32_t ball_id);
const Figure* find_figure_holding(const SnowWorld& world, int32_t ball_id);

Figure* find_figure_numbered(SnowWorld& world, int32_t number);

// The height of column `index` of a pile; a column before the first or past
// the last counts as empty, as does a pile that is gone.
float window_column(const SnowWorld& world, uint64_t window_id, int64_t index);
float ground_column(const SnowWorld& world, uint64_t pile_index, int64_t index);

// The column of a pile offset in pixels, floor(offset) / 2 truncated towards
// zero; NaN counts as column 0.
int64_t column_at_offset(float offset);

// The ground area that holds a desktop x: the smallest max(x − r + 1, l − x)
// with negatives counted as 0, the first on ties; none without ground areas.
std::optional<size_t> nearest_ground_area(const SnowWorld& world, float x);

// Removes a ball (swap removal); a drag on it ends.
void remove_ball(SnowWorld& world, int32_t id);

// A new figure number: the counter goes up first.
int32_t next_figure_number(SnowWorld& world);

}
