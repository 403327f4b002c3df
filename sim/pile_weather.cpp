// Wind on piles, relaxation, melting and icicles: the slow life of lying snow.
// Every particle made here checks the particle limit when it is appended.

#include "sim/pile_weather.h"

#include "base/numbers.h"
#include "sim/pile_columns.h"
#include "sim/pile_geometry.h"
#include "sim/spawning.h"
#include "sim/window_piles.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace tovrin {

namespace {

// Advances lying snow by one step: run_pile_weather calls the helpers above it in a fixed order,
// and they edit the columns of the window and ground piles in place. Wind goes first, then steep
// neighbours are levelled and heaped window ends are cut. The cut snow waits in
// pile_scratch.clumps, which is emptied before the relaxation and spawned after it. Clearing and
// melting lower what remains, and icicles respond to the heights left at the end. A column is 2 px
// wide and holds a height in px. Blocked piles are skipped everywhere except in ground clearing.
constexpr float DEGREES_TO_RADIANS = std::numbers::pi_v<float> / 180.0f;
constexpr float LIFT_GUST = 55.0f;            // × s px/s: calmer gusts lift nothing
constexpr size_t MAX_PARTICLES_FOR_LIFT = 15'499;
constexpr float MIN_LIFT_DEPTH = 1.5f;        // × s
constexpr float MAX_GRAIN = 0.35f;            // × s
constexpr float GRAIN_SHARE = 0.15f;
constexpr float SPILL_HEIGHT = 9.0f;          // × s
constexpr float SPILL_RAMP = 4.5f;            // × s
constexpr float GROUND_REACH = 60.0f;         // × s: a window this close to the ground covers it
constexpr float GROUND_COLUMN_MELT = 26.0f;   // × s melts in
constexpr float MELT_SECONDS = 600.0f;
constexpr float SNOWY_MEAN = 2.5f;            // × s
constexpr float ICICLE_CLOCK_S = 40.0f;
constexpr float ICICLE_PLACEMENT_PER_S = 0.07f;
constexpr size_t MAX_ICICLES = 14;
constexpr float ICICLE_SPACING = 6.0f;        // × s
constexpr float GROUND_CLEARANCE = 12.0f;     // × s
constexpr float DRIPPING_LENGTH = 6.0f;       // × s

// Widening one operand makes the whole subtraction 64-bit, so coordinates far apart, such as
// 2,000,000,000 and -2,000,000,000, cannot overflow int32_t.
int64_t wide(int32_t value)
{
    return value;
}

// A window without a pile counts as not blocked here, so the caller still has to check the columns
// it gets for null.
bool pile_blocked(const SnowWorld& world, const SurfaceRef& ref)
{
    if (ref.kind == SurfaceKind::GroundPile)
        return ground_pile_blocked(world, ref.id);
    auto found = world.window_piles.find(ref.id);
    return found != world.window_piles.end() && window_pile_blocked(world, found->second.rect);
}

// The caller has already taken `volume` out of a column, and the grain carries it on. Since y
// grows downwards, the negative vel.y sends the grain up at 25 to 100 × s px/s, while 60% of the
// gust carries it sideways with a spread of 20 × s either way.
Particle lifted_grain(SnowWorld& world, float x, float y, float volume)
{
    float s = world.scale;
    auto& rng = world.rng;
    Particle grain;
    grain.pos = { x, y - 0.5f };
    grain.vel.x = 0.6f * world.gust + 20.0f * s * (2.0f * rng.next_f32() - 1.0f);
    grain.vel.y = -(25.0f + 75.0f * rng.next_f32()) * s;
    grain.size = (0.6f + 0.7f * rng.next_f32()) * s;
    grain.alpha = 0.55f + 0.3f * rng.next_f32();
    grain.depth = 0.5f;
    grain.response = 1.0f;
    grain.volume = volume;
    grain.life = 5.0f + 4.0f * rng.next_f32();
    grain.state = ParticleState::Dust;
    return grain;
}

// Strong gusts lift grains of powder off the piles, more often at the upwind end.
void lift_powder(SnowWorld& world)
{
    float s = world.scale;
    float gust = std::abs(world.gust);
    // The negated comparison also rejects a gust that is not a number. The particle test counts
    // those of the current pass too, and a total of exactly 15,499 still lets powder fly.
    if (!(gust > LIFT_GUST * s) || world.particles.size() + world.particles_in_pass > MAX_PARTICLES_FOR_LIFT)
        return;
    // k is the number of grains per second for each 1000 × s px of pile. With s = 1 and a gust of
    // 155, k is 30.
    float k = (gust - LIFT_GUST * s) / (100.0f * s) * 30.0f;
    float dt = world.frame_dt;
    auto& rng = world.rng;

    for (const SurfaceRef& ref : world.surface_refs) {
        if (pile_blocked(world, ref))
            continue;
        std::vector<float>* columns = pile_columns(world, ref);
        if (!columns)
            continue;
        int64_t width = wide(ref.x1) - ref.x0;
        float expected = k * static_cast<float>(width) / (1000.0f * s) * dt;
        // Adding a random number before rounding down keeps the average right for fractional
        // rates. A 1000 px pile with k = 30 and dt = 1/60 expects 0.5 grains, so about every
        // second step lifts one and the others none.
        auto grains = saturating_cast<int64_t>(std::floor(rng.next_f32() + expected));
        const WindowPile* pile = nullptr;
        if (ref.kind == SurfaceKind::WindowPile)
            pile = &world.window_piles.at(ref.id);
        for (int64_t g = 0; g < grains; ++g) {
            // The limit is tested before any height is taken, so no snow leaves a column without a
            // grain to carry it.
            if (particles_full(world))
                return;
            // The power pushes v towards 0. A gust to the right therefore picks mostly columns
            // near the left end, and 1 - v mirrors this for a gust to the left.
            float v = std::pow(rng.next_f32(), 1.6f);
            float f = world.gust > 0.0f ? v : 1.0f - v;
            int64_t x = ref.x0 + saturating_cast<int64_t>(f * static_cast<float>(width - 1));
            int64_t c = column_of(x, ref.origin);
            if (c < 0 || c >= static_cast<int64_t>(columns->size()))
                continue;
            float& height = (*columns)[static_cast<size_t>(c)];
            float line = static_cast<float>(ref.y);
            float drop = 0.0f;
            float weight = 1.0f;
            if (pile) {
                RoundedCorner corner = corner_at_pixel(pile->rect, corner_radius_of(world, ref.id), x);
                drop = corner.drop();
                weight = corner.height_weight();
                line = static_cast<float>(pile->rect.t);
                // Too little snow shows here to lift a grain.
                if (line + drop - height * weight > static_cast<float>(ref.y) - MIN_LIFT_DEPTH)
                    continue;
            } else if (!(height >= MIN_LIFT_DEPTH * s)) {
                continue;
            }
            // A grain takes 15% of the column up to a cap of 0.35 × s. With s = 1 a 2 px column
            // loses 0.3, and from about 2.33 px upwards the cap applies.
            float taken = std::min(MAX_GRAIN * s, GRAIN_SHARE * height);
            height -= taken;
            // Uses the height after the loss, so the grain starts at the new surface. On a window
            // the corner's drop lowers the base line and its weight scales the height.
            float y = line + drop - height * weight;
            world.particles.push_back(lifted_grain(world, static_cast<float>(x), y, taken));
        }
    }
}

// The burst weights of a spill of `lumps` lumps, their random numbers drawn
// ahead and used from the last one backwards.
void spill_weights(SnowWorld& world, int lumps, std::vector<float>& weights)
{
    // At most 2 × lumps + 1 of these numbers are used: one per lump, one for the emphasis count
    // and up to one more per lump. The iterator therefore cannot run out, and the generator
    // advances equally far whatever the emphasis turns out to be.
    auto& draws = world.pile_scratch.draws;
    draws.clear();
    for (int i = 0; i < 2 * lumps + 4; ++i)
        draws.push_back(world.rng.next_f32());
    auto next = draws.rbegin();
    float shape = std::clamp(world.snow.fragment_shape, 0.2f, 2.0f);
    weights.clear();
    // A draw of 0 gives weight 1 and a draw near 1 gives a rare heavy lump: about 33 for shape 1,
    // about 1111 for shape 0.5. The 0.97 keeps the base above zero, and a smaller shape makes the
    // lumps more unequal.
    for (int i = 0; i < lumps; ++i)
        weights.push_back(std::pow(1.0f - 0.97f * *next++, -1.0f / shape));
    std::sort(weights.begin(), weights.end(), std::greater<float>());
    // One to three lumps are enlarged, but never more than there are. Sorting in descending order
    // beforehand makes these the heaviest ones. The first grows by a factor of 2.5 to 4, and each
    // later one by 0.6 less for the same draw.
    int emphasised = std::min(static_cast<int>(std::floor(2.99f * *next++)) + 1, lumps);
    for (int i = 0; i < emphasised; ++i)
        weights[static_cast<size_t>(i)] *= 2.5f + 1.5f * *next++ - 0.6f * static_cast<float>(i);
}

// Snow heaped at one end of a window top is cut to a ramp and what was cut
// falls off the edge as a few lumps.
void spill_end(SnowWorld& world, const WindowPile& pile, std::vector<float>& columns, float radius, bool right_end)
{
    float s = world.scale;
    // Needs at least one column, because count - 1 would wrap around for an empty pile;
    // relax_window_piles calls this only with two or more.
    size_t count = columns.size();
    size_t end_column = right_end ? count - 1 : 0;
    // The trigger at 9 × s lies well above the ramp, which is at most 4.5 × s. An end that has
    // just spilled must build up again before it spills next, so it doesn't trickle at every step.
    if (!(columns[end_column] > SPILL_HEIGHT * s))
        return;
    int64_t reach = std::clamp<int64_t>(std::min<int64_t>(round_to<int64_t>(5.0f * s), static_cast<int64_t>(count)), 1, 64);
    auto column_from_end = [&](int64_t i) { return right_end ? count - 1 - static_cast<size_t>(i) : static_cast<size_t>(i); };
    float cut = 0.0f;
    for (int64_t i = 0; i < reach; ++i) {
        // The ramp rises inwards from half of SPILL_RAMP. With s = 1 and reach 5 the limits are
        // 2.25, 2.7, 3.15, 3.6 and 4.05, so five columns of 10 px lose 34.25 in total.
        float ramp = (0.5f + 0.5f * static_cast<float>(i) / static_cast<float>(reach)) * SPILL_RAMP * s;
        float& height = columns[column_from_end(i)];
        if (height > ramp) {
            cut += height - ramp;
            height = ramp;
        }
    }
    if (!(cut > 0.0f))
        return;

    auto by_size = saturating_cast<int64_t>(std::ceil(cut / (14.0f * s * s)));
    // A cut of 34.25 at s = 1 gives ceil(34.25 / 14) = 3 lumps. Large cuts stop at 4 and small
    // ones make 2, but there are never more lumps than columns in reach.
    int lumps = static_cast<int>(std::min<int64_t>({ std::max<int64_t>(by_size, 2), reach, 4 }));
    auto& weights = world.pile_scratch.weights;
    spill_weights(world, lumps, weights);
    float total = 0.0f;
    for (float weight : weights)
        total += weight;

    const Rect& rect = pile.rect;
    float outwards = right_end ? 1.0f : -1.0f;
    float edge = right_end ? static_cast<float>(rect.r) : static_cast<float>(rect.l);
    for (int j = 0; j < lumps; ++j) {
        float u = world.rng.next_f32();
        // Each lump gets its own stretch of the ramp, which spreads them out. With 3 lumps over 5
        // columns, j = 1 and u = 0.5 give floor(2.5) = column 2 from the end. The cap at reach - 1
        // guards against u rounding up to the next stretch.
        auto from_end = std::min(saturating_cast<int64_t>(std::floor((u + static_cast<float>(j)) / static_cast<float>(lumps)
                                     * static_cast<float>(reach))),
            reach - 1);
        size_t column = column_from_end(from_end);
        int64_t pixel = wide(rect.l) + 2 * static_cast<int64_t>(column);
        RoundedCorner corner = corner_at_pixel(rect, radius, pixel);
        float x = static_cast<float>(pixel) + 1.0f;
        float y = static_cast<float>(rect.t) + corner.drop() - 0.5f * columns[column] * corner.height_weight();
        // A lump above the window's top would land back on the pile: it
        // starts just beside the edge instead.
        if (y < static_cast<float>(rect.t) - 1.0f)
            x = edge + outwards * (0.5f + 0.5f * s + 0.5f);
        float vx = outwards * (30.0f + 25.0f * world.rng.next_f32()) * s;
        // Dividing by the total makes the volumes add up to the cut. Only queued here, since
        // spawning happens once all piles are relaxed.
        world.pile_scratch.clumps.push_back({ x, y, vx, 0.0f, weights[static_cast<size_t>(j)] / total * cut, 0.0f });
    }
}

void relax_window_piles(SnowWorld& world, float steepest, float settled, int passes)
{
    for (auto& [id, pile] : world.window_piles) {
        if (pile.kept || window_pile_blocked(world, pile.rect))
            continue;
        // Relaxing comes before the spill test, so snow that slides to an end in this step can
        // spill in the same step.
        relax_columns(pile.columns, steepest, settled, passes, world.parity);
        if (pile.columns.size() >= 2) {
            float radius = corner_radius_of(world, id);
            spill_end(world, pile, pile.columns, radius, false);
            spill_end(world, pile, pile.columns, radius, true);
        }
    }
}

void relax_ground_piles(SnowWorld& world, float steepest, float settled, int passes)
{
    float s = world.scale;
    // Marks the columns under windows that reach close to the ground. They act as walls: the open
    // runs between them relax separately, and no snow moves into or out of a covered stretch.
    auto& covered = world.pile_scratch.covered;
    for (size_t index = 0; index < world.ground_piles.size(); ++index) {
        if (ground_pile_blocked(world, index))
            continue;
        GroundPile& pile = world.ground_piles[index];
        int64_t count = static_cast<int64_t>(pile.columns.size());
        covered.assign(pile.columns.size(), 0);
        for (const WindowTop& top : world.window_tops) {
            const Rect& rect = top.rect;
            if (!(wide(rect.t) < pile.ground_y && static_cast<float>(rect.b) > static_cast<float>(pile.ground_y) - GROUND_REACH * s))
                continue;
            float half_width = static_cast<float>(wide(rect.r) - rect.l) / 2.0f;
            // Capping the radius at half the width keeps the covered range from turning inside out
            // on narrow windows. The rounded corners stay open: with origin 0, a window from 100
            // to 300 and radius 10, columns 55 to 144 are covered.
            float radius = std::min(corner_radius_of(world, top.id), half_width);
            float first = (static_cast<float>(rect.l) + radius - static_cast<float>(pile.origin)) / 2.0f;
            float last = (static_cast<float>(rect.r) - radius - static_cast<float>(pile.origin)) / 2.0f;
            int64_t from = first < 1.0f ? 0 : saturating_cast<int64_t>(first);
            int64_t to = std::min(saturating_cast<int64_t>(last), count);
            for (int64_t c = from; c < to; ++c)
                covered[static_cast<size_t>(c)] = 1;
        }
        int64_t run_start = 0;
        // The extra round at c == count closes a run that reaches the end of the pile. Flags 0 0 1
        // 1 0 0 0 give runs of 2 and 3 columns; a run of one has no neighbour to settle with and
        // is skipped.
        for (int64_t c = 0; c <= count; ++c) {
            bool open = c < count && covered[static_cast<size_t>(c)] == 0;
            if (open)
                continue;
            if (c - run_start >= 2) {
                std::span<float> run(pile.columns.data() + run_start, static_cast<size_t>(c - run_start));
                relax_columns(run, steepest, settled, passes, world.parity);
            }
            run_start = c + 1;
        }
    }
}

void melt(SnowWorld& world)
{
    // Every column loses the same height, so 26 × s px disappear in 600 seconds whatever the frame
    // rate. Taking at most the height itself makes shallow columns end at exactly 0. Kept piles
    // melt too, although they neither relax nor grow icicles.
    float loss = GROUND_COLUMN_MELT * world.scale / MELT_SECONDS * world.frame_dt;
    auto melt_columns = [&](std::vector<float>& columns) {
        for (float& height : columns)
            height -= std::min(height, loss);
    };
    for (auto& [id, pile] : world.window_piles) {
        if (!window_pile_blocked(world, pile.rect))
            melt_columns(pile.columns);
    }
    for (size_t index = 0; index < world.ground_piles.size(); ++index) {
        if (!ground_pile_blocked(world, index))
            melt_columns(world.ground_piles[index].columns);
    }
}

bool near_the_ground(const SnowWorld& world, const Rect& rect)
{
    // The clearance is cut to whole pixels, so 15.6 becomes 15. A window whose bottom is below the
    // ground line has a negative gap and also counts as near.
    float clearance = static_cast<float>(saturating_cast<int64_t>(GROUND_CLEARANCE * world.scale));
    for (const GroundPile& ground : world.ground_piles) {
        int64_t ground_end = wide(ground.origin) + 2 * static_cast<int64_t>(ground.columns.size());
        bool overlaps = wide(rect.r) > ground.origin && wide(rect.l) < ground_end;
        if (overlaps && static_cast<float>(wide(ground.ground_y) - rect.b) < clearance)
            return true;
    }
    return false;
}

// Maybe places a new icicle (and sometimes a thinner companion beside it).
void place_icicle(SnowWorld& world, WindowPile& pile)
{
    float s = world.scale;
    auto& rng = world.rng;
    float width = static_cast<float>(wide(pile.rect.r) - pile.rect.l);
    // One icicle is allowed per 55 × s px of width, at least 1 and at most 14: a 400 px window at
    // s = 1 gets 7. This is tested only before the main icicle, so a companion can take the pile
    // one past it.
    auto allowed = std::min<int64_t>(std::max<int64_t>(saturating_cast<int64_t>(std::floor(width / (55.0f * s))), 1),
        static_cast<int64_t>(MAX_ICICLES));
    if (near_the_ground(world, pile.rect) || static_cast<int64_t>(pile.icicles.size()) >= allowed)
        return;
    float chance = rng.next_f32();
    // Scaling by the step length gives about one attempt in 14 seconds at any frame rate. The
    // minimum width leaves room for the 6 × s margin kept at both ends below.
    if (!(width > 30.0f * s) || !(chance < ICICLE_PLACEMENT_PER_S * world.frame_dt))
        return;

    float x;
    // Nearly half of the icicles gather near an end: on a 200 px window at s = 1 they hang 6 to 42
    // px from it, mostly close to it. x is relative to the window's left edge, so icicles move
    // along with the window.
    if (rng.next_f32() < 0.45f) {
        x = 6.0f * s + 0.18f * width * std::pow(rng.next_f32(), 1.5f);
        if (rng.next_f32() < 0.5f)
            x = width - x;
    } else {
        x = 6.0f * s + rng.next_f32() * (width - 12.0f * s);
    }
    bool crowded = std::any_of(pile.icicles.begin(), pile.icicles.end(),
        [&](const Icicle& other) { return std::abs(other.x - x) < ICICLE_SPACING * s; });
    if (crowded)
        return;

    float a = rng.next_f32();
    float b = rng.next_f32();
    float c = rng.next_f32();
    float d = rng.next_f32();
    Icicle icicle;
    icicle.x = x;
    icicle.length = 0.5f * s;
    // Squaring a makes long icicles rare: a = 0.5 gives only 15.5 × s of the possible 47 × s. The
    // same a goes into the thickness, so longer ones tend to be thicker.
    icicle.max_length = (5.0f + 42.0f * a * a) * s;
    icicle.thickness = (0.7f + 0.3f * a) * (2.0f + 4.5f * b) * s;
    icicle.tip_offset = 3.0f * (2.0f * c - 1.0f) * s;
    icicle.drip_timer = 2.0f + 6.0f * d;
    pile.icicles.push_back(icicle);

    if (!(icicle.max_length > 22.0f * s) || !(rng.next_f32() < 0.55f))
        return;
    float side = rng.next_f32() < 0.5f ? -1.0f : 1.0f;
    float companion_x = x + side * (3.5f + 3.0f * rng.next_f32()) * s;
    if (!(companion_x > 3.0f * s && companion_x < width - 3.0f * s))
        return;
    Icicle companion;
    companion.x = companion_x;
    companion.length = 0.5f * s;
    companion.max_length = (0.25f + 0.3f * rng.next_f32()) * icicle.max_length;
    companion.thickness = 0.6f * icicle.thickness;
    companion.tip_offset = 1.5f * (2.0f * rng.next_f32() - 1.0f) * s;
    companion.drip_timer = 3.0f + 6.0f * rng.next_f32();
    pile.icicles.push_back(companion);
}

void grow_icicles(SnowWorld& world)
{
    float s = world.scale;
    float dt = world.frame_dt;
    auto& drops = world.pile_scratch.drops;
    drops.clear();
    for (auto& [id, pile] : world.window_piles) {
        if (pile.kept || window_pile_blocked(world, pile.rect))
            continue;
        double sum = 0.0;
        for (float height : pile.columns)
            sum += height;
        // The test for an empty pile has to come first, since it prevents a division by zero.
        bool snowy = !pile.columns.empty() && sum / static_cast<double>(pile.columns.size()) > SNOWY_MEAN * s;
        // The clock runs down at half speed and has no upper limit. After 100 snowy seconds a bare
        // window can still gain icicles for another 120 seconds, until the clock is back at 40.
        if (snowy)
            pile.icicle_time += dt;
        else
            pile.icicle_time = std::max(pile.icicle_time - 0.5f * dt, 0.0f);

        if (pile.icicle_time > ICICLE_CLOCK_S)
            place_icicle(world, pile);

        for (Icicle& icicle : pile.icicles) {
            // Growth is 1% of the final length per second, so long and short icicles mature in
            // about the same time. It doesn't depend on the snow above any more.
            if (icicle.length < icicle.max_length)
                icicle.length = std::min(icicle.length + icicle.max_length / 100.0f * dt, icicle.max_length);
        }

        for (Icicle& icicle : pile.icicles) {
            if (!world.melt) {
                // Holding the timer at 1 second or more during frost keeps icicles from all
                // dripping at the very moment a thaw begins.
                icicle.drip_timer = std::max(icicle.drip_timer, 1.0f);
                continue;
            }
            if (!(icicle.length > DRIPPING_LENGTH * s))
                continue;
            icicle.drip_timer -= dt;
            if (icicle.drip_timer <= 0.0f) {
                icicle.drip_timer = 2.5f + 6.0f * world.rng.next_f32();
                drops.push_back({ static_cast<float>(pile.rect.l) + icicle.x + icicle.tip_offset,
                    static_cast<float>(pile.rect.b) + icicle.length + 1.0f });
            }
        }
    }

    // When the particle limit is reached the remaining drops are discarded; their timers have
    // already been restarted, so they aren't made up for later.
    for (Vec2 drop : drops) {
        if (particles_full(world))
            break;
        Particle crumb;
        crumb.pos = drop;
        crumb.vel = { 0.0f, 20.0f * s };
        crumb.size = s;
        crumb.alpha = 0.85f;
        crumb.depth = 0.5f;
        crumb.response = 1.0f;
        crumb.life = -1.0f;
        crumb.state = ParticleState::Crumb;
        world.particles.push_back(crumb);
    }
}

}

