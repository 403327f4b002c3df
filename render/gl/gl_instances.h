#pragma once
// The GPU renderer's view of a draw list: every prim becomes one or more
// fixed-size instance records, and polygons add their edge planes to a second
// list. Plain C++ so that the conversion, the buffer growth rule and the
// comparison behind the skip rule can be tested without a GPU.

#include "render/draw_list.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrin {

struct Float4 {
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    float w { 0.0f };
};

struct UInt4 {
    uint32_t x { 0 };
    uint32_t y { 0 };
    uint32_t z { 0 };
    uint32_t w { 0 };
};

// The shape numbers of `Inst::m.x`, as the shader tells them apart.
enum class InstShape : uint32_t {
    Sprite = 0,
    Ramp = 1, // bands and pile columns
    Ellipse = 2,
    Capsule = 3,
    Box = 4,
    Polygon = 5,
};

// One instance as the GPU reads it: 64 bytes, four 16-byte vectors.
//   a: the shape's geometry; b: shape parameters or atlas coordinates;
//   c: premultiplied colour (r, g, b, a in 0..1);
//   m: shape, first edge plane, edge count, and 1 for an erasing instance.
struct Inst {
    Float4 a;
    Float4 b;
    Float4 c;
    UInt4 m;
};
static_assert(sizeof(Inst) == 64);
static_assert(offsetof(Inst, b) == 16 && offsetof(Inst, c) == 32 && offsetof(Inst, m) == 48);

// nx * x + ny * y + c is the signed distance of a desktop point inside the
// edge (positive inside); the fourth component is 0.
struct EdgePlane {
    float nx { 0.0f };
    float ny { 0.0f };
    float c { 0.0f };
    float zero { 0.0f };
};
static_assert(sizeof(EdgePlane) == 16);

// The per-screen constants of the shader, laid out as its std140 block:
// the screen's top-left in desktop pixels, drawable pixels per desktop pixel
// (both components equal), and the drawable's size in pixels.
struct U {
    float origin[2] { 0.0f, 0.0f };
    float scale[2] { 1.0f, 1.0f };
    float size[2] { 0.0f, 0.0f };
    float pad[2] { 0.0f, 0.0f };
};
static_assert(sizeof(U) == 32);
static_assert(offsetof(U, scale) == 8 && offsetof(U, size) == 16 && offsetof(U, pad) == 24);

inline constexpr size_t INSTANCE_LIST_RESERVE = 32'768;
inline constexpr size_t EDGE_PLANE_LIST_RESERVE = 4'096;
// Polygons are drawn from at most this many of their points.
inline constexpr uint32_t POLYGON_MAX_POINTS = 16;

struct InstanceLists {
    std::vector<Inst> instances;
    std::vector<EdgePlane> edge_planes;
};

// Empty lists with the reservations that cover an ordinary frame.
InstanceLists new_instance_lists();

// Empties both lists (keeping their storage) and appends the instances and
// edge planes of every prim of `list`, in list order.
void build_instances(InstanceLists& lists, const DrawList& list);

// The skip rule's comparison: the same lengths, every float equal as a number
// (a NaN is never equal) and every `m` bit-identical.
bool instance_lists_equal(const InstanceLists& first, const InstanceLists& second);

// Buffer growth: the capacity in bytes a buffer of `current_bytes` must have to
// hold `count` records. It returns `current_bytes` when that is enough, else
// half again of what is needed (and at least 256), so that a growing frame
// does not reallocate every time.
size_t grown_instance_buffer_bytes(size_t current_bytes, size_t instance_count);
size_t grown_edge_buffer_bytes(size_t current_bytes, size_t edge_plane_count);

}
