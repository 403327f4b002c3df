#pragma once
// Small geometry shared by the phases that work on lying snow: points in
// half-open rectangles, the rounded top corners of windows, and whether a
// pile sits under a blocked rectangle.

#include "base/rect.h"
#include "sim/world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tovrin {

// l <= x < r and t <= y < b, compared as floats.
inline bool contains_point(const Rect& rect, float x, float y)
{
    return static_cast<float>(rect.l) <= x && x < static_cast<float>(rect.r) && static_cast<float>(rect.t) <= y
        && y < static_cast<float>(rect.b);
}

inline bool any_contains_point(const std::vector<Rect>& rects, float x, float y)
{
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& rect) { return contains_point(rect, x, y); });
}

// The middle of a rectangle's top edge, where a pile is said to be.
inline Vec2 top_centre(const Rect& rect)
{
    return { static_cast<float>((static_cast<double>(rect.l) + rect.r) * 0.5), static_cast<float>(rect.t) };
}

// The middle of a rectangle.
inline Vec2 centre_of(const Rect& rect)
{
    return { static_cast<float>((static_cast<double>(rect.l) + rect.r) * 0.5),
        static_cast<float>((static_cast<double>(rect.t) + rect.b) * 0.5) };
}

// A window's top has rounded corners: near a side edge the top lies lower and
// the snow there is thinner than its column says.
struct RoundedCorner {
    float radius { 0.0f };
    float edge_distance { 0.0f }; // from the nearer side edge

    bool inside() const { return radius >= 1.0f && edge_distance < radius; }

    // How much lower the window's top lies here.
    float drop() const
    {
        if (!inside())
            return 0.0f;
        float d = radius - edge_distance;
        return radius - std::sqrt(radius * radius - d * d);
    }

    // The share of a column's height that counts here.
    float height_weight() const { return inside() ? 0.25f + 0.75f * std::sqrt(edge_distance / radius) : 1.0f; }
};

// The corner at a point x measured as a distance from the edges, x kept in [l, r − 1].
inline RoundedCorner corner_at_point(const Rect& rect, float radius, float x)
{
    float left = static_cast<float>(rect.l);
    float right = static_cast<float>(rect.r);
    x = std::clamp(x, left, std::max(left, right - 1.0f));
    return { radius, std::max(std::min(x - left, right - x), 0.0f) };
}

// The corner under the pixel x, measured from the pixel's centre.
inline RoundedCorner corner_at_pixel(const Rect& rect, float radius, int64_t x)
{
    int64_t left = rect.l;
    int64_t last = std::max<int64_t>(left, static_cast<int64_t>(rect.r) - 1);
    float centre = static_cast<float>(std::clamp(x, left, last)) + 0.5f;
    float distance = std::min(static_cast<float>(rect.r) - centre, centre - static_cast<float>(rect.l));
    return { radius, std::max(distance, 0.0f) };
}

// A window pile under a blocked rectangle is left alone.
inline bool window_pile_blocked(const SnowWorld& world, const Rect& rect)
{
    Vec2 point = top_centre(rect);
    return any_contains_point(world.blocked_rects, point.x, point.y);
}

// A ground pile whose area's centre is blocked is left alone.
inline bool ground_pile_blocked(const SnowWorld& world, size_t index)
{
    if (index >= world.ground_areas.size())
        return false;
    Vec2 point = centre_of(world.ground_areas[index].rect);
    return any_contains_point(world.blocked_rects, point.x, point.y);
}

}
