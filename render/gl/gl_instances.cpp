// Turns a draw list into the GPU renderer's instance records and edge planes.
// Every shape is computed from these few numbers in the fragment shader, so
// the conversion is one pass over the prims with no per-pixel work.

#include "render/gl/gl_instances.h"

#include "render/sprite_atlas.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Rows of one sprite shape's band in the atlas, and the first atlas column of
// each ramp's stripe (4 pixels wide, 64 rows from row 1).
constexpr float ATLAS_SHAPE_ROW_STRIDE = 98.0f;
constexpr float ATLAS_RAMP_COLUMN_STRIDE = 6.0f;
constexpr float ATLAS_RAMP_FIRST_COLUMN = 198.0f;
constexpr float ATLAS_RAMP_TOP = 1.0f;
constexpr float ATLAS_RAMP_BOTTOM = 65.0f;

// Must equal the threshold in column_run_visible, or culling and drawing would disagree about
// which columns show.
constexpr float COLUMN_MIN_ALPHA = 0.004f;
// Compared with twice the area, so outlines under 0.00005 square pixels are skipped.
constexpr float DEGENERATE_DOUBLED_AREA = 1e-4f;

// Clamps an alpha to 0..1; a NaN counts as transparent.
float unit_alpha(float alpha)
{
    return alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f;
}

// Takes the alpha separately and ignores color.alpha, which lets append_capsule thin a stroke's
// colour. The colour (255, 0, 0) at alpha 0.5 becomes (0.5, 0, 0, 0.5).
Float4 premultiplied(Color color, float alpha)
{
    float a = unit_alpha(alpha);
    return Float4 { color.r / 255.0f * a, color.g / 255.0f * a, color.b / 255.0f * a, a };
}

Float4 premultiplied(Color color)
{
    return premultiplied(color, color.alpha);
}

// The last three integers start at 0; append_polygon alone fills them in afterwards.
Inst make_inst(InstShape shape, Float4 a, Float4 b, Float4 c)
{
    return Inst { a, b, c, UInt4 { static_cast<uint32_t>(shape), 0, 0, 0 } };
}

// Atlas coordinates of a ramp's stripe: left, top, right, bottom.
Float4 ramp_coordinates(uint8_t ramp)
{
    // Ramp 2, for example, starts at column 2 x 6 + 198 = 210, and its right coordinate is 212.
    float left = ramp * ATLAS_RAMP_COLUMN_STRIDE + ATLAS_RAMP_FIRST_COLUMN;
    return Float4 { left, ATLAS_RAMP_TOP, left + 2.0f, ATLAS_RAMP_BOTTOM };
}

void append_sprite(InstanceLists& lists, const Prim& prim)
{
    const SpriteFields& sprite = prim.sprite;
    AtlasCell cell = choose_atlas_cell(sprite.radius);
    // The shape's rim lies one texel inside the cell's edge; stretch the quad
    // so that the rim lands on `radius`.
    float half = static_cast<float>(cell.size) / 2.0f;
    // With a cell of 32, half is 16 and a radius of 15 gives an extent of 16. The cell must be
    // larger than 2 texels, or the divisor is not positive.
    float extent = sprite.radius * half / (half - 1.0f);
    lists.instances.push_back(make_inst(InstShape::Sprite,
        Float4 { sprite.x, sprite.y, extent, sprite.angle },
        Float4 { static_cast<float>(cell.column), prim.variant * ATLAS_SHAPE_ROW_STRIDE + 1.0f,
            static_cast<float>(cell.size), 0.0f },
        premultiplied(sprite.color)));
}

void append_band(InstanceLists& lists, const Prim& prim)
{
    const BandFields& band = prim.band;
    // The colour comes from the ramp in the atlas, so the instance carries only a premultiplied
    // white: the same alpha in all four channels.
    float a = unit_alpha(band.alpha);
    // A band is at least one pixel wide, as the CPU rasteriser draws it.
    lists.instances.push_back(make_inst(InstShape::Ramp,
        Float4 { band.x, band.y0, band.x + std::max(band.width, 1.0f), band.y1 },
        ramp_coordinates(prim.variant), Float4 { a, a, a, a }));
}

