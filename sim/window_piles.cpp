// Window tops, the bookkeeping of window piles, and the surfaces snow lands on.
// Every rectangle here may come from another application, so widths and
// offsets are worked out in 64 bits.

#include "sim/window_piles.h"

#include "sim/decor_hooks.h"
#include "sim/pile_motion.h"
#include "sim/spawning.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Turns the frame's front-to-back window list into the tops snow can reach, one row of pile
// columns per window, and the stretches snow lands on. update_window_tops stands alone, while the
// other phases build on each other: update_window_piles marks the piles it finds as seen,
// drop_gone_piles throws off those still unmarked, and rebuild_surfaces makes stretches only for
// windows that hold a pile. They hand work on through the world and its scratch vectors, so this
// order matters.
constexpr int64_t MIN_PILE_WIDTH_PX = 4;

// Widening one operand first keeps a difference such as right minus left from overflowing when the
// two edges lie near opposite ends of the int32 range.
int64_t wide(int32_t value)
{
    return value;
}

// Resamples columns to a new count: new column i takes old column floor(i × old / new).
void resample_columns(std::vector<float>& columns, size_t count)
{
    std::vector<float> resampled(count, 0.0f);
    uint64_t old_count = columns.size();
    for (size_t i = 0; i < count; ++i) {
        // Growing 4 columns to 6 reads old columns 0, 0, 1, 2, 2, 3; shrinking 6 to 3 reads 0, 2,
        // 4. Heights are copied unscaled, so the pile's total snow changes with its width.
        uint64_t source = static_cast<uint64_t>(i) * old_count / count;
        if (source < old_count)
            resampled[i] = columns[source];
    }
    columns = std::move(resampled);
}

// Whether a window's top edge lies at the top of its screen (or above it):
// on a desktop without a top panel a maximised window starts there. There is
// no room above it for snow, yet it hides what lies behind it.
bool top_at_screen_top(const SnowWorld& world, const Rect& rect)
{
    if (wide(rect.t) <= wide(world.bounds.t) + 2)
        return true;
    // The window's centre picks the screen, so a window across two screens is judged by one of
    // them. The test on the bottom edge leaves out windows that lie wholly above that screen.
    int64_t cx = (wide(rect.l) + rect.r) / 2;
    return std::any_of(world.ground_areas.begin(), world.ground_areas.end(), [&](const GroundArea& area) {
        const Rect& screen = area.rect;
        return screen.l <= cx && cx < screen.r && wide(rect.t) <= wide(screen.t) + 2 && wide(rect.b) > screen.t;
    });
}

}

bool rects_overlap(const Rect& a, const Rect& b)
{
    return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;
}

std::optional<size_t> pile_column_count(const Rect& rect)
{
    int64_t width = wide(rect.r) - rect.l;
    if (width < MIN_PILE_WIDTH_PX || width > MAX_PILE_WIDTH_PX)
        return std::nullopt;
    // A width of 5 px gives 2 columns, the odd pixel getting none. A rectangle with swapped edges
    // has a negative width and was already refused above.
    return static_cast<size_t>(width / COLUMN_WIDTH_PX);
}

float corner_radius_of(const SnowWorld& world, uint64_t window_id)
{
    auto found = world.corner_radii.find(window_id);
    return found == world.corner_radii.end() ? world.corner_radius : found->second;
}

std::optional<float> window_top_exposure(const SnowWorld& world, uint64_t window_id)
{
    for (const auto& top : world.window_tops) {
        if (top.id == window_id)
            return top.exposure;
    }
    return std::nullopt;
}

