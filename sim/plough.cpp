// The pointer plough. The sweep from the previous to the current pointer
// position is walked in steps of about 2 px; at each step the columns under a
// disk around the pointer are cut down, and the snow collected on the way is
// thrown up as clumps of a few snowballs' worth at the end.

#include "sim/plough.h"

#include "base/numbers.h"
#include "sim/pile_columns.h"
#include "sim/pile_geometry.h"
#include "sim/spawning.h"
#include "sim/window_piles.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Turns one pointer movement into cut columns and flying snow. plough_piles checks whether the
// pointer acts, then hands every sampled point to plough_surface for each surface in reach. That
// changes the columns at once but only queues the flying share in pile_scratch.clumps, so that
// small cuts from different points and surfaces can merge before throw_pieces spawns them. The
// queue is shared scratch space and must be emptied before a sweep starts.
constexpr float PLOUGH_RADIUS = 6.0f;    // × s
constexpr float PLOUGH_SPEED = 250.0f;   // × s px/s: slower pointers leave the snow alone
constexpr float MIN_PLOUGH_DEPTH = 0.4f; // px
constexpr int64_t MAX_SWEEP_STEPS = 400;
constexpr float CLUMP_VOLUME = 2.0f;     // × s

bool plough_acts(const SnowWorld& world)
{
    if (!world.pointer || !world.previous_pointer || world.shift)
        return false;
    if (world.ball_drag || world.tree_drag.active())
        return false;
    // Only the two ends of the sweep are tested against the blocked rectangles, not the path
    // between them.
    if (any_contains_point(world.blocked_rects, world.pointer->x, world.pointer->y)
        || any_contains_point(world.blocked_rects, world.previous_pointer->x, world.previous_pointer->y))
        return false;
    Vec2 pv = world.pointer_velocity;
    return std::sqrt(pv.x * pv.x + pv.y * pv.y) >= PLOUGH_SPEED * world.scale;
}

float piece_depth(const SnowWorld& world, const SurfaceRef& ref)
{
    if (ref.kind != SurfaceKind::WindowPile)
        return 0.5f;
    auto exposure = window_top_exposure(world, ref.id);
    // The small offset gives the clump a depth just below the window's exposure value.
    return exposure ? *exposure - 0.002f : 0.5f;
}

// How the pushed snow is divided between the two sides of the pointer. The two fractions must add
// up to 1 to keep the amount of snow; forward_side is 1 for right and -1 for left.
struct Shares {
    float forward { 0.5f };
    float backward { 0.5f };
    int64_t forward_side { 1 };
};

// Cuts the trough under the pointer at p on one surface and pushes part of
// the snow into the columns beside the path.
void plough_surface(SnowWorld& world, const SurfaceRef& ref, Vec2 p, const Shares& shares)
{
    float s = world.scale;
    float radius = PLOUGH_RADIUS * s;
    std::vector<float>* found = pile_columns(world, ref);
    if (!found)
        return;
    std::vector<float>& columns = *found;
    int64_t count = static_cast<int64_t>(columns.size());
    int64_t origin = ref.origin;
    float line = static_cast<float>(ref.y);

    // Clamping lets a pointer slightly beyond an end still cut there, using the end column for the
    // height test.
    int64_t cx = std::clamp<int64_t>(saturating_cast<int64_t>(p.x), ref.x0, static_cast<int64_t>(ref.x1) - 1);
    int64_t c = cx - origin;
    if (c < -1)
        return;
    // Division rounds towards zero, so c = -1 still belongs to column 0.
    int64_t under = c / 2;
    if (under < 0 || under >= count)
        return;
    float height = columns[static_cast<size_t>(under)];
    if (height < MIN_PLOUGH_DEPTH || p.y > line + 2.0f || (line - height) - 1.5f * s > p.y)
        return;
    float surface = line - height;
    float depth = piece_depth(world, ref);
    auto& pieces = world.pile_scratch.clumps;

    float pushed = 0.0f;
    int64_t first = static_cast<int64_t>(std::floor(static_cast<double>(saturating_cast<int64_t>(p.x - radius) - origin) / 2.0));
    int64_t last = static_cast<int64_t>(std::floor(static_cast<double>(saturating_cast<int64_t>(p.x + radius) - origin) / 2.0));
    for (int64_t j = std::max<int64_t>(first, 0); j <= std::min(last, count - 1); ++j) {
        float centre = static_cast<float>(origin + 2 * j + 1);
        int64_t centre_px = saturating_cast<int64_t>(centre);
        if (centre_px < ref.x0 || centre_px >= ref.x1)
            continue;
        float m = (centre - p.x) / radius;
        // Outside the disk the square root below would get a negative argument.
        if (!(std::abs(m) < 1.0f))
            continue;
        float allowed = std::max(line - p.y + 0.8f * radius * (1.0f - std::sqrt(1.0f - m * m)), 0.0f);
        float& column = columns[static_cast<size_t>(j)];
        if (!(column > allowed))
            continue;
        // Only 80% of the excess goes per point, and overlapping points deepen the cut. A 10 px
        // column with 4 allowed loses 4.8: 2.16 flies and 2.64 is pushed aside.
        float removed = 0.8f * (column - allowed);
        column -= removed;
        pieces.push_back({ centre, line - allowed - 1.0f, 0.0f, 0.0f, 0.45f * removed, depth });
        pushed += 0.55f * removed;
    }
    if (!(pushed > 0.0f))
        return;

    float cap = column_cap(ref.kind, s);
    // Places the heap beyond the disk so that it isn't cut again at once: radius 6 gives 5
    // columns, or 10 px from the pointer.
    int64_t offset = round_to<int64_t>((4.0f + radius) / 2.0f);
    int64_t middle = static_cast<int64_t>(std::floor(static_cast<double>(saturating_cast<int64_t>(p.x) - origin) / 2.0));
    for (int64_t side : { shares.forward_side, -shares.forward_side }) {
        float amount = (side == shares.forward_side ? shares.forward : shares.backward) * pushed;
        int64_t centre_column = middle + side * offset;
        const float offers[] = { 0.25f * amount, 0.5f * amount, 0.25f * amount };
        for (int64_t i = 0; i < 3; ++i) {
            int64_t j = centre_column - 1 + i;
            float rest = offers[i];
            if (j >= 0 && j < count) {
                float& column = columns[static_cast<size_t>(j)];
                // A column at or above the cap takes nothing. What doesn't fit, or would land
                // outside the pile, flies up instead, so no snow is lost here.
                float taken = std::clamp(cap - column, 0.0f, rest);
                column += taken;
                rest -= taken;
            }
            if (rest > 0.0f)
                pieces.push_back({ p.x, surface, 0.0f, 0.0f, rest, depth });
        }
    }
}

