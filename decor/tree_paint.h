#pragma once
// Small emitters shared by the tree's tiers and decorations. Every emitter
// skips a primitive that could not show: alpha at most 0.004, or a size at
// most 0.05 px.

#include "render/draw_list.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>

namespace tovrin {

inline constexpr float MIN_VISIBLE_ALPHA = 0.004f;
inline constexpr float MIN_VISIBLE_SIZE = 0.05f;

inline constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b, float alpha = 1.0f)
{
    return Color { alpha, r, g, b };
}

// Each channel times `factor`, rounded half away from zero, at most 255.
inline Color shade(Color base, float factor)
{
    auto channel = [&](uint8_t value) {
        float scaled = std::round(static_cast<float>(value) * factor);
        return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
    };
    return Color { base.alpha, channel(base.r), channel(base.g), channel(base.b) };
}

inline void paint_polygon(DrawList& list, std::span<const Point> points, Color color)
{
    if (color.alpha > MIN_VISIBLE_ALPHA && !points.empty())
        list.push_polygon(points, color);
}

inline void paint_polygon(DrawList& list, std::initializer_list<Point> points, Color color)
{
    paint_polygon(list, std::span<const Point>(points.begin(), points.size()), color);
}

inline void paint_sprite(DrawList& list, SpriteShape shape, float x, float y, float size, float angle, Color color)
{
    if (color.alpha > MIN_VISIBLE_ALPHA && size > MIN_VISIBLE_SIZE)
        list.push(make_sprite(shape, x, y, size, angle, color));
}

inline void paint_ellipse(DrawList& list, float cx, float cy, float rx, float ry, Color color)
{
    if (color.alpha > MIN_VISIBLE_ALPHA && rx > MIN_VISIBLE_SIZE && ry > MIN_VISIBLE_SIZE)
        list.push(make_ellipse(cx, cy, rx, ry, color));
}

inline void paint_capsule(DrawList& list, Point a, Point b, float width, Color color)
{
    if (color.alpha > MIN_VISIBLE_ALPHA && width > MIN_VISIBLE_SIZE)
        list.push(make_capsule(a.x, a.y, b.x, b.y, width, color));
}

inline void paint_box(DrawList& list, float l, float t, float r, float b, Color color)
{
    if (color.alpha > MIN_VISIBLE_ALPHA && r > l && b > t)
        list.push(make_box(l, t, r, b, color));
}

// a + f × e: a point `f` of the way along the vector `e` from `a`.
inline Point along(Point a, Point e, float f)
{
    return Point { a.x + f * e.x, a.y + f * e.y };
}

inline Point shifted(Point a, float dx, float dy)
{
    return Point { a.x + dx, a.y + dy };
}

inline Point vector_between(Point from, Point to)
{
    return Point { to.x - from.x, to.y - from.y };
}

}
