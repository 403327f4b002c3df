#pragma once
// A hanging tree decoration as a small pendulum: it comes to rest on its own
// and is set swinging when the pointer sweeps past it.

#include "sim/decor_records.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tovrin {

struct SwingContext {
    std::optional<Vec2> pointer; // none while a ball or a tree is dragged
    std::array<float, TREE_SWAY_TIERS> tier_sway {};
    float pointer_velocity_x { 0.0f }; // px/s
    float scale { 1.0f };
    float dt { 0.0f };
};

// Advances one decoration hanging at (x, y) on `tier` (its rest position; the
// tier's sway is added to x) by the context's dt.
void swing_decoration(const SwingContext& context, float& angle, float& velocity, uint64_t tier, float x, float y);

}
