// Merging the rectangles two surfaces drew into a short list of parts to put.

#include "render/changed_rects.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace tovrin {

namespace {

int32_t clamp_to(int64_t value, int64_t low, int64_t high)
{
    return static_cast<int32_t>(std::clamp(value, low, high));
}

int64_t area(const Rect& rect)
{
    return int64_t { rect.r - rect.l } * (rect.b - rect.t);
}

// Two parts are sent as one when their joint box wastes few pixels: a
// request costs the server about as much as copying and blending that many.
bool worth_joining(const Rect& a, const Rect& b, int64_t allowance)
{
    return area(rect_union(a, b)) <= area(a) + area(b) + allowance;
}

// One pass with the given band height and allowance.
void merge_pass(const std::vector<Rect>& pieces, int32_t height, int32_t band_rows, int64_t allowance, ChangedRectsScratch& scratch,
    std::vector<Rect>& out)
{
    out.clear();
    size_t band_count = static_cast<size_t>((height + band_rows - 1) / band_rows);
    // Each band's pieces, cut to the band (a counting sort).
    scratch.band_starts.assign(band_count + 1, 0);
    for (const Rect& piece : pieces) {
        for (int32_t band = piece.t / band_rows; band <= (piece.b - 1) / band_rows; ++band)
            ++scratch.band_starts[static_cast<size_t>(band) + 1];
    }
    for (size_t band = 0; band < band_count; ++band)
        scratch.band_starts[band + 1] += scratch.band_starts[band];
    scratch.sorted.resize(scratch.band_starts[band_count]);
    scratch.band_fill.assign(scratch.band_starts.begin(), scratch.band_starts.end() - 1);
    for (const Rect& piece : pieces) {
        for (int32_t band = piece.t / band_rows; band <= (piece.b - 1) / band_rows; ++band) {
            int32_t top = std::max(piece.t, band * band_rows);
            int32_t bottom = std::min(piece.b, (band + 1) * band_rows);
            scratch.sorted[scratch.band_fill[static_cast<size_t>(band)]++] = Rect { piece.l, top, piece.r, bottom };
        }
    }
    // Within a band, left to right: pieces that overlap, or whose joint box
    // holds at most `allowance` pixels more than the two, become one
    // rectangle as tall as the tallest of them.
    size_t previous_band_begin = 0;
    for (size_t band = 0; band < band_count; ++band) {
        auto first = scratch.sorted.begin() + scratch.band_starts[band];
        auto last = scratch.sorted.begin() + scratch.band_starts[band + 1];
        std::sort(first, last, [](const Rect& a, const Rect& b) { return a.l < b.l; });
        size_t band_begin = out.size();
        for (auto it = first; it != last; ++it) {
            if (out.size() > band_begin && (it->l < out.back().r || worth_joining(out.back(), *it, allowance))) {
                Rect& merged = out.back();
                merged.r = std::max(merged.r, it->r);
                merged.t = std::min(merged.t, it->t);
                merged.b = std::max(merged.b, it->b);
            } else {
                out.push_back(*it);
            }
        }
        // A rectangle of the band above with the same columns that reaches
        // this band's top grows down instead of starting another.
        size_t kept = band_begin;
        for (size_t i = band_begin; i < out.size(); ++i) {
            Rect current = out[i];
            bool joined = false;
            for (size_t j = previous_band_begin; j < band_begin; ++j) {
                Rect& above = out[j];
                if (above.l == current.l && above.r == current.r && above.b == current.t) {
                    above.b = current.b;
                    joined = true;
                    break;
                }
            }
            if (!joined)
                out[kept++] = current;
        }
        out.resize(kept);
        previous_band_begin = band_begin;
    }
}

// The rectangles of both lists, in surface coordinates and cut to it.
void gather_pieces(std::span<const Rect> first, std::span<const Rect> second, int32_t origin_x, int32_t origin_y, int32_t width,
    int32_t height, ChangedRectsScratch& scratch)
{
    scratch.pieces.clear();
    if (width <= 0 || height <= 0)
        return;
    for (std::span<const Rect> list : { first, second }) {
        for (const Rect& rect : list) {
            Rect piece { clamp_to(int64_t { rect.l } - origin_x, 0, width), clamp_to(int64_t { rect.t } - origin_y, 0, height),
                clamp_to(int64_t { rect.r } - origin_x, 0, width), clamp_to(int64_t { rect.b } - origin_y, 0, height) };
            if (piece.l < piece.r && piece.t < piece.b)
                scratch.pieces.push_back(piece);
        }
    }
}

// The box around the pixels of `part` that differ between the two pictures;
// an empty rectangle when none does.
Rect difference_box(const Rect& part, const uint8_t* shown, size_t shown_stride, const uint8_t* next, size_t next_stride)
{
    const size_t width = static_cast<size_t>(part.r - part.l);
    auto row_at = [&](const uint8_t* picture, size_t stride, int32_t row) {
        return reinterpret_cast<const uint32_t*>(picture + static_cast<size_t>(row) * stride + static_cast<size_t>(part.l) * 4);
    };
    auto same_row = [&](int32_t row) {
        return std::memcmp(row_at(shown, shown_stride, row), row_at(next, next_stride, row), width * 4) == 0;
    };
    int32_t top = part.t;
    while (top < part.b && same_row(top))
        ++top;
    if (top == part.b)
        return {};
    int32_t bottom = part.b;
    while (same_row(bottom - 1))
        --bottom;
    size_t first = width;
    size_t last = 0;
    for (int32_t row = top; row < bottom; ++row) {
        // Most rows of lying snow are the same: the wide compare says so
        // faster than the search for the first and last difference.
        if (row != top && row != bottom - 1 && same_row(row))
            continue;
        const uint32_t* a = row_at(shown, shown_stride, row);
        const uint32_t* b = row_at(next, next_stride, row);
        for (size_t x = 0; x < first; ++x) {
            if (a[x] != b[x]) {
                first = x;
                break;
            }
        }
        for (size_t x = width; x-- > last + 1;) {
            if (a[x] != b[x]) {
                last = x;
                break;
            }
        }
    }
    if (first == width)
        return {};
    return Rect { part.l + static_cast<int32_t>(first), top, part.l + static_cast<int32_t>(std::max(last, first)) + 1, bottom };
}

void merge_pieces(int32_t width, int32_t height, ChangedRectsScratch& scratch, std::vector<Rect>& out)
{
    out.clear();
    if (scratch.pieces.empty())
        return;
    int32_t band_rows = CHANGED_BAND_ROWS;
    int64_t allowance = CHANGED_MERGE_ALLOWANCE;
    const int64_t whole = int64_t { width } * height;
    while (true) {
        merge_pass(scratch.pieces, height, band_rows, allowance, scratch, out);
        if (out.size() <= MAX_CHANGED_RECTS || (band_rows >= height && allowance >= whole))
            return;
        band_rows = std::min(band_rows * 2, std::max(height, 1));
        allowance = std::min(allowance * 4, whole);
    }
}

}

void changed_parts(std::span<const Rect> first, std::span<const Rect> second, int32_t origin_x, int32_t origin_y, int32_t width,
    int32_t height, const uint8_t* shown, size_t shown_stride, const uint8_t* next, size_t next_stride, ChangedRectsScratch& scratch,
    std::vector<Rect>& out)
{
    gather_pieces(first, second, origin_x, origin_y, width, height, scratch);
    // Snow lying still is the same rectangle in both lists: compare it once.
    std::sort(scratch.pieces.begin(), scratch.pieces.end(),
        [](const Rect& a, const Rect& b) { return std::tie(a.t, a.l, a.b, a.r) < std::tie(b.t, b.l, b.b, b.r); });
    scratch.pieces.erase(std::unique(scratch.pieces.begin(), scratch.pieces.end()), scratch.pieces.end());
    // Each piece shrinks to the box around its differing pixels; a piece
    // whose pixels are the same in both pictures is dropped.
    size_t kept = 0;
    for (const Rect& piece : scratch.pieces) {
        Rect box = difference_box(piece, shown, shown_stride, next, next_stride);
        if (box.l < box.r)
            scratch.pieces[kept++] = box;
    }
    scratch.pieces.resize(kept);
    merge_pieces(width, height, scratch, out);
}

}
