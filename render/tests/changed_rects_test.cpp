/*
 * Feeds changed_parts two lists of drawn rectangles and two pictures, and checks the parts it
 * returns. Rectangles go in as absolute coordinates and parts come back relative to the surface's
 * origin, so expected values are shifted by it. Two tests make the pictures differ in each byte,
 * which leaves merging and clipping to decide the result. The other two put chosen or random
 * differences into the pictures and check that the parts still cover them. Random input comes from
 * a seeded generator, so a failure repeats from run to run.
 */
#include "render/changed_rects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace tovrin {
namespace {

// An xorshift generator whose sequence depends on the seed alone. The seed must not be zero, since
// shifts and exclusive ors of zero stay zero.
struct Random {
    uint64_t state;

    // Returns 0 to limit - 1 as the remainder of the advanced state, so limit must be at least 1.
    // Adding or reordering calls changes all the input drawn afterwards.
    uint32_t below(uint32_t limit)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state % limit);
    }
};

// Checks that every input pixel inside the surface is covered, and that the
// output stays inside it without overlaps.
void expect_covering(const std::vector<Rect>& first, const std::vector<Rect>& second, int32_t origin_x, int32_t origin_y,
    int32_t width, int32_t height, const std::vector<Rect>& out)
{
    std::vector<uint8_t> covered(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (const Rect& rect : out) {
        // Bounds come first because the loops below index covered with these coordinates. A failed
        // ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(rect.l >= 0 && rect.t >= 0 && rect.r <= width && rect.b <= height && rect.l < rect.r && rect.t < rect.b)
            << rect.l << "," << rect.t << "," << rect.r << "," << rect.b;
        for (int32_t y = rect.t; y < rect.b; ++y) {
            for (int32_t x = rect.l; x < rect.r; ++x) {
                uint8_t& cell = covered[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                ASSERT_EQ(cell, 0) << "overlap at " << x << "," << y;
                cell = 1;
            }
        }
    }
    for (const auto* list : { &first, &second }) {
        for (const Rect& rect : *list) {
            // Input rectangles are absolute, so the origin is taken off before clamping. With
            // origin_x -7 a left edge of -50 becomes -43 and the loop starts at 0; a rectangle
            // wholly outside gives an empty loop.
            for (int32_t y = std::max(rect.t - origin_y, 0); y < std::min(rect.b - origin_y, height); ++y) {
                for (int32_t x = std::max(rect.l - origin_x, 0); x < std::min(rect.r - origin_x, width); ++x)
                    ASSERT_EQ(covered[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)], 1)
                        << "uncovered " << x << "," << y;
            }
        }
    }
}

// The parts sent when every pixel the frames drew has changed: the drawn
// rectangles themselves, merged.
void parts_when_everything_changed(const std::vector<Rect>& first, const std::vector<Rect>& second, int32_t origin_x, int32_t origin_y,
    int32_t width, int32_t height, ChangedRectsScratch& scratch, std::vector<Rect>& out)
{
    const size_t stride = static_cast<size_t>(width) * 4;
    // 0 against 0xFF leaves no equal pixel by which a drawn rectangle could be trimmed.
    const std::vector<uint8_t> shown(stride * static_cast<size_t>(height), 0);
    const std::vector<uint8_t> next(stride * static_cast<size_t>(height), 0xFF);
    changed_parts(first, second, origin_x, origin_y, width, height, shown.data(), stride, next.data(), stride, scratch, out);
}

TEST(ChangedRects, PiecesMergeWhenTheirJointBoxWastesLittleAndTheSurfaceCutsThem)
{
    // One scratch and one output vector serve the whole table, so anything left over from one case
    // would show in the next.
    ChangedRectsScratch scratch;
    std::vector<Rect> out;
    struct Case {
        const char* name;
        std::vector<Rect> first;
        std::vector<Rect> second;
        std::vector<Rect> expected;
    };
    // The surface is 400 x 300 at (100, 100), so the flake at { 110, 120, 117, 127 } is expected
    // at { 10, 20, 17, 27 }. Its copy moved by 3 overlaps it, and the joint box grows to { 10, 20,
    // 20, 30 }.
    const Case cases[] = {
        { "nothing", {}, {}, {} },
        { "one flake", { { 110, 120, 117, 127 } }, {}, { { 10, 20, 17, 27 } } },
        { "the same flake in both frames", { { 110, 120, 117, 127 } }, { { 110, 120, 117, 127 } }, { { 10, 20, 17, 27 } } },
        { "a flake that moved a little", { { 110, 120, 117, 127 } }, { { 113, 123, 120, 130 } }, { { 10, 20, 20, 30 } } },
        // 197 x 7 pixels for two flakes of 49: wastes less than a request costs.
        { "two flakes in a row", { { 110, 120, 117, 127 } }, { { 300, 120, 307, 127 } }, { { 10, 20, 207, 27 } } },
        // A box from row 20 to row 60 across 390 columns would waste far more.
        { "two flakes far apart", { { 110, 120, 117, 127 } }, { { 490, 150, 497, 157 } }, { { 10, 20, 17, 27 }, { 390, 50, 397, 57 } } },
        { "flakes in one band, far apart", { { 100, 110, 104, 114 } }, { { 480, 125, 484, 129 } }, { { 0, 10, 4, 14 }, { 380, 25, 384, 29 } } },
        { "beyond the surface", { { 0, 0, 5000, 5000 } }, { { -900, -900, -800, -800 } }, { { 0, 0, 400, 32 }, { 0, 32, 400, 300 } } },
        { "an empty rectangle", { { 150, 150, 150, 190 } }, {}, {} },
    };
    for (const Case& c : cases) {
        parts_when_everything_changed(c.first, c.second, 100, 100, 400, 300, scratch, out);
        // A full-width band and the full-width rest below it join into the next bands.
        if (std::string_view(c.name) == "beyond the surface") {
            // How the surface is cut into bands is left open here. Parts that stay inside it, do
            // not overlap and add up to 120000 pixels must fill it, wherever the cuts fall.
            expect_covering(c.first, c.second, 100, 100, 400, 300, out);
            ASSERT_FALSE(out.empty());
            int64_t area = 0;
            for (const Rect& rect : out)
                area += int64_t { rect.r - rect.l } * (rect.b - rect.t);
            EXPECT_EQ(area, 400 * 300) << c.name;
            continue;
        }
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(ChangedRects, ScatteredSnowIsCoveredByAFewRectanglesThatDoNotOverlap)
{
    ChangedRectsScratch scratch;
    std::vector<Rect> out;
    for (uint32_t flakes : { 3u, 40u, 400u, 4000u }) {
        Random random { 0x5EED + flakes };
        std::vector<Rect> first;
        std::vector<Rect> second;
        for (uint32_t i = 0; i < flakes; ++i) {
            // x runs from -50 to 649 and y from -50 to 449, while the surface covers -7 to 592 and
            // 3 to 402, so flakes can be cut by an edge or lie outside.
            int32_t x = static_cast<int32_t>(random.below(700)) - 50;
            int32_t y = static_cast<int32_t>(random.below(500)) - 50;
            int32_t size = 2 + static_cast<int32_t>(random.below(12));
            (i % 2 ? first : second).push_back(Rect { x, y, x + size, y + size + static_cast<int32_t>(random.below(20)) });
        }
        parts_when_everything_changed(first, second, -7, 3, 600, 400, scratch, out);
        SCOPED_TRACE(flakes);
        expect_covering(first, second, -7, 3, 600, 400, out);
        EXPECT_LE(out.size(), MAX_CHANGED_RECTS);
        if (flakes == 3) {
            EXPECT_GE(out.size(), 2u) << "three scattered flakes are not one box";
        }
    }
}

TEST(ChangedRects, OnlyWhatDiffersFromThePictureShownIsSent)
{
    constexpr int32_t width = 600;
    constexpr int32_t height = 400;
    constexpr int32_t origin = 100;
    // A row takes 604 x 4 = 2416 bytes, of which 2400 are picture, so code that confused width
    // with stride would read the wrong pixels from the second row on.
    constexpr size_t stride = (width + 4) * 4; // padded rows
    std::vector<uint8_t> shown(stride * height, 0);
    std::vector<uint8_t> next(stride * height, 0);
    auto pixel = [&](std::vector<uint8_t>& picture, int32_t x, int32_t y) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(picture.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4);
    };
    // Snow lying still along the bottom (the same pixels in both pictures,
    // drawn by both frames), a flake that moved in its box, and a flake
    // that fell out of the picture into the lying snow's last pixel.
    for (int32_t x = 0; x < width; ++x) {
        for (int32_t y = 380; y < 400; ++y)
            pixel(shown, x, y) = pixel(next, x, y) = 0xFFF0F0F0u;
    }
    // The moving flake leaves (10, 5) and appears at (12, 6), so both the vacated and the new
    // pixel differ and the part must hold both: columns 10 to 12, rows 5 and 6.
    pixel(shown, 10, 5) = 0x80808080u;
    pixel(next, 12, 6) = 0x80808080u;
    pixel(shown, 300, 200) = 0xFFFFFFFFu;
    pixel(next, 599, 399) = 0x01010101u;
    auto absolute = [](Rect rect) { return Rect { rect.l + origin, rect.t + origin, rect.r + origin, rect.b + origin }; };
    // The first list belongs to the picture shown and the second to the next one. The flake at
    // (300, 200) is in the first list alone, yet its pixel must be sent so that it disappears.
    std::vector<Rect> first { absolute({ 8, 3, 16, 10 }), absolute({ 296, 196, 304, 204 }), absolute({ 0, 380, 600, 400 }) };
    std::vector<Rect> second { absolute({ 8, 3, 16, 10 }), absolute({ 0, 380, 600, 400 }) };
    ChangedRectsScratch scratch;
    std::vector<Rect> parts;
    changed_parts(first, second, origin, origin, width, height, shown.data(), stride, next.data(), stride, scratch, parts);
    // Each part is tighter than what was drawn: the 8 x 7 box shrinks to 3 x 2, and the 600 x 20
    // strip of lying snow to its single changed pixel.
    EXPECT_EQ(parts, (std::vector<Rect> { { 10, 5, 13, 7 }, { 300, 200, 301, 201 }, { 599, 399, 600, 400 } }));

    // The same picture on both sides: nothing to send.
    changed_parts(first, second, origin, origin, width, height, next.data(), stride, next.data(), stride, scratch, parts);
    // parts still held three rectangles from the call before, so this also checks that the output
    // is emptied first.
    EXPECT_TRUE(parts.empty());

    // The picture shown with rows of their own length: each side is read by its own stride.
    constexpr size_t tight_stride = static_cast<size_t>(width) * 4;
    // The copy drops the 16 bytes of padding from each row. The pixels are unchanged, so the same
    // three parts must come out with strides of 2400 and 2416.
    std::vector<uint8_t> tight_shown(tight_stride * height, 0);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(tight_shown.data() + static_cast<size_t>(y) * tight_stride, shown.data() + static_cast<size_t>(y) * stride, tight_stride);
    changed_parts(first, second, origin, origin, width, height, tight_shown.data(), tight_stride, next.data(), stride, scratch, parts);
    EXPECT_EQ(parts, (std::vector<Rect> { { 10, 5, 13, 7 }, { 300, 200, 301, 201 }, { 599, 399, 600, 400 } }));
}

// Every pixel that differs between two random pictures lies in a part that
// is sent, however the drawn rectangles overlap.
TEST(ChangedRects, EveryDifferingPixelIsSent)
{
    constexpr int32_t width = 200;
    constexpr int32_t height = 150;
    constexpr size_t stride = width * 4;
    // Declared outside the loop, so the sequence runs on and the rounds get different pictures.
    Random random { 0xD1FF };
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> shown(stride * height, 0);
        std::vector<uint8_t> next(stride * height, 0);
        std::vector<Rect> first;
        std::vector<Rect> second;
        for (auto [picture, rects] : { std::pair { &shown, &first }, std::pair { &next, &second } }) {
            for (int i = 0; i < 60; ++i) {
                // x is at most 189 and a rectangle at most 9 wide, so it ends by 198 of 200; rows
                // end by 148 of 150. The pixel writes below rely on this, as they do not clip.
                int32_t x = static_cast<int32_t>(random.below(width - 10));
                int32_t y = static_cast<int32_t>(random.below(height - 10));
                Rect rect { x, y, x + 1 + static_cast<int32_t>(random.below(9)), y + 1 + static_cast<int32_t>(random.below(9)) };
                rects->push_back(rect);
                for (int32_t py = rect.t; py < rect.b; ++py) {
                    for (int32_t px = rect.l; px < rect.r; ++px) {
                        // About a third of the pixels keep their old value, so drawn rectangles
                        // also contain pixels that may be equal in both pictures. The full alpha
                        // byte makes a written pixel differ from an untouched one, which is 0.
                        if (random.below(3) != 0)
                            *reinterpret_cast<uint32_t*>(picture->data() + static_cast<size_t>(py) * stride + static_cast<size_t>(px) * 4) = 0xFF000000u | random.below(1u << 24);
                    }
                }
            }
        }
        ChangedRectsScratch scratch;
        std::vector<Rect> parts;
        changed_parts(first, second, 0, 0, width, height, shown.data(), stride, next.data(), stride, scratch, parts);
        std::vector<uint8_t> sent(static_cast<size_t>(width) * height, 0);
        for (const Rect& part : parts) {
            for (int32_t y = part.t; y < part.b; ++y) {
                for (int32_t x = part.l; x < part.r; ++x) {
                    ASSERT_EQ(sent[static_cast<size_t>(y) * width + static_cast<size_t>(x)], 0) << "parts overlap at " << x << "," << y;
                    sent[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = 1;
                }
            }
        }
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
                // The check runs one way: a differing pixel must be sent, but a part may also
                // carry equal pixels, since it is a whole rectangle.
                if (std::memcmp(shown.data() + at, next.data() + at, 4) != 0) {
                    ASSERT_EQ(sent[static_cast<size_t>(y) * width + static_cast<size_t>(x)], 1) << "round " << round << " pixel " << x << "," << y;
                }
            }
        }
    }
}

}
}