// The snow collected along the sweep flies up as clumps of at least 2 × s.
void throw_pieces(SnowWorld& world, Vec2 end)
{
    float s = world.scale;
    auto& rng = world.rng;
    Vec2 pv = world.pointer_velocity;
    float sum = 0.0f;
    float last_depth = 0.5f;
    for (const PendingClump& piece : world.pile_scratch.clumps) {
        sum += piece.volume;
        last_depth = piece.depth;
        // Pieces add up until they make a full clump, which starts at the piece that completed it.
        // At s = 1, volumes 0.8, 0.9 and 0.7 give one clump of 2.4.
        if (sum < CLUMP_VOLUME * s)
            continue;
        float vx = (2.0f * rng.next_f32() - 1.0f) * 160.0f * s + 0.45f * pv.x;
        float vy = 0.2f * pv.y - (350.0f * rng.next_f32() + 200.0f) * s;
        // The depth is set afterwards because spawn_clump doesn't take one. back() is the new
        // clump only if the call succeeded, hence the test.
        if (spawn_clump(world, piece.x, piece.y, vx, vy, sum))
            world.particles.back().depth = piece.depth;
        sum = 0.0f;
    }
    if (!(sum > 0.0f))
        return;
    float vy = -(300.0f * rng.next_f32() + 200.0f) * s;
    if (spawn_clump(world, end.x, end.y - 2.0f, 0.4f * pv.x, vy, sum))
        world.particles.back().depth = last_depth;
}

}

void plough_piles(SnowWorld& world)
{
    if (!plough_acts(world))
        return;
    float radius = PLOUGH_RADIUS * world.scale;
    Vec2 from = *world.previous_pointer;
    Vec2 to = *world.pointer;
    Vec2 delta { to.x - from.x, to.y - from.y };
    float distance = std::sqrt(delta.x * delta.x + delta.y * delta.y);
    // A 50 px sweep takes 25 steps. Beyond 800 px the limit of 400 applies and the steps grow
    // longer, while the minimum of 1 prevents a division by zero when the pointer positions
    // coincide.
    int64_t steps = std::clamp<int64_t>(saturating_cast<int64_t>(std::ceil(distance / 2.0f)), 1, MAX_SWEEP_STEPS);

    Vec2 pv = world.pointer_velocity;
    Shares shares;
    // A sweep counts as sideways from half the vertical speed on: a velocity of (300, 500) already
    // gives the 70/30 split.
    if (std::abs(pv.x) > 0.5f * std::abs(pv.y)) {
        shares.forward = 0.7f;
        shares.backward = 0.3f;
    }
    shares.forward_side = pv.x >= 0.0f ? 1 : -1;

    world.pile_scratch.clumps.clear();
    // Starts at 1, so the previous pointer position itself is not ploughed in this step.
    for (int64_t k = 1; k <= steps; ++k) {
        float along = static_cast<float>(k) / static_cast<float>(steps);
        Vec2 p { from.x + delta.x * along, from.y + delta.y * along };
        for (const SurfaceRef& ref : world.surface_refs) {
            if (static_cast<float>(ref.x0) - radius <= p.x && p.x < static_cast<float>(ref.x1) + radius)
                plough_surface(world, ref, p, shares);
        }
    }
    throw_pieces(world, to);
}

}
