#pragma once
// The airborne particles of one depth layer: far flakes behind everything,
// mid flakes between the lying snow and the snowmen, near flakes in front.

#include "render/draw_list.h"
#include "sim/world.h"

#include <cstdint>

namespace tovrin {

enum class FlakeLayer : uint8_t {
    Far = 0,
    Mid = 1,
    Near = 2,
};

// The layer a particle is drawn in: flakes by depth (below 0.3 far, above
// 0.8 near), every other particle in the mid layer.
FlakeLayer flake_layer_of(const Particle& particle);

// Appends, in the order of the world's particles, the prims of every particle of `layer`.
void emit_flake_layer(const SnowWorld& world, DrawList& list, FlakeLayer layer);

}
