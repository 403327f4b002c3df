// Building draw lists and culling them against the rectangles where no snow
// may show.

#include "render/draw_list.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

// Assigning sprite makes it the live member of the union in place of the default box, so kind and
// the member written must agree. test_prim_visible and build_instances choose the member to read
// from kind alone; the other make_* functions keep the same pairing.
Prim make_sprite(SpriteShape shape, float x, float y, float radius, float angle, Color color)
{
    Prim prim;
    prim.kind = PrimKind::Sprite;
    prim.variant = static_cast<uint8_t>(shape);
    prim.sprite = SpriteFields { x, y, radius, angle, color };
    return prim;
}

Prim make_band(PaletteRamp ramp, float x, float width, float y0, float y1, float alpha)
{
    Prim prim;
    prim.kind = PrimKind::Band;
    prim.variant = static_cast<uint8_t>(ramp);
    prim.band = BandFields { x, width, y0, y1, alpha };
    return prim;
}

Prim make_column_run(PaletteRamp ramp, float x0, uint32_t start, uint32_t count)
{
    Prim prim;
    prim.kind = PrimKind::ColumnRun;
    prim.variant = static_cast<uint8_t>(ramp);
    prim.column_run = ColumnRunFields { x0, start, count };
    return prim;
}

Prim make_polygon(uint32_t start, uint32_t count, Color color)
{
    Prim prim;
    prim.kind = PrimKind::Polygon;
    prim.polygon = PolygonFields { start, count, color };
    return prim;
}

Prim make_erase_polygon(uint32_t start, uint32_t count)
{
    Prim prim;
    prim.kind = PrimKind::ErasePolygon;
    prim.polygon = PolygonFields { start, count, Color { 0.0f, 0, 0, 0 } };
    return prim;
}

Prim make_capsule(float x0, float y0, float x1, float y1, float width, Color color)
{
    Prim prim;
    prim.kind = PrimKind::Capsule;
    prim.capsule = CapsuleFields { x0, y0, x1, y1, width, color };
    return prim;
}

Prim make_ellipse(float cx, float cy, float rx, float ry, Color color)
{
    Prim prim;
    prim.kind = PrimKind::Ellipse;
    prim.ellipse = EllipseFields { cx, cy, rx, ry, color };
    return prim;
}

Prim make_box(float l, float t, float r, float b, Color color)
{
    Prim prim;
    prim.kind = PrimKind::Box;
    prim.box = BoxFields { l, t, r, b, color };
    return prim;
}

void DrawList::push_polygon(std::span<const Point> vertices, Color color)
{
    // Taken before the insert, so it is the index of the first new vertex: with 10 points already
    // stored, a triangle gets start 10 and count 3.
    auto start = static_cast<uint32_t>(points.size());
    // The span must not view this list's own points, because a vector cannot insert a range of
    // itself.
    points.insert(points.end(), vertices.begin(), vertices.end());
    prims.push_back(make_polygon(start, static_cast<uint32_t>(vertices.size()), color));
}

void DrawList::push_erase_polygon(std::span<const Point> vertices)
{
    auto start = static_cast<uint32_t>(points.size());
    points.insert(points.end(), vertices.begin(), vertices.end());
    prims.push_back(make_erase_polygon(start, static_cast<uint32_t>(vertices.size())));
}

void DrawList::push_column_run(PaletteRamp ramp, float x0, std::span<const Column> run)
{
    auto start = static_cast<uint32_t>(columns.size());
    columns.insert(columns.end(), run.begin(), run.end());
    prims.push_back(make_column_run(ramp, x0, start, static_cast<uint32_t>(run.size())));
}

DrawList new_draw_list()
{
    DrawList list;
    list.prims.reserve(DRAW_LIST_PRIM_RESERVE);
    list.points.reserve(DRAW_LIST_POINT_RESERVE);
    list.columns.reserve(DRAW_LIST_COLUMN_RESERVE);
    return list;
}

