#pragma once
// The operations of the trees and snowmen that the step calls. They belong to
// the decorations library, which sits above the simulation and fills in this
// table at start; until it does, every entry does nothing.

#include "sim/world.h"

#include <cstdint>
#include <vector>

namespace tovrin {

struct DecorHooks {
    // Throws every standing snowman off one window's pile.
    void (*release_snowmen_on)(SnowWorld& world, uint64_t window_id, float vx, float vy, float spread);
    // Settles a flying ball on a snow surface at the surface height.
    void (*land_ball)(SnowWorld& world, int32_t ball_id, const SurfaceRef& surface, float surface_y);
    // Moves every figure with the surface under it and removes those whose surface is gone.
    void (*keep_snowmen_on_surfaces)(SnowWorld& world);
    // Flings the balls above a carried figure's bottom ball.
    void (*knock_apart_snowman)(SnowWorld& world, int32_t ball_id);
    // Ends the current pointer drag (a held ball or a tree).
    void (*end_drag)(SnowWorld& world);
    // Where the visible trees can be grabbed: trunks and tier bounds minus the windows.
    std::vector<Rect> (*tree_grab_rects)(const SnowWorld& world);
    // In tree edit mode: where the front tree can be picked.
    std::vector<Rect> (*tree_hit_rects)(const SnowWorld& world);
};

// The table in use; its entries are never null.
const DecorHooks& decor_hooks();

// Installs the decorations' operations; a null entry keeps the no-op.
// Called once at start, before the render thread runs.
void set_decor_hooks(const DecorHooks& hooks);

// Puts the no-op table back.
void reset_decor_hooks_for_test();

}