void append_column_run(InstanceLists& lists, const DrawList& list, const Prim& prim)
{
    const ColumnRunFields& run = prim.column_run;
    // Added in 64 bits, because a 32-bit sum could wrap round and pass the test. A run that
    // reaches past the columns is dropped whole.
    if (uint64_t { run.start } + run.count > list.columns.size())
        return;
    Float4 ramp = ramp_coordinates(prim.variant);
    float first_x = std::floor(run.x0);
    for (uint32_t i = 0; i < run.count; ++i) {
        const Column& column = list.columns[run.start + i];
        // Written as negated comparisons so that a NaN edge or alpha skips the column too. Columns
        // hidden by cull_draw_list have alpha 0 and end here.
        if (!(column.top < column.bottom) || !(column.alpha > COLUMN_MIN_ALPHA))
            continue;
        float x = first_x + static_cast<float>(i);
        float a = std::min(column.alpha, 1.0f);
        lists.instances.push_back(make_inst(InstShape::Ramp,
            Float4 { x, column.top, x + 1.0f, column.bottom }, ramp, Float4 { a, a, a, a }));
    }
}

// Finds the bounding box and winding first, then stores one edge plane per side and a single
// instance that refers to them. Erasing differs only in the instance's colour and flag.
void append_polygon(InstanceLists& lists, const DrawList& list, const Prim& prim, bool erase)
{
    const PolygonFields& polygon = prim.polygon;
    if (uint64_t { polygon.start } + polygon.count > list.points.size())
        return;
    // Vertices beyond the limit are ignored, and the outline closes from the last one kept back to
    // the first.
    uint32_t count = std::min(polygon.count, POLYGON_MAX_POINTS);
    if (count == 0)
        return;
    const Point* points = list.points.data() + polygon.start;

    // Sums the cross products of neighbouring vertices, which gives twice the signed area. The
    // unit square (0,0), (1,0), (1,1), (0,1) gives 2; the reverse order gives -2. One or two
    // points enclose nothing and are rejected below.
    float doubled_area = 0.0f;
    Float4 box { points[0].x, points[0].y, points[0].x, points[0].y };
    for (uint32_t i = 0; i < count; ++i) {
        const Point& p = points[i];
        const Point& q = points[(i + 1) % count];
        doubled_area += p.x * q.y - q.x * p.y;
        box.x = std::min(box.x, p.x);
        box.y = std::min(box.y, p.y);
        box.z = std::max(box.z, p.x);
        box.w = std::max(box.w, p.y);
    }
    // A (nearly) flat outline draws nothing; so does one with a NaN point.
    if (!(std::abs(doubled_area) >= DEGENERATE_DOUBLED_AREA))
        return;

    // Read after the flatness test and before the planes are pushed, so it indexes the first plane
    // of this polygon.
    auto first_plane = static_cast<uint32_t>(lists.edge_planes.size());
    // Facing the normals inwards whichever way the outline winds.
    float winding = doubled_area > 0.0f ? 1.0f : -1.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const Point& p = points[i];
        const Point& q = points[(i + 1) % count];
        float dx = q.x - p.x;
        float dy = q.y - p.y;
        // The floor avoids dividing by zero when two neighbouring vertices coincide; that side
        // then gets a zero normal.
        float length = std::max(std::sqrt(dx * dx + dy * dy), 1e-6f);
        float nx = winding * -dy / length;
        float ny = winding * dx / length;
        // nx * x + ny * y + c is the distance from the side's line, positive inwards. In the unit
        // square above, the side from (1,0) to (1,1) gets (-1, 0, 1), so a point at x = 0.25 is
        // 0.75 inside.
        lists.edge_planes.push_back(EdgePlane { nx, ny, -(nx * p.x + ny * p.y), 0.0f });
    }
    Inst inst = make_inst(InstShape::Polygon, box, Float4 {},
        erase ? Float4 { 1.0f, 1.0f, 1.0f, 1.0f } : premultiplied(polygon.color));
    // m.y and m.z give the polygon's range in edge_planes, and m.w is 1 for erasing.
    inst.m.y = first_plane;
    inst.m.z = count;
    inst.m.w = erase ? 1 : 0;
    lists.instances.push_back(inst);
}

void append_capsule(InstanceLists& lists, const Prim& prim)
{
    const CapsuleFields& capsule = prim.capsule;
    // Width 0.4 at alpha 0.5 becomes radius 0.5 at alpha 0.2. At width 1 both branches give the
    // same alpha, so a growing stroke does not jump.
    float radius = capsule.width / 2.0f;
    // A stroke thinner than a pixel is drawn one pixel wide at a share of its alpha.
    float alpha = radius < 0.5f ? capsule.color.alpha * capsule.width : capsule.color.alpha;
    lists.instances.push_back(make_inst(InstShape::Capsule,
        Float4 { capsule.x0, capsule.y0, capsule.x1, capsule.y1 },
        Float4 { std::max(radius, 0.5f), 0.0f, 0.0f, 0.0f }, premultiplied(capsule.color, alpha)));
}

