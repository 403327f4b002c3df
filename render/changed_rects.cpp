// Merging the rectangles two surfaces drew into a short list of parts to put.

#include "render/changed_rects.h"

#include <algorithm>
#include <cstring>

namespace tovrin {

namespace {

constexpr int32_t SAME_ROWS_KEPT_IN_A_RUN = 4;

int32_t clamp_to(int64_t value, int64_t low, int64_t high)
{
    return static_cast<int32_t>(std::clamp(value, low, high));
}

// One pass with the given band height and gap.
void merge_pass(const std::vector<Rect>& pieces, int32_t height, int32_t band_rows, int32_t gap, ChangedRectsScratch& scratch,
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
    // Within a band, left to right: pieces that overlap or lie within the gap
    // become one rectangle as tall as the tallest of them.
    size_t previous_band_begin = 0;
    for (size_t band = 0; band < band_count; ++band) {
        auto first = scratch.sorted.begin() + scratch.band_starts[band];
        auto last = scratch.sorted.begin() + scratch.band_starts[band + 1];
        std::sort(first, last, [](const Rect& a, const Rect& b) { return a.l < b.l; });
        size_t band_begin = out.size();
        for (auto it = first; it != last; ++it) {
            if (out.size() > band_begin && it->l <= out.back().r + gap) {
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

}

void merge_changed_rects(std::span<const Rect> first, std::span<const Rect> second, int32_t origin_x, int32_t origin_y,
    int32_t width, int32_t height, ChangedRectsScratch& scratch, std::vector<Rect>& out)
{
    out.clear();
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
    if (scratch.pieces.empty())
        return;
    int32_t band_rows = CHANGED_BAND_ROWS;
    int32_t gap = CHANGED_MERGE_GAP;
    while (true) {
        merge_pass(scratch.pieces, height, band_rows, gap, scratch, out);
        if (out.size() <= MAX_CHANGED_RECTS || (band_rows >= height && gap >= width))
            return;
        band_rows = std::min(band_rows * 2, std::max(height, 1));
        gap = std::min(gap * 2, std::max(width, 1));
    }
}

void keep_differences(std::span<const Rect> parts, const uint8_t* shown, const uint8_t* next, size_t stride, std::vector<Rect>& out)
{
    out.clear();
    for (const Rect& part : parts) {
        size_t width = static_cast<size_t>(part.r - part.l);
        bool open = false;
        int32_t same_rows = 0;
        Rect run {};
        for (int32_t row = part.t; row < part.b; ++row) {
            size_t offset = static_cast<size_t>(row) * stride + static_cast<size_t>(part.l) * 4;
            const auto* a = reinterpret_cast<const uint32_t*>(shown + offset);
            const auto* b = reinterpret_cast<const uint32_t*>(next + offset);
            if (std::memcmp(a, b, width * 4) == 0) {
                // A few equal rows inside a run cost less than another request.
                if (open && ++same_rows > SAME_ROWS_KEPT_IN_A_RUN) {
                    out.push_back(run);
                    open = false;
                }
                continue;
            }
            same_rows = 0;
            size_t first = 0;
            while (a[first] == b[first])
                ++first;
            size_t last = width - 1;
            while (a[last] == b[last])
                --last;
            int32_t left = part.l + static_cast<int32_t>(first);
            int32_t right = part.l + static_cast<int32_t>(last) + 1;
            if (open) {
                run.l = std::min(run.l, left);
                run.r = std::max(run.r, right);
                run.b = row + 1;
            } else {
                run = { left, row, right, row + 1 };
                open = true;
            }
        }
        if (open)
            out.push_back(run);
    }
}

}