void update_window_tops(SnowWorld& world, const FrameInput& input)
{
    world.windows.clear();
    world.window_tops.clear();
    auto& covered = world.scratch.covered;
    auto& all = world.scratch.all;
    covered.clear();
    all.clear();

    for (const auto& entry : input.windows) {
        world.windows.push_back({ window_key(entry.id), entry.rect });
        const Rect& rect = entry.rect;
        const bool at_screen_top = top_at_screen_top(world, rect);
        if (entry.top_visible || at_screen_top) {
            // The list runs front to back, so `covered` holds only windows in front of this one
            // whose own tops are neither visible nor at the top of a screen.
            bool behind_hidden_top = std::any_of(covered.begin(), covered.end(),
                [&](const Rect& other) { return rects_overlap(rect, other); });
            if (!behind_hidden_top) {
                auto in_front = std::count_if(all.begin(), all.end(),
                    [&](const Rect& other) { return rects_overlap(rect, other); });
                // With no overlapping window in front this gives 0.801, with one 0.551, with two
                // 0.426, sinking towards 0.301 but never to zero.
                float exposure = 0.5f * std::pow(0.5f, static_cast<float>(in_front)) + 0.301f;
                world.window_tops.push_back({ rect, window_key(entry.id), exposure });
            }
        }
        if (!entry.top_visible && !at_screen_top)
            covered.push_back(rect);
        // Added after the count, so that a window never lowers its own exposure.
        all.push_back(rect);
    }
}

void update_window_piles(SnowWorld& world, const FrameInput& input)
{
    world.scratch.resized.clear();
    world.scratch.lift_offs.clear();
    world.scratch.slides.clear();
    world.scratch.throws.clear();

    for (const auto& entry : input.windows) {
        // A window skipped here or for its width does not mark its pile as seen, so an older pile
        // of that window falls in drop_gone_piles unless `keep_ids` names it.
        if (!entry.top_visible)
            continue;
        auto count = pile_column_count(entry.rect);
        if (!count)
            continue;
        uint64_t id = window_key(entry.id);
        auto [position, created] = world.window_piles.try_emplace(id);
        WindowPile& pile = position->second;
        if (created) {
            pile.columns.assign(*count, 0.0f);
            // Starting from the current rectangle makes the previous position below equal to the
            // new one, so a new pile shows no jump in its first step.
            pile.rect = entry.rect;
        }
        pile.seen = true;
        if (pile.columns.size() != *count) {
            resample_columns(pile.columns, *count);
            world.scratch.resized.push_back(id);
        }
        // The old corner must be saved before the rectangle is replaced, and both must be set
        // before the motion is recorded. A top going from 300 to 290 leaves prev_top at 300.
        pile.prev_top = static_cast<float>(pile.rect.t);
        pile.prev_left = static_cast<float>(pile.rect.l);
        pile.rect = entry.rect;
        record_window_motion(world, id, pile);
    }
}

void drop_gone_piles(SnowWorld& world, const FrameInput& input)
{
    for (uint64_t id : input.keep_ids) {
        auto found = world.window_piles.find(id);
        // Only a pile that no window claimed this step becomes `kept`; it retains its last
        // rectangle and columns.
        if (found != world.window_piles.end() && !found->second.seen) {
            found->second.seen = true;
            found->second.kept = true;
        }
    }

    // The ids are gathered first because taking an entry out of the map while walking it would
    // invalidate the loop's iterator.
    auto& gone = world.scratch.gone;
    gone.clear();
    for (const auto& [id, pile] : world.window_piles) {
        if (!pile.seen)
            gone.push_back(id);
    }

    float s = world.scale;
    for (uint64_t id : gone) {
        // The extracted node owns the pile until the end of this pass, so the calls below can
        // still read it although the world no longer lists it.
        auto node = world.window_piles.extract(id);
        WindowPile& pile = node.mapped();
        throw_off_pile(world, std::nullopt, pile.rect, pile.columns, true, corner_radius_of(world, id), 1.0f, 0.0f,
            20.0f * s, 18.0f * s);
        spawn_chunks(world, static_cast<float>(pile.rect.l), static_cast<float>(pile.rect.b), pile.icicles, 0.0f,
            30.0f * s);
        decor_hooks().release_snowmen_on(world, id, 0.0f, 20.0f * s, 70.0f * s);
    }
}