void append_ellipse(InstanceLists& lists, const Prim& prim)
{
    const EllipseFields& ellipse = prim.ellipse;
    lists.instances.push_back(make_inst(InstShape::Ellipse,
        Float4 { ellipse.cx, ellipse.cy, ellipse.rx, ellipse.ry }, Float4 {}, premultiplied(ellipse.color)));
}

void append_box(InstanceLists& lists, const Prim& prim)
{
    const BoxFields& box = prim.box;
    lists.instances.push_back(make_inst(InstShape::Box, Float4 { box.l, box.t, box.r, box.b }, Float4 {},
        premultiplied(box.color)));
}

// Uses float equality: 0 equals -0, but a NaN differs even from itself, so lists holding one
// compare as different although built from the same prims.
bool floats_equal(const Float4& first, const Float4& second)
{
    return first.x == second.x && first.y == second.y && first.z == second.z && first.w == second.w;
}

}

InstanceLists new_instance_lists()
{
    InstanceLists lists;
    lists.instances.reserve(INSTANCE_LIST_RESERVE);
    lists.edge_planes.reserve(EDGE_PLANE_LIST_RESERVE);
    return lists;
}

// Rebuilds both lists from scratch while keeping their storage. They must be cleared together,
// since polygon instances hold indices into edge_planes. Instances follow prim order, but not one
// for one: a column run adds one per visible column, and a flat polygon adds none.
void build_instances(InstanceLists& lists, const DrawList& list)
{
    lists.instances.clear();
    lists.edge_planes.clear();
    for (const Prim& prim : list.prims) {
        switch (prim.kind) {
        case PrimKind::Sprite:
            append_sprite(lists, prim);
            break;
        case PrimKind::Band:
            append_band(lists, prim);
            break;
        case PrimKind::ColumnRun:
            append_column_run(lists, list, prim);
            break;
        case PrimKind::Polygon:
            append_polygon(lists, list, prim, false);
            break;
        case PrimKind::ErasePolygon:
            append_polygon(lists, list, prim, true);
            break;
        case PrimKind::Capsule:
            append_capsule(lists, prim);
            break;
        case PrimKind::Ellipse:
            append_ellipse(lists, prim);
            break;
        case PrimKind::Box:
            append_box(lists, prim);
            break;
        }
    }
}

bool instance_lists_equal(const InstanceLists& first, const InstanceLists& second)
{
    // Equal sizes are also what makes the shared indices below valid for the second list.
    if (first.instances.size() != second.instances.size() || first.edge_planes.size() != second.edge_planes.size())
        return false;
    for (size_t i = 0; i < first.instances.size(); ++i) {
        const Inst& one = first.instances[i];
        const Inst& other = second.instances[i];
        if (!floats_equal(one.a, other.a) || !floats_equal(one.b, other.b) || !floats_equal(one.c, other.c))
            return false;
        if (one.m.x != other.m.x || one.m.y != other.m.y || one.m.z != other.m.z || one.m.w != other.m.w)
            return false;
    }
    for (size_t i = 0; i < first.edge_planes.size(); ++i) {
        const EdgePlane& one = first.edge_planes[i];
        const EdgePlane& other = second.edge_planes[i];
        if (!(one.nx == other.nx && one.ny == other.ny && one.c == other.c && one.zero == other.zero))
            return false;
    }
    return true;
}

// Returns the current size while it suffices, so a result different from current_bytes means the
// buffer has to be replaced. Growing by half spares a replacement at each small increase: a need
// of 960 bytes gives 1440, and small needs give 256.
size_t grown_instance_buffer_bytes(size_t current_bytes, size_t instance_count)
{
    size_t needed = instance_count * sizeof(Inst);
    if (current_bytes >= needed)
        return current_bytes;
    return std::max<size_t>(needed * 3 / 2, 256);
}

size_t grown_edge_buffer_bytes(size_t current_bytes, size_t edge_plane_count)
{
    // Asks for room for at least one plane, so a frame without polygons still ends up with a
    // buffer that is not empty: from 0 bytes and 0 planes the result is at least 256.
    size_t needed = std::max<size_t>(edge_plane_count * sizeof(EdgePlane), sizeof(EdgePlane));
    if (current_bytes >= needed)
        return current_bytes;
    return std::max<size_t>(edge_plane_count * sizeof(EdgePlane) * 3 / 2 + sizeof(EdgePlane), 256);
}

}
