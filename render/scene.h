#pragma once
// Scene building: the snow world turned into the frame's draw list, back to
// front: far flakes, lying snow, puffs, trees and the cut-outs windows make
// in them, icicles, mid flakes, snowmen, the tree edit frame, near flakes.

#include "render/draw_list.h"
#include "sim/world.h"

#include <array>
#include <vector>

namespace tovrin {

// Where the snow under a window in front may show only up to that window's
// bottom edge (rising along its rounded bottom corners).
struct Occluder {
    int32_t l { 0 };
    int32_t r { 0 };
    float hmax { 0.0f };
    float radius { 0.0f };
};

// The render side of one snow world: the frame's draw list and the scratch
// storage of scene building, kept for the life of the world so that a steady
// frame is built without allocating.
struct Scene {
    DrawList draw_list = new_draw_list();
    std::vector<float> heights; // per-pixel pile heights of one surface
    std::vector<Occluder> occluders;
    // One column per pixel of a surface, per ramp: Shadow, Edge, Body, Highlight.
    std::array<std::vector<Column>, 4> runs;
};

// Empties the scene's draw list and fills it with this frame's world, culled
// against the world's blocked rectangles.
void build_draw_list(const SnowWorld& world, Scene& scene);

}
