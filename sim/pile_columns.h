#pragma once
// Pile columns: how a desktop x addresses a 2-pixel column, how snow is put
// into a pile, and how the visible, slightly bumpy surface is sampled.

#include "sim/world.h"

#include <cstdint>
#include <span>

namespace tovrin {

// The column of a desktop x: (x − origin) / 2 truncated towards zero, so
// origin − 1 still maps to column 0. Callers treat x − origin < −1 as off the pile.
inline int64_t column_of(int64_t x, int64_t origin) { return (x - origin) / COLUMN_WIDTH_PX; }

// The most snow a column takes through a deposit: 16 s on a window pile, 26 s on the ground.
float column_cap(SurfaceKind kind, float scale);

// The columns of the pile a surface reference addresses; null when the pile is gone.
std::vector<float>* pile_columns(SnowWorld& world, const SurfaceRef& ref);
const std::vector<float>* pile_columns(const SnowWorld& world, SurfaceKind kind, uint64_t id);

// The column height under a desktop x on a pile; 0 off the pile or when the pile is gone.
float column_height_at(const SnowWorld& world, SurfaceKind kind, uint64_t id, int32_t origin, int32_t x);

// Adds `amount` of snow around the column of x: small amounts seek the lowest
// nearby column, large ones spread over five columns, overflow runs outwards
// and what finds no room is booked in the `full` counter of `lost`.
void deposit_snow(SnowWorld& world, const SurfaceRef& ref, int32_t x, float amount);

// How a pile's surface is shifted sideways between whole columns, and the
// phase of its surface noise.
struct SurfaceShift {
    float shift { 0.0f };
    double phase { 0.0 };
};

// The shift and noise phase of a pile; zeros when the pile cannot be found.
SurfaceShift surface_shift_of(const SnowWorld& world, SurfaceKind kind, uint64_t id);

// The surface height (never negative) at desktop x: linear interpolation
// between column centres plus two octaves of hashed value noise, smooth for
// window piles and rough for the ground.
float sample_surface_height(SurfaceKind kind, uint64_t id, float scale, float x, std::span<const float> columns,
    int32_t origin, bool rough, SurfaceShift shift);

// The same, taking the pile's shift from the world.
float sample_surface_height(const SnowWorld& world, SurfaceKind kind, uint64_t id, float x,
    std::span<const float> columns, int32_t origin, bool rough);

}
