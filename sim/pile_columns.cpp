// Deposit into pile columns and sampling of the pile surface.

#include "sim/pile_columns.h"

#include "base/numbers.h"
#include "sim/float_to_int.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrin {

namespace {

// Snow is stored as one height per column, and each deposit looks up its pile, raises columns near
// the landing point up to a cap and books the overflow it cannot place in `world.lost.full`.
// Sampling blends two neighbouring columns and adds noise computed from position and pile id, so
// it never changes the stored heights. The pile's shift links the two halves: columns stay in pile
// coordinates, and tilt or slide is applied only when the surface is read.
constexpr float SMALL_DEPOSIT_PER_S2 = 12.0f;
constexpr float SMALL_STEP_PER_S = 0.2f;
constexpr float DISTANCE_PENALTY_PER_S = 0.1f;
constexpr int OVERFLOW_REACH = 24;

uint64_t mix_cell(int64_t cell, uint64_t seed)
{
    uint64_t z = (static_cast<uint64_t>(cell) * 0xC2B2AE3D27D4EB4Full) ^ seed;
    z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z;
}

float cell_value(int64_t cell, uint64_t seed)
{
    // The top 24 bits fit a float exactly, so the result lies in [0, 1) and never rounds up to 1.
    return static_cast<float>(mix_cell(cell, seed) >> 40) * (1.0f / 16777216.0f);
}

float octave(float xn, float wavelength, float weight, uint64_t seed)
{
    float p = xn * 0.5f / wavelength;
    float floored = std::floor(p);
    int64_t k = saturating_i64(floored);
    float t = p - static_cast<float>(k);
    float a = cell_value(k, seed);
    float b = cell_value(k + 1, seed);
    // The weight has zero slope at both cell ends, so neighbouring cells join without a kink. With
    // xn 15 and wavelength 5, p is 1.5, and the value is halfway between cells 1 and 2.
    float v = a + (b - a) * (t * t * (3.0f - 2.0f * t));
    return (2.0f * v - 1.0f) * weight;
}

float column_or_zero(std::span<const float> columns, int64_t index)
{
    if (index < 0 || index >= static_cast<int64_t>(columns.size()))
        return 0.0f;
    return columns[static_cast<size_t>(index)];
}

}

float column_cap(SurfaceKind kind, float scale)
{
    return kind == SurfaceKind::WindowPile ? 16.0f * scale : 26.0f * scale;
}

// Ground ids are vector indices while window ids are lookup keys. The pointer leads into the
// world's own storage, so do not keep it across changes to the pile containers.
std::vector<float>* pile_columns(SnowWorld& world, const SurfaceRef& ref)
{
    if (ref.kind == SurfaceKind::WindowPile) {
        auto found = world.window_piles.find(ref.id);
        return found == world.window_piles.end() ? nullptr : &found->second.columns;
    }
    if (ref.id >= world.ground_piles.size())
        return nullptr;
    return &world.ground_piles[ref.id].columns;
}

const std::vector<float>* pile_columns(const SnowWorld& world, SurfaceKind kind, uint64_t id)
{
    if (kind == SurfaceKind::WindowPile) {
        auto found = world.window_piles.find(id);
        return found == world.window_piles.end() ? nullptr : &found->second.columns;
    }
    if (id >= world.ground_piles.size())
        return nullptr;
    return &world.ground_piles[id].columns;
}

float column_height_at(const SnowWorld& world, SurfaceKind kind, uint64_t id, int32_t origin, int32_t x)
{
    int64_t offset = static_cast<int64_t>(x) - origin;
    if (offset < -1)
        return 0.0f;
    const auto* columns = pile_columns(world, kind, id);
    if (!columns)
        return 0.0f;
    return column_or_zero(*columns, offset / COLUMN_WIDTH_PX);
}

