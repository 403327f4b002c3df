#pragma once
// The draw list: the one currency between whoever composes a picture (the
// scene, icons, the backdrop) and whoever draws it (the CPU rasteriser, the
// GPU renderer). Prims are plain fixed-size records drawn in list order, so
// the list is built back to front.

#include "base/rect.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

enum class PrimKind : uint8_t {
    Sprite = 0,
    Band = 1,
    ColumnRun = 2,
    Polygon = 3,
    ErasePolygon = 4,
    Capsule = 5,
    Ellipse = 6,
    Box = 7,
};

// The `variant` of a Sprite prim: one row of the sprite atlas.
enum class SpriteShape : uint8_t {
    Disc = 0,
    SoftDot = 1,
    Crystal = 2,
    Sparkle = 3,
    Glow = 4,
};
inline constexpr int SPRITE_SHAPE_COUNT = 5;

// The `variant` of Band and ColumnRun prims: a 64-entry colour ramp.
enum class PaletteRamp : uint8_t {
    Body = 0,
    Highlight = 1,
    Edge = 2,
    Shadow = 3,
};
inline constexpr int PALETTE_RAMP_COUNT = 4;
inline constexpr int PALETTE_RAMP_ENTRIES = 64;

// A straight (not premultiplied) colour; alpha from 0 (transparent) to 1.
// A plain aggregate (no member initialisers) so that prims stay trivial.
struct Color {
    float alpha;
    uint8_t r;
    uint8_t g;
    uint8_t b;

    friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color WHITE { 1.0f, 255, 255, 255 };
inline constexpr Color BLACK { 1.0f, 0, 0, 0 };

inline constexpr Color with_alpha(Color color, float alpha)
{
    color.alpha = alpha;
    return color;
}

struct Point {
    float x { 0.0f };
    float y { 0.0f };

    friend bool operator==(const Point&, const Point&) = default;
};

// One pixel of width of lying snow; shows only when top < bottom and alpha > 0.004.
struct Column {
    float top { 0.0f };
    float bottom { 0.0f };
    float alpha { 0.0f };

    friend bool operator==(const Column&, const Column&) = default;
};

// The fields of each kind, after `kind` and `variant`.
struct SpriteFields {
    float x; // centre
    float y;
    float radius;
    float angle; // radians; turns Crystal and Sparkle
    Color color;
};

struct BandFields {
    float x; // left edge
    float width; // drawn at least one pixel wide
    float y0; // top, ramp entry 0
    float y1; // bottom, ramp entry 63
    float alpha;
};

struct ColumnRunFields {
    float x0; // x of the first column
    uint32_t start; // range of DrawList::columns
    uint32_t count;
};

// Polygon and ErasePolygon (the colour is ignored when erasing).
struct PolygonFields {
    uint32_t start; // range of DrawList::points
    uint32_t count;
    Color color;
};

struct CapsuleFields {
    float x0;
    float y0;
    float x1;
    float y1;
    float width; // full thickness
    Color color;
};

struct EllipseFields {
    float cx;
    float cy;
    float rx;
    float ry;
    Color color;
};

struct BoxFields {
    float l;
    float t;
    float r;
    float b;
    Color color;
};

// One primitive. Read only the member that `kind` names (ErasePolygon uses
// `polygon`); build prims with the make_* functions below.
struct Prim {
    PrimKind kind { PrimKind::Box };
    uint8_t variant { 0 };
    union {
        SpriteFields sprite;
        BandFields band;
        ColumnRunFields column_run;
        PolygonFields polygon;
        CapsuleFields capsule;
        EllipseFields ellipse;
        BoxFields box { 0.0f, 0.0f, 0.0f, 0.0f, {} };
    };
};

Prim make_sprite(SpriteShape shape, float x, float y, float radius, float angle, Color color);
Prim make_band(PaletteRamp ramp, float x, float width, float y0, float y1, float alpha);
Prim make_column_run(PaletteRamp ramp, float x0, uint32_t start, uint32_t count);
Prim make_polygon(uint32_t start, uint32_t count, Color color);
Prim make_erase_polygon(uint32_t start, uint32_t count);
Prim make_capsule(float x0, float y0, float x1, float y1, float width, Color color);
Prim make_ellipse(float cx, float cy, float rx, float ry, Color color);
Prim make_box(float l, float t, float r, float b, Color color);

inline constexpr size_t DRAW_LIST_PRIM_RESERVE = 8192;
inline constexpr size_t DRAW_LIST_POINT_RESERVE = 1024;
inline constexpr size_t DRAW_LIST_COLUMN_RESERVE = 32768;

struct DrawList {
    std::vector<Prim> prims;
    std::vector<Point> points; // vertices of Polygon and ErasePolygon prims
    std::vector<Column> columns; // snow columns of ColumnRun prims

    // Empties the three lists but keeps their storage, so that a list reused
    // every frame pushes without allocating.
    void clear()
    {
        prims.clear();
        points.clear();
        columns.clear();
    }

    void push(const Prim& prim) { prims.push_back(prim); }
    // Appends the vertices, then the prim that refers to them.
    void push_polygon(std::span<const Point> vertices, Color color);
    void push_erase_polygon(std::span<const Point> vertices);
    // Appends the columns, then a ColumnRun over them.
    void push_column_run(PaletteRamp ramp, float x0, std::span<const Column> run);
};

// An empty list with the reservations that cover an ordinary frame.
DrawList new_draw_list();

// Whether `prim` stays in a list culled against `blocked`. A ColumnRun has the
// alpha of its covered columns set to 0 in `columns`.
bool test_prim_visible(std::span<const Rect> blocked, std::vector<Column>& columns,
    std::span<const Point> points, const Prim& prim);

// Keeps, in order, exactly the prims that test_prim_visible keeps; points and
// columns keep their lengths. An empty `blocked` keeps everything untouched.
void cull_draw_list(DrawList& list, std::span<const Rect> blocked);

}
