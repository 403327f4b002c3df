#pragma once
// An overlay's picture while no compositing manager runs. The server then
// copies the window's pixels onto the screen as they are, alpha ignored, so
// the window is cut to the shape of what it shows (the X Shape extension)
// and the pixels inside the shape are written opaque: a pixel is either snow
// or not, and flakes lose their soft edges.

#include "base/rect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrin {

// A pixel belongs to the shape when its alpha is at least this: the line
// halfway across a soft edge, so hard-edged flakes keep their drawn size.
inline constexpr uint8_t SHAPE_MIN_ALPHA = 128;

// Writes the pixels of the shape inside `area` from `source` into `target`
// (premultiplied ARGB, rows `source_stride` and `target_stride` bytes apart),
// opaque, their colour divided by their alpha; `target`'s other pixels are
// left as they are, since outside the shape nothing shows. The shape's
// pixels inside `area` are appended to `kept` as rectangles in bands:
// rows that keep the same columns form one band, the bands go top to bottom
// and each band's rectangles left to right (what the Shape extension calls
// YX-banded).
void write_opaque_pixels(const uint8_t* source, size_t source_stride, uint8_t* target, size_t target_stride, const Rect& area,
    std::vector<Rect>& kept);

}
