#pragma once
// The live trees of the snow world: turning a new layout into the world's
// tree list while keeping every tree whose state can be kept, and the
// per-frame update that grows, fades, lays out, sways and swings them.

#include "config/tree_settings.h"
#include "decor/tree_geometry.h"
#include "sim/window_entry.h"
#include "sim/world.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tovrin {

// Replaces the world's trees by trees for `layout`. When `has_added` is set,
// the tree at `added_index` was just added by the user and grows in; every
// other new tree is shown at once. Requires a non-empty tree list and order
// entries that index it.
void apply_tree_layout(SnowWorld& world, const TreeLayout& layout, bool has_added, uint64_t added_index);

// The last tree that is not fading out: the one the user edits and drags.
Tree* front_live_tree(SnowWorld& world);
const Tree* front_live_tree(const SnowWorld& world);

// Whether some tree is shown and not fading out, so the frame must keep the
// ground piles current before laying trees out.
bool trees_need_ground(const SnowWorld& world);

// The rectangle trees stand in (the first screen's usable rectangle) and the
// ground line under them; none without a ground area and pile.
struct TreeGround {
    Rect area;
    int32_t ground_y { 0 };
};
std::optional<TreeGround> tree_ground(const SnowWorld& world);

// Copies the system's reduce-motion preference into the world and every tree.
void set_tree_reduce_motion(SnowWorld& world, bool reduce_motion);

// Before the step: a dragged tree follows the pointer, trees grow and fade
// (dt capped at 0.05 s), trees that have faded out are dropped, every shown
// tree is laid out (standing on the Dock where the Dock rises just above the
// ground line) and trees wholly inside a window are marked covered.
// `windows` is the frame's window list, the Dock pseudo-window included. The
// frame keeps the ground piles current first (see trees_need_ground).
void update_trees_before_step(SnowWorld& world, std::span<const WindowEntry> windows, std::optional<Vec2> pointer, float dt);

// After the step: the wind lean of every visible tree's tiers, its decoration
// slots and the swing of its hanging decorations (dt capped at 0.05 s).
void update_trees_after_step(SnowWorld& world, float dt);

// Whether a window of the list other than the Dock wholly contains `box`.
bool box_inside_window(std::span<const WindowEntry> windows, const Rect& box);

}