void deposit_snow(SnowWorld& world, const SurfaceRef& ref, int32_t x, float amount)
{
    auto* pile = pile_columns(world, ref);
    if (!pile)
        return;
    auto& columns = *pile;
    float s = world.scale;
    float cap = column_cap(ref.kind, s);
    int64_t n = static_cast<int64_t>(columns.size());
    int64_t c = column_of(x, ref.origin);
    float remaining = amount;

    // Clamped at zero so that a column already above the cap takes nothing instead of giving snow
    // back.
    auto room = [&](int64_t j) { return std::max(cap - columns[static_cast<size_t>(j)], 0.0f); };

    if (remaining < SMALL_DEPOSIT_PER_S2 * s * s) {
        int64_t reach = round_to<int64_t>(4.0f * s);
        int64_t first = std::max<int64_t>(c - reach, 0);
        int64_t last = std::min<int64_t>(c + reach, n - 1);
        if (first <= last && remaining > 0.0f) {
            while (remaining > 0.0f) {
                int64_t best = -1;
                float best_score = std::numeric_limits<float>::infinity();
                for (int64_t j = first; j <= last; ++j) {
                    float height = columns[static_cast<size_t>(j)];
                    if (!(height < cap))
                        continue;
                    float distance = static_cast<float>(j > c ? j - c : c - j);
                    // Distance counts as extra height: at scale 1, a column of height 1.0 three
                    // away scores 1.3 and beats a centre column of 1.4. Ties go to the leftmost.
                    float score = height + DISTANCE_PENALTY_PER_S * s * distance;
                    if (best < 0 || score < best_score) {
                        best = j;
                        best_score = score;
                    }
                }
                if (best < 0)
                    break;
                float& height = columns[static_cast<size_t>(best)];
                // The lower bound guarantees progress when the room or the remainder is tiny, at
                // the price of a minute overshoot. At scale 1, a deposit of 0.5 goes down in steps
                // of about 0.2, 0.2 and 0.1, rescoring after each.
                float step = std::max(std::min({ SMALL_STEP_PER_S * s, remaining, cap - height }), 0.0001f);
                height += step;
                remaining -= step;
            }
        }
        // A remainder above this means every column in reach is full, and it goes on to the wider
        // spread below. Zero and negative amounts also end here.
        if (remaining <= 0.0005f)
            return;
    }

    static constexpr float SHARES[5] = { 0.1f, 0.2f, 0.4f, 0.2f, 0.1f };
    float overflow = 0.0f;
    for (int i = 0; i < 5; ++i) {
        int64_t j = c - 2 + i;
        if (j < 0 || j >= n)
            continue;
        float share = SHARES[i] * remaining;
        float taken = std::min(share, room(j));
        columns[static_cast<size_t>(j)] += taken;
        overflow += share - taken;
    }

    // Starts at 3 because the shares above cover distances 0 to 2. What one side cannot take stays
    // in the overflow for the next distance: with 4 left and only the right side open, 2 land and
    // 2 move on.
    for (int d = 3; d <= OVERFLOW_REACH && overflow > 0.01f; ++d) {
        float half = overflow / 2.0f;
        float taken = 0.0f;
        for (int64_t j : { c - d, c + d }) {
            if (j < 0 || j >= n)
                continue;
            float part = std::min(half, room(j));
            columns[static_cast<size_t>(j)] += part;
            taken += part;
        }
        overflow -= taken;
    }
    world.lost.full += std::max(overflow, 0.0f);
}

SurfaceShift surface_shift_of(const SnowWorld& world, SurfaceKind kind, uint64_t id)
{
    if (kind == SurfaceKind::WindowPile) {
        auto found = world.window_piles.find(id);
        if (found == world.window_piles.end())
            return {};
        const auto& pile = found->second;
        float shift = pile.slide_rest + pile.tilt_rest;
        // The phase includes the shift so that the noise travels with the columns.
        return { shift, pile.noise_phase + shift };
    }
    if (id >= world.ground_piles.size())
        return {};
    const auto& pile = world.ground_piles[id];
    return { pile.tilt_rest, pile.noise_phase + pile.tilt_rest };
}

float sample_surface_height(SurfaceKind kind, uint64_t id, float scale, float x, std::span<const float> columns,
    int32_t origin, bool rough, SurfaceShift shift)
{
    float xr = std::floor(x) - static_cast<float>(origin);
    // The final half puts each height at its column's centre: unshifted, xr 1 reads column 0 alone
    // and xr 2 averages columns 0 and 1.
    float l = (xr - shift.shift) * 0.5f - 0.5f;
    float i = std::floor(l);
    float f = l - i;
    int64_t index = saturating_i64(i);
    float base = (1.0f - f) * column_or_zero(columns, index) + f * column_or_zero(columns, index + 1);

    float xn = shift.phase == 0.0 ? xr : static_cast<float>(static_cast<double>(xr) - shift.phase);

    uint64_t z0 = kind == SurfaceKind::GroundPile ? id + 43968u : (id * 0x517CC1B727220Aull) ^ 0x1234u;
    uint64_t seed_a = z0 * 0x9E3779B97F4A7C15ull;
    uint64_t seed_b = (z0 ^ 0x55AAu) * 0x9E3779B97F4A7C15ull;

    float noise;
    float amplitude;
    if (rough) {
        noise = octave(xn, 11.0f, 0.6f, seed_a) + octave(xn, 3.3f, 0.4f, seed_b);
        amplitude = std::min(0.35f * base, 5.0f * scale);
    } else {
        noise = octave(xn, 5.0f, 0.65f, seed_a) + octave(xn, 2.1f, 0.35f, seed_b);
        // Octave weights sum to 1, so the noise stays within one amplitude. Tying that to the base
        // keeps bare spots at zero; the fixed limit takes over on deep snow, as when a rough base
        // of 20 at scale 1 gets 5, not 7.
        amplitude = std::min(0.22f * base, 2.4f * scale);
    }
    return std::max(base + amplitude * noise, 0.0f);
}

float sample_surface_height(const SnowWorld& world, SurfaceKind kind, uint64_t id, float x,
    std::span<const float> columns, int32_t origin, bool rough)
{
    return sample_surface_height(kind, id, world.scale, x, columns, origin, rough, surface_shift_of(world, kind, id));
}

}
