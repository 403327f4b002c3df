#pragma once
// Pushing scene prims with the scene's visibility rule: a prim whose size is
// not above 0.05 px or whose alpha is not above 0.004 is not pushed.

#include "render/draw_list.h"

namespace tovrin {

inline constexpr float MIN_VISIBLE_SIZE = 0.05f;
inline constexpr float MIN_VISIBLE_ALPHA = 0.004f;

inline bool visible_alpha(const Color& color)
{
    return color.alpha > MIN_VISIBLE_ALPHA;
}

inline void push_sprite_if_visible(DrawList& list, SpriteShape shape, float x, float y, float radius, float angle, Color color)
{
    if (radius > MIN_VISIBLE_SIZE && visible_alpha(color))
        list.push(make_sprite(shape, x, y, radius, angle, color));
}

inline void push_capsule_if_visible(DrawList& list, float x0, float y0, float x1, float y1, float width, Color color)
{
    if (width > MIN_VISIBLE_SIZE && visible_alpha(color))
        list.push(make_capsule(x0, y0, x1, y1, width, color));
}

inline void push_ellipse_if_visible(DrawList& list, float cx, float cy, float rx, float ry, Color color)
{
    if (rx > MIN_VISIBLE_SIZE && ry > MIN_VISIBLE_SIZE && visible_alpha(color))
        list.push(make_ellipse(cx, cy, rx, ry, color));
}

}
