// Lookups over the world's balls, figures and piles shared by the snowballs'
// phase and the snowmen's operations.

#include "sim/snowman_lookup.h"

#include "base/numbers.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

// Turns ids, figure numbers and column indices into the world's own objects and heights by linear
// search, map lookup or bounds check. A search that finds nothing gives null, an empty optional or
// 0, so callers test the result. The pointers reach into the world's containers, and remove_ball
// moves the last ball into the freed slot, so keep ids across a removal and look them up again.
Ball* find_ball(SnowWorld& world, int32_t id)
{
    auto ball = std::find_if(world.balls.begin(), world.balls.end(), [&](const Ball& b) { return b.id == id; });
    return ball == world.balls.end() ? nullptr : &*ball;
}

const Ball* find_ball(const SnowWorld& world, int32_t id)
{
    auto ball = std::find_if(world.balls.begin(), world.balls.end(), [&](const Ball& b) { return b.id == id; });
    return ball == world.balls.end() ? nullptr : &*ball;
}

Figure* find_figure_holding(SnowWorld& world, int32_t ball_id)
{
    auto figure = std::find_if(world.figures.begin(), world.figures.end(), [&](const Figure& f) {
        return std::find(f.balls.begin(), f.balls.end(), ball_id) != f.balls.end();
    });
    return figure == world.figures.end() ? nullptr : &*figure;
}

const Figure* find_figure_holding(const SnowWorld& world, int32_t ball_id)
{
    auto figure = std::find_if(world.figures.begin(), world.figures.end(), [&](const Figure& f) {
        return std::find(f.balls.begin(), f.balls.end(), ball_id) != f.balls.end();
    });
    return figure == world.figures.end() ? nullptr : &*figure;
}

Figure* find_figure_numbered(SnowWorld& world, int32_t number)
{
    auto figure = std::find_if(world.figures.begin(), world.figures.end(), [&](const Figure& f) { return f.number == number; });
    return figure == world.figures.end() ? nullptr : &*figure;
}

namespace {

float column_or_empty(const std::vector<float>& columns, int64_t index)
{
    if (index < 0 || static_cast<uint64_t>(index) >= columns.size())
        return 0.0f;
    return columns[static_cast<size_t>(index)];
}

}

float window_column(const SnowWorld& world, uint64_t window_id, int64_t index)
{
    // Uses find because the world is const and reading the column of a vanished window must not
    // create a pile.
    auto pile = world.window_piles.find(window_id);
    if (pile == world.window_piles.end())
        return 0.0f;
    return column_or_empty(pile->second.columns, index);
}

float ground_column(const SnowWorld& world, uint64_t pile_index, int64_t index)
{
    if (pile_index >= world.ground_piles.size())
        return 0.0f;
    return column_or_empty(world.ground_piles[static_cast<size_t>(pile_index)].columns, index);
}

int64_t column_at_offset(float offset)
{
    // The floor comes before the division: 5.9 gives 5 and then column 2, while -0.5 gives -1 and
    // then column 0. An offset of -1.5 floors to -2 and gives column -1, which the column readers
    // count as empty.
    return saturating_cast<int64_t>(std::floor(offset)) / COLUMN_WIDTH_PX;
}

std::optional<size_t> nearest_ground_area(const SnowWorld& world, float x)
{
    std::optional<size_t> best;
    float best_distance = 0.0f;
    for (size_t i = 0; i < world.ground_areas.size(); ++i) {
        const Rect& rect = world.ground_areas[i].rect;
        // The right edge is exclusive: for an area from 0 to 1920, x = 1919 gives 0, 1925 gives 6
        // and -3 gives 3.
        float distance = std::max(std::max(x - static_cast<float>(rect.r) + 1.0f, static_cast<float>(rect.l) - x), 0.0f);
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

void remove_ball(SnowWorld& world, int32_t id)
{
    auto ball = std::find_if(world.balls.begin(), world.balls.end(), [&](const Ball& b) { return b.id == id; });
    if (ball == world.balls.end())
        return;
    // The last ball fills the gap, so the order of balls is not kept. The test avoids moving a
    // ball onto itself. Figures' ball lists are not touched here.
    if (ball != world.balls.end() - 1)
        *ball = std::move(world.balls.back());
    world.balls.pop_back();
    if (world.ball_drag && world.ball_drag->ball_id == id)
        world.ball_drag.reset();
}

int32_t next_figure_number(SnowWorld& world)
{
    ++world.figure_counter;
    return world.figure_counter;
}

}
