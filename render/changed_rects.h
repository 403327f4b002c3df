#pragma once
// The parts of a screen to send to the window server after a frame: the
// rectangles both surfaces last drew (what differs between the picture shown
// and the new one lies in them), merged where they touch or nearly so into a
// short list, then cut down to what really differs, so the server copies
// (and a compositor blends again) only the pixels that changed, in a few
// requests.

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

// Rows are grouped in bands of this many; within a band, pieces closer than
// the gap are sent as one.
inline constexpr int32_t CHANGED_BAND_ROWS = 32;
inline constexpr int32_t CHANGED_MERGE_GAP = 32;
// More rectangles than this cost the server more in requests than the extra
// pixels of coarser merging: bands and gaps then double until it fits.
inline constexpr size_t MAX_CHANGED_RECTS = 192;

// Every pixel of `first` and `second` (absolute coordinates; the surface's
// top left is `origin`) inside the surface of `width` x `height` lies in one
// of the rectangles written to `out` (surface coordinates, inside the
// surface, not overlapping, sorted top to bottom, then left to right).
void merge_changed_rects(std::span<const Rect> first, std::span<const Rect> second, int32_t origin_x, int32_t origin_y,
    int32_t width, int32_t height, ChangedRectsScratch& scratch, std::vector<Rect>& out);

// Cuts each part down to the pixels where the two pictures differ: rows of a
// part that are the same in both are dropped, and each run of rows that
// differ keeps only the columns from its first to its last difference. Snow
// lying still is drawn again every frame but need not be sent again. Pixels
// are 32-bit, rows `stride` bytes apart in both pictures; `out` gets the parts
// that are left.
void keep_differences(std::span<const Rect> parts, const uint8_t* shown, const uint8_t* next, size_t stride, std::vector<Rect>& out);

}
