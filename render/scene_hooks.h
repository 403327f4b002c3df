#pragma once
// How the scene reaches the drawing of trees and snowmen, which belongs to
// the decorations library above rendering. The library fills this table at
// start; until it does, every entry draws nothing.

#include "render/draw_list.h"
#include "sim/world.h"

namespace tovrin {

struct SceneHooks {
    // Appends one placed tree (tiers, trunk, snow, garland, lights, ornaments,
    // topper, with its grow and sway animation).
    void (*draw_tree)(DrawList& list, const TreeGeom& geom, const TreeSettings& settings, const Tree& tree,
        float time, float scale);
    // Appends the snowballs and snowmen of the world: shadows, arms, balls,
    // accessories, scarves, faces, then the balls flying on their own.
    void (*draw_snowmen)(const SnowWorld& world, DrawList& list);
};

// The table in use; its entries are never null.
const SceneHooks& scene_hooks();

// Installs the decorations' drawing; a null entry keeps the no-op.
// Called once at start, before the render thread runs.
void set_scene_hooks(const SceneHooks& hooks);

// Puts the no-op table back.
void reset_scene_hooks_for_test();

}