int relaxation_passes(float dt)
{
    // Longer steps get more passes, so settling keeps a similar pace: 1/60 s gives 1 and 1/30 s
    // gives 2. A step of 0.1 s would give 6 but stops at 4, which bounds the work.
    return std::clamp(round_to<int>(60.0f * dt), 1, 4);
}

void relax_columns(std::span<float> columns, float steepest, float settled, int passes, bool rightwards)
{
    size_t count = columns.size();
    for (int pass = 0; pass < passes; ++pass) {
        // Writing step + 1 < count, rather than subtracting from count, keeps empty and
        // single-column spans from wrapping around. Changes are made in place, so within one pass
        // snow can travel many columns in the sweep's direction but only one against it.
        for (size_t step = 0; step + 1 < count; ++step) {
            size_t i = rightwards ? step : count - 2 - step;
            float& left = columns[i];
            float& right = columns[i + 1];
            float difference = std::abs(left - right);
            if (!(difference > steepest))
                continue;
            // Half of the excess moves across, which leaves exactly `settled` and keeps the total.
            // Heights 10 and 2 with steepest 3 and settled 2 move 3 and become 7 and 5. `settled`
            // must not exceed `steepest`, or snow could move uphill.
            float moved = (difference - settled) / 2.0f;
            if (left > right) {
                left -= moved;
                right += moved;
            } else {
                left += moved;
                right -= moved;
            }
        }
    }
}