void rebuild_surfaces(SnowWorld& world, const FrameInput& input)
{
    world.surface_refs.clear();
    const Rect& bounds = world.bounds;
    float s = world.scale;
    int64_t e9 = static_cast<int64_t>(9.0f * s);
    int64_t e16 = static_cast<int64_t>(16.0f * s);
    auto& stretches = world.scratch.stretches;
    auto& split = world.scratch.split;

    const auto& windows = input.windows;
    for (size_t index = 0; index < windows.size(); ++index) {
        const WindowEntry& entry = windows[index];
        if (!entry.top_visible)
            continue;
        uint64_t id = window_key(entry.id);
        if (!world.window_piles.contains(id))
            continue;
        const Rect& rect = entry.rect;
        int64_t y = rect.t;
        // A top within 2 px of the desktop's upper edge has no room for snow above it, and one at
        // or past the lower edge is out of sight.
        if (!(wide(bounds.t) + 2 < y && y < wide(bounds.b)))
            continue;

        stretches.clear();
        stretches.emplace_back(std::max(rect.l, bounds.l), std::min(rect.r, bounds.r));
        for (size_t front = 0; front < index; ++front) {
            const Rect& other = windows[front].rect;
            // Only a window that starts above this top and reaches down to it hides it; one in
            // front with its top at the same height cuts nothing away.
            if (!(wide(other.t) < y && y <= wide(other.b)))
                continue;
            split.clear();
            for (auto [a, b] : stretches) {
                // Cutting 30 to 60 out of [0, 100) leaves [0, 30) and [60, 100); a window wider
                // than the stretch leaves nothing.
                if (a < other.r && other.l < b) {
                    if (a < other.l)
                        split.emplace_back(a, other.l);
                    if (other.r < b)
                        split.emplace_back(other.r, b);
                } else {
                    split.emplace_back(a, b);
                }
            }
            std::swap(stretches, split);
        }

        auto box_is_clear = [&](auto&& overlaps) {
            for (size_t front = 0; front < index; ++front) {
                const Rect& other = windows[front].rect;
                if (overlaps(other))
                    return false;
            }
            return true;
        };

        for (auto [x0, x1] : stretches) {
            // Also drops the reversed stretch of a window beside the desktop: 2000 to 2500 clipped
            // to a right bound of 1920 gives a width of -80.
            if (!(wide(x1) - x0 > 1))
                continue;
            SurfaceRef ref;
            ref.kind = SurfaceKind::WindowPile;
            ref.id = id;
            ref.y = rect.t;
            ref.x0 = x0;
            ref.x1 = x1;
            // Stays the window's left edge even if the stretch starts further right, because the
            // columns span the whole window.
            ref.origin = rect.l;
            // An end is open only where the stretch reaches the window's own edge, the desktop
            // goes on for more than e9 px, and no window in front enters the box beside the
            // corner. At scale 1, with the top at 300, that box is 9 px wide and runs from 282 to
            // 304.
            bool left_open = x0 == rect.l && wide(bounds.l) + e9 < rect.l && box_is_clear([&](const Rect& other) {
                return wide(other.l) < rect.l && wide(rect.l) - e9 < other.r && wide(other.t) < y + 4
                    && y - e16 - 2 < wide(other.b);
            });
            bool right_open = x1 == rect.r && wide(rect.r) < wide(bounds.r) - e9 && box_is_clear([&](const Rect& other) {
                return wide(other.l) < wide(rect.r) + e9 && rect.r < other.r && wide(other.t) < y + 4
                    && y - e16 - 2 < wide(other.b);
            });
            ref.left_open = left_open ? 1 : 0;
            ref.right_open = right_open ? 1 : 0;
            world.surface_refs.push_back(ref);
        }
    }

    for (size_t i = 0; i < world.ground_piles.size(); ++i) {
        const GroundPile& pile = world.ground_piles[i];
        SurfaceRef ref;
        ref.kind = SurfaceKind::GroundPile;
        // An index, not a window id, so it holds only while ground_piles keeps its order. Both
        // open flags stay 0 for ground.
        ref.id = i;
        ref.y = pile.ground_y;
        ref.x0 = pile.origin;
        // An origin of 100 with 960 columns ends at 2020; the sum is made in 64 bits and capped so
        // that it fits the field.
        ref.x1 = static_cast<int32_t>(std::min<int64_t>(wide(pile.origin) + 2 * static_cast<int64_t>(pile.columns.size()),
            INT32_MAX));
        ref.origin = pile.origin;
        world.surface_refs.push_back(ref);
    }
}

}