namespace {

struct Extent {
    float l;
    float t;
    float r;
    float b;
};

// Strict comparisons: a box that only touches a rectangle's edge does not meet it.
bool box_meets(const Extent& box, const Rect& rect)
{
    return box.l < static_cast<float>(rect.r) && box.r > static_cast<float>(rect.l)
        && box.t < static_cast<float>(rect.b) && box.b > static_cast<float>(rect.t);
}

bool box_meets_any(const Extent& box, std::span<const Rect> blocked)
{
    return std::any_of(blocked.begin(), blocked.end(), [&](const Rect& rect) { return box_meets(box, rect); });
}

// Does two jobs: hides the covered columns by zeroing their alpha in place, and returns whether
// any column is left to draw. Columns are zeroed rather than removed so that the start indices
// held by other runs stay right.
bool column_run_visible(std::span<const Rect> blocked, std::vector<Column>& columns, const ColumnRunFields& run)
{
    if (run.count == 0)
        return false;
    float first_x = std::floor(run.x0);
    bool kept = false;
    // Runs to the end even once kept is true, because later columns may still need hiding.
    for (uint32_t i = 0; i < run.count; ++i) {
        Column& column = columns[run.start + i];
        if (!(column.alpha > 0.004f))
            continue;
        // Columns sit on whole pixels: with x0 = 10.7 the run starts at 10 and column 3 covers x
        // from 13 to 14. append_column_run floors in the same way, so the columns tested are the
        // ones drawn.
        float x = first_x + static_cast<float>(i);
        if (box_meets_any(Extent { x, column.top, x + 1.0f, column.bottom }, blocked))
            column.alpha = 0.0f;
        else if (column.top < column.bottom)
            kept = true;
    }
    return kept;
}

}

// Reduces the prim to a bounding box and keeps it only if that box meets no blocked rectangle.
// ColumnRun is the exception, being judged column by column, and is the one kind for which the
// call changes data.
bool test_prim_visible(std::span<const Rect> blocked, std::vector<Column>& columns,
    std::span<const Point> points, const Prim& prim)
{
    Extent box {};
    switch (prim.kind) {
    case PrimKind::Sprite: {
        const auto& sprite = prim.sprite;
        // A sprite may be turned, and a square's corner reaches 1.414 times its half side, which
        // the factor 1.5 covers. Radius 10 gives a margin of 17.
        float margin = 1.5f * sprite.radius + 2.0f;
        box = { sprite.x - margin, sprite.y - margin, sprite.x + margin, sprite.y + margin };
        break;
    }
    case PrimKind::Band: {
        const auto& band = prim.band;
        box = { band.x, band.y0, band.x + std::max(band.width, 1.0f), band.y1 };
        break;
    }
    case PrimKind::ColumnRun:
        return column_run_visible(blocked, columns, prim.column_run);
    case PrimKind::Polygon: {
        const auto& polygon = prim.polygon;
        // Without vertices there is no box to build, and points[polygon.start] could lie past the
        // end.
        if (polygon.count == 0)
            return true;
        box = { points[polygon.start].x, points[polygon.start].y, points[polygon.start].x, points[polygon.start].y };
        for (uint32_t i = 1; i < polygon.count; ++i) {
            const Point& point = points[polygon.start + i];
            box.l = std::min(box.l, point.x);
            box.t = std::min(box.t, point.y);
            box.r = std::max(box.r, point.x);
            box.b = std::max(box.b, point.y);
        }
        // The extra pixel also drops polygons that merely come close: a right edge at 99.5 grows
        // to 100.5 and meets a rectangle that starts at 100.
        box = { box.l - 1.0f, box.t - 1.0f, box.r + 1.0f, box.b + 1.0f };
        break;
    }
    case PrimKind::ErasePolygon:
        // Erasing under a blocked rectangle clears nothing that could show there.
        return true;
    case PrimKind::Capsule: {
        const auto& capsule = prim.capsule;
        float grow = capsule.width / 2.0f + 1.0f;
        box = { std::min(capsule.x0, capsule.x1) - grow, std::min(capsule.y0, capsule.y1) - grow,
            std::max(capsule.x0, capsule.x1) + grow, std::max(capsule.y0, capsule.y1) + grow };
        break;
    }
    case PrimKind::Ellipse: {
        const auto& ellipse = prim.ellipse;
        box = { ellipse.cx - ellipse.rx - 1.0f, ellipse.cy - ellipse.ry - 1.0f,
            ellipse.cx + ellipse.rx + 1.0f, ellipse.cy + ellipse.ry + 1.0f };
        break;
    }
    case PrimKind::Box:
        box = { prim.box.l, prim.box.t, prim.box.r, prim.box.b };
        break;
    }
    // Nothing is clipped: one overlap with one rectangle removes the whole prim.
    return !box_meets_any(box, blocked);
}

void cull_draw_list(DrawList& list, std::span<const Rect> blocked)
{
    // More than a shortcut: the loop below would drop runs that have no visible column even with
    // nothing blocked.
    if (blocked.empty())
        return;
    // Compacts in place. kept never passes i, so no prim is overwritten before it is tested; if
    // the second of five is dropped, prims 0, 2, 3 and 4 end up in slots 0 to 3.
    size_t kept = 0;
    for (size_t i = 0; i < list.prims.size(); ++i) {
        if (test_prim_visible(blocked, list.columns, list.points, list.prims[i]))
            list.prims[kept++] = list.prims[i];
    }
    // Only prims shrinks. Points and columns of dropped prims stay, since the remaining prims
    // address both by index.
    list.prims.resize(kept);
}

}
