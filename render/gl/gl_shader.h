#pragma once
// The GPU renderer's shader program: its source text, kept in the program and
// compiled when the renderer starts, and the compile and link steps, which
// report the driver's info log on failure. Needs a current GL context.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin {

// Edge planes are read from a float texture this many texels wide.
inline constexpr uint32_t EDGE_TEXTURE_WIDTH = 1024;

// Binding points the renderer and the shader agree on: the `U` block, and the
// texture units of the atlas and of the edge planes.
inline constexpr uint32_t UNIFORM_BLOCK_BINDING = 1;
inline constexpr int ATLAS_TEXTURE_UNIT = 0;
inline constexpr int EDGE_TEXTURE_UNIT = 1;

// Per-instance attribute locations (the four vectors of `Inst`).
inline constexpr uint32_t ATTRIBUTE_A = 0;
inline constexpr uint32_t ATTRIBUTE_B = 1;
inline constexpr uint32_t ATTRIBUTE_C = 2;
inline constexpr uint32_t ATTRIBUTE_M = 3;

std::string_view vertex_shader_source();
std::string_view fragment_shader_source();

struct ShaderProgram {
    uint32_t program { 0 }; // 0 on failure
    std::string error; // "shader compile failed: {}" or "shader link failed: {}" with the driver's log
};

// Compiles both stages and links them, binding the block and the samplers.
ShaderProgram compile_shader_program(std::string_view vertex_source, std::string_view fragment_source);

}
