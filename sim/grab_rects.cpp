// Grab rectangles. A snow stretch counts where the snow within a few columns
// adds up to a snowball and some column stands higher than 1.5 × s.

#include "sim/grab_rects.h"

#include "base/numbers.h"
#include "sim/decor_hooks.h"
#include "sim/pile_columns.h"
#include "sim/window_piles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

constexpr float SNOWBALL_RADIUS = 3.5f; // × s
constexpr float REACH_COLUMNS = 5.5f;   // × s
constexpr float MIN_GRAB_HEIGHT = 1.5f; // × s
constexpr float ABOVE_SNOW = 8.0f;      // × s
constexpr float BELOW_LINE = 3.0f;      // × s
constexpr float BALL_MARGIN = 4.0f;     // × s

void add_surface_rects(const SnowWorld& world, const SurfaceRef& ref, std::vector<Rect>& out)
{
    const std::vector<float>* columns = pile_columns(world, ref.kind, ref.id);
    if (!columns)
        return;
    float s = world.scale;
    float snowball = std::numbers::pi_v<float> * (SNOWBALL_RADIUS * s) * (SNOWBALL_RADIUS * s) / 2.0f;
    float tall = MIN_GRAB_HEIGHT * s;
    double reach = REACH_COLUMNS * s;
    // Columns further than this from c weigh nothing: 1 − (k / reach)² ≤ 0.
    int64_t reach_columns = static_cast<int64_t>(std::ceil(reach));
    int64_t span = reach_columns - 1;
    int64_t origin = ref.origin;
    int64_t first = (ref.x0 - origin) / 2;
    int64_t last = (static_cast<int64_t>(ref.x1) - origin) / 2;
    int64_t count = static_cast<int64_t>(columns->size());
    int64_t lo = std::max<int64_t>(first, 0);
    int64_t hi = std::min(last, count);
    // Only the columns of the surface's own range count.
    auto height = [&](int64_t c) { return c >= lo && c < hi ? (*columns)[static_cast<size_t>(c)] : 0.0f; };

    // Without a column above 1.5 × s no stretch can start.
    float tallest_in_range = 0.0f;
    for (int64_t c = lo; c < hi; ++c)
        tallest_in_range = std::max(tallest_in_range, height(c));
    if (!(tallest_in_range > tall))
        return;

    // The weighted sum 0.75 Σ h(c + k)(1 − k²/reach²) over |k| ≤ span slides
    // along the columns as three moments of the window about c; the count of
    // tall columns within ceil(reach) of c stands for the highest of them.
    double moment0 = 0.0;
    double moment1 = 0.0;
    double moment2 = 0.0;
    int64_t tall_columns = 0;
    for (int64_t k = -span; k <= span; ++k) {
        double h = height(first + k);
        moment0 += h;
        moment1 += static_cast<double>(k) * h;
        moment2 += static_cast<double>(k * k) * h;
    }
    for (int64_t k = -reach_columns; k <= reach_columns; ++k)
        tall_columns += height(first + k) > tall ? 1 : 0;

    bool open = false;
    int64_t start = 0;
    float highest = 0.0f;
    for (int64_t c = first; c <= last; ++c) {
        if (c > first) {
            // Slide the window from c − 1 to c: one column leaves, one enters, then re-centre.
            double leaving = height(c - 1 - span);
            double entering = height(c + span);
            moment0 += entering - leaving;
            moment1 += static_cast<double>(span + 1) * entering + static_cast<double>(span) * leaving;
            moment2 += static_cast<double>((span + 1) * (span + 1)) * entering - static_cast<double>(span * span) * leaving;
            moment2 += moment0 - 2.0 * moment1;
            moment1 -= moment0;
            tall_columns += (height(c + reach_columns) > tall ? 1 : 0) - (height(c - 1 - reach_columns) > tall ? 1 : 0);
        }
        // At the last index the sum is 0, so a stretch reaching the end is closed.
        double total = c < last ? 0.75 * (moment0 - moment2 / (reach * reach)) : 0.0;
        bool holds = total >= static_cast<double>(snowball) && tall_columns > 0;
        if (holds) {
            if (!open) {
                open = true;
                start = c;
                highest = 0.0f;
            }
            highest = std::max(highest, height(c));
            continue;
        }
        if (!open)
            continue;
        open = false;
        out.push_back({ saturating_cast<int32_t>(static_cast<double>(origin + 2 * start)),
            saturating_cast<int32_t>(static_cast<double>(ref.y) - std::ceil(static_cast<double>(highest))
                - saturating_cast<int64_t>(ABOVE_SNOW * s)),
            saturating_cast<int32_t>(static_cast<double>(origin + 2 * c)),
            saturating_cast<int32_t>(static_cast<double>(ref.y) + saturating_cast<int64_t>(BELOW_LINE * s)) });
    }
}

bool in_gone_figure(const SnowWorld& world, int32_t ball_id)
{
    return std::any_of(world.figures.begin(), world.figures.end(), [&](const Figure& figure) {
        return figure.mode == FigureMode::Away && std::find(figure.balls.begin(), figure.balls.end(), ball_id) != figure.balls.end();
    });
}

}

void add_snow_grab_rects(const SnowWorld& world, std::vector<Rect>& out)
{
    for (const SurfaceRef& ref : world.surface_refs)
        add_surface_rects(world, ref, out);
}

void update_grab_rects(SnowWorld& world)
{
    decor_hooks().keep_snowmen_on_surfaces(world);

    auto& rects = world.grab_rects;
    rects.clear();
    add_snow_grab_rects(world, rects);

    float s = world.scale;
    for (const Ball& ball : world.balls) {
        if (in_gone_figure(world, ball.id))
            continue;
        float margin = ball.radius + BALL_MARGIN * s;
        rects.push_back({ saturating_cast<int32_t>(ball.x - margin), saturating_cast<int32_t>(ball.y - margin),
            saturating_cast<int32_t>(static_cast<double>(saturating_cast<int32_t>(ball.x + margin)) + 1.0),
            saturating_cast<int32_t>(static_cast<double>(saturating_cast<int32_t>(ball.y + margin)) + 1.0) });
    }

    std::vector<Rect> trees = decor_hooks().tree_grab_rects(world);
    rects.insert(rects.end(), trees.begin(), trees.end());
    if (world.edit_mode) {
        std::vector<Rect> hits = decor_hooks().tree_hit_rects(world);
        rects.insert(rects.end(), hits.begin(), hits.end());
    }

    std::erase_if(rects, [&](const Rect& rect) {
        return std::any_of(world.blocked_rects.begin(), world.blocked_rects.end(),
            [&](const Rect& blocked) { return rects_overlap(rect, blocked); });
    });
}

}
