#pragma once
// The parts of a screen to send to the window server after a frame: the
// rectangles both surfaces last drew (what differs between the picture shown
// and the new one lies in them), each cut down to what really differs, then
// merged where a joint box wastes few pixels into a short list, so the server
// copies (and a compositor blends again) only the pixels that changed, in a
// few requests.

#include "base/rect.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tovrin {

// Reused from frame to frame so that steady frames allocate nothing.
struct ChangedRectsScratch {
    std::vector<Rect> pieces;
    std::vector<uint32_t> band_starts;
    std::vector<uint32_t> band_fill;
    std::vector<Rect> sorted;
};

// Rows are grouped in bands of this many; within a band, pieces whose joint
// box holds at most the allowance more pixels than the two are sent as one.
inline constexpr int32_t CHANGED_BAND_ROWS = 32;
inline constexpr int64_t CHANGED_MERGE_ALLOWANCE = 4096;
// More rectangles than this cost the server more in requests than the extra
// pixels of coarser merging: bands double and the allowance grows until it fits.
inline constexpr size_t MAX_CHANGED_RECTS = 512;

// The parts to send after a frame: each rectangle either surface drew
// (`first`, `second`, absolute coordinates; the surface's top left is
// `origin`) shrinks to the box around its pixels where the picture shown and
// the next one differ, and those boxes are merged. Every differing pixel
// inside the surface of `width` x `height` lies in one of the rectangles
// written to `out` (surface coordinates, inside the surface, not
// overlapping, sorted top to bottom, then left to right). Snow lying still is
// drawn again every frame but is not sent again, and the comparing reads
// only what was drawn. Pixels are 32-bit, rows `shown_stride` and
// `next_stride` bytes apart.
void changed_parts(std::span<const Rect> first, std::span<const Rect> second, int32_t origin_x, int32_t origin_y, int32_t width,
    int32_t height, const uint8_t* shown, size_t shown_stride, const uint8_t* next, size_t next_stride, ChangedRectsScratch& scratch,
    std::vector<Rect>& out);

}