void run_pile_weather(SnowWorld& world)
{
    lift_powder(world);

    float repose = world.snow.repose_angle;
    // The factor 2 is the column width: a slope of 45 degrees allows a difference of 2 px between
    // neighbours.
    float steepest = 2.0f * std::tan(repose * DEGREES_TO_RADIANS);
    // Taking the smaller angle guarantees settled <= steepest, as relax_columns needs.
    float settled = 2.0f * std::tan(std::min(world.snow.slide_angle, repose) * DEGREES_TO_RADIANS);
    int passes = relaxation_passes(world.frame_dt);
    world.pile_scratch.clumps.clear();
    relax_window_piles(world, steepest, settled, passes);
    relax_ground_piles(world, steepest, settled, passes);
    // spawn_clump must not touch pile_scratch.clumps, as this loop is still reading it.
    for (const PendingClump& lump : world.pile_scratch.clumps)
        spawn_clump(world, lump.x, lump.y, lump.vx, lump.vy, lump.volume);

    // The two lists may differ in length, so only indices present in both are used. Cleared snow
    // vanishes without making particles.
    size_t cleared = std::min(world.clear_ground.size(), world.ground_piles.size());
    for (size_t index = 0; index < cleared; ++index) {
        if (world.clear_ground[index] == 1)
            std::fill(world.ground_piles[index].columns.begin(), world.ground_piles[index].columns.end(), 0.0f);
    }

    if (world.melt)
        melt(world);
    grow_icicles(world);
}

}
