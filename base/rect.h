#pragma once
// An integer rectangle in desktop pixels, right and bottom exclusive.

#include <algorithm>
#include <cstdint>
#include <string>

namespace tovrin {

struct Rect {
    int32_t l { 0 };
    int32_t t { 0 };
    int32_t r { 0 };
    int32_t b { 0 };

    int32_t width() const { return r - l; }
    int32_t height() const { return b - t; }
    bool is_empty() const { return r <= l || b <= t; }
    bool contains(int32_t x, int32_t y) const { return x >= l && x < r && y >= t && y < b; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle holding both.
inline Rect rect_union(const Rect& a, const Rect& b)
{
    return { std::min(a.l, b.l), std::min(a.t, b.t), std::max(a.r, b.r), std::max(a.b, b.b) };
}

// The part both hold; empty when they do not meet.
inline Rect rect_intersection(const Rect& a, const Rect& b)
{
    return { std::max(a.l, b.l), std::max(a.t, b.t), std::min(a.r, b.r), std::min(a.b, b.b) };
}

// "Rect { l: 0, t: 25, r: 2880, b: 1800 }"
std::string debug_rect(const Rect& rect);

}
