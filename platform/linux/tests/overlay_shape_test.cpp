// Opaque pixels and the shape they make, for overlays shown without a
// compositing manager.

#include "platform/linux/overlay_shape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace tovrin {
namespace {

// The sides differ, so mixing up x and y, or width and height, lands on another pixel and shows up
// in the expectations.
constexpr int32_t WIDTH = 24;
constexpr int32_t HEIGHT = 16;
// Pixels the writer must leave alone (outside the area, or left out of the shape).
constexpr uint32_t UNTOUCHED = 0x12345678u;

// A source and a target picture of the same size, with rows packed end to end. The source starts
// clear and the target starts as UNTOUCHED, so a pixel that was never written can be told from one
// that was.
struct Pictures {
    std::vector<uint32_t> source = std::vector<uint32_t>(WIDTH * HEIGHT, 0);
    std::vector<uint32_t> target = std::vector<uint32_t>(WIDTH * HEIGHT, UNTOUCHED);

    // Neither accessor checks its range: x equal to WIDTH would silently land on the first pixel
    // of the next row. (3, 2) is index 2 * 24 + 3 = 51.
    uint32_t& at(int32_t x, int32_t y) { return source[static_cast<size_t>(y * WIDTH + x)]; }
    uint32_t written(int32_t x, int32_t y) const { return target[static_cast<size_t>(y * WIDTH + x)]; }
    // Right and bottom are exclusive, so { 2, 3, 7, 9 } fills columns 2 to 6 and rows 3 to 8.
    void fill(const Rect& rect, uint32_t pixel)
    {
        for (int32_t y = rect.t; y < rect.b; ++y)
            for (int32_t x = rect.l; x < rect.r; ++x)
                at(x, y) = pixel;
    }
    // Starts from an empty list, so the result holds this call's shape alone. The target is not
    // reset between calls, which is why each case builds its own Pictures.
    std::vector<Rect> write(const Rect& area)
    {
        std::vector<Rect> kept;
        // Strides are in bytes, four to a pixel, while the area is in pixels.
        write_opaque_pixels(reinterpret_cast<const uint8_t*>(source.data()), WIDTH * 4, reinterpret_cast<uint8_t*>(target.data()),
            WIDTH * 4, area, kept);
        return kept;
    }
};

const Rect WHOLE { 0, 0, WIDTH, HEIGHT };

TEST(OpaquePixels, KeptPixelsTurnOpaqueWithTheirColourAndTheRestAreLeftAlone)
{
    struct Case {
        const char* what;
        uint32_t premultiplied;
        uint32_t written;
    };
    // Kept colours are divided by their alpha and rounded to nearest: in 0x80402010 the alpha is
    // 128, so 64 * 255 / 128 = 127.5 gives 0x80 and 32 * 255 / 128 = 63.75 gives 0x40. For
    // 0x80FF0000 the same sum gives 508, hence the limit of 255.
    const Case cases[] = {
        { "opaque white stays", 0xFFFFFFFFu, 0xFFFFFFFFu },
        { "opaque colour stays", 0xFF1D3B5Au, 0xFF1D3B5Au },
        { "half-covered white edge turns white, not grey", 0x80808080u, 0xFFFFFFFFu },
        { "half-covered colour keeps its hue", 0x80402010u, 0xFF804020u },
        { "just below the line is left out", 0x7F7F7F7Fu, UNTOUCHED },
        { "faint glow is left out", 0x10101010u, UNTOUCHED },
        { "clear is left out", 0u, UNTOUCHED },
        { "a channel above its alpha is held at 255", 0x80FF0000u, 0xFFFF0000u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pictures pictures;
        pictures.at(3, 2) = c.premultiplied;
        std::vector<Rect> kept = pictures.write(WHOLE);
        EXPECT_EQ(pictures.written(3, 2), c.written);
        if (c.written != UNTOUCHED)
            EXPECT_EQ(kept, (std::vector<Rect> { { 3, 2, 4, 3 } }));
        else
            EXPECT_TRUE(kept.empty());
    }
}

TEST(OpaquePixels, RowsKeepingTheSameColumnsBecomeOneBand)
{
    struct Case {
        const char* what;
        std::vector<Rect> drawn;
        std::vector<Rect> kept;
    };
    // The expected order matters, as the lists are compared whole: bands from top to bottom, and
    // left to right within a band. In the overlapping case rows 2 to 3 hold the first square, rows
    // 4 to 5 both and rows 6 to 8 the second, so both squares are split at rows 4 and 6.
    const std::vector<Case> cases {
        { "one square is one rectangle", { { 2, 3, 7, 9 } }, { { 2, 3, 7, 9 } } },
        { "two squares side by side share their band", { { 2, 3, 5, 6 }, { 10, 3, 12, 6 } }, { { 2, 3, 5, 6 }, { 10, 3, 12, 6 } } },
        { "an L is two bands", { { 2, 3, 4, 8 }, { 2, 8, 9, 10 } }, { { 2, 3, 4, 8 }, { 2, 8, 9, 10 } } },
        { "squares that overlap in rows make three bands", { { 2, 2, 5, 6 }, { 8, 4, 10, 9 } },
            { { 2, 2, 5, 4 }, { 2, 4, 5, 6 }, { 8, 4, 10, 6 }, { 8, 6, 10, 9 } } },
        { "an empty row ends a band", { { 1, 1, 3, 3 }, { 1, 4, 3, 6 } }, { { 1, 1, 3, 3 }, { 1, 4, 3, 6 } } },
        { "touching the surface's edges", { { 0, 0, WIDTH, 1 }, { WIDTH - 1, 1, WIDTH, HEIGHT } },
            { { 0, 0, WIDTH, 1 }, { WIDTH - 1, 1, WIDTH, HEIGHT } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pictures pictures;
        for (const Rect& rect : c.drawn)
            pictures.fill(rect, 0xFFFFFFFFu);
        EXPECT_EQ(pictures.write(WHOLE), c.kept);
    }
}

TEST(OpaquePixels, OnlyTheAreaIsWrittenAndItsShapeAppended)
{
    Pictures pictures;
    pictures.fill({ 0, 0, WIDTH, HEIGHT }, 0xFFFFFFFFu);
    // Called directly rather than through write(), which would begin with an empty list and could
    // not show that earlier entries survive.
    std::vector<Rect> kept { { 0, 0, 1, 1 } };
    write_opaque_pixels(reinterpret_cast<const uint8_t*>(pictures.source.data()), WIDTH * 4,
        reinterpret_cast<uint8_t*>(pictures.target.data()), WIDTH * 4, { 5, 4, 9, 7 }, kept);
    // What was in the list stays; the area's shape comes after it.
    EXPECT_EQ(kept, (std::vector<Rect> { { 0, 0, 1, 1 }, { 5, 4, 9, 7 } }));
    for (int32_t y = 0; y < HEIGHT; ++y) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            bool inside = x >= 5 && x < 9 && y >= 4 && y < 7;
            EXPECT_EQ(pictures.written(x, y), inside ? 0xFFFFFFFFu : UNTOUCHED) << x << "," << y;
        }
    }
}

TEST(OpaquePixels, TheShapeIsExactlyThePixelsAboveTheLineInBandOrder)
{
    // The fixed seed repeats the same pictures on every run, so a failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        Pictures pictures;
        // Specks of every alpha from clear to opaque, dense in some rounds
        // and sparse (long clear stretches) in others.
        uint32_t one_in = 2 + static_cast<uint32_t>(round) % 24;
        for (uint32_t& pixel : pictures.source) {
            uint32_t alpha = random() % one_in == 0 ? random() % 256 : 0;
            // The factor runs from 200 to 255, so grey never exceeds alpha and the pixel is valid
            // premultiplied colour: alpha 128 with factor 200 gives 100.
            uint32_t grey = alpha * (200 + random() % 56) / 255;
            pixel = alpha << 24 | grey << 16 | grey << 8 | grey;
        }
        // Left is 0 to 7, top 0 to 5, right 17 to 24 and bottom 11 to 16, so the area is never
        // empty: at least 10 by 6 pixels.
        Rect area { static_cast<int32_t>(random() % 8), static_cast<int32_t>(random() % 6), WIDTH - static_cast<int32_t>(random() % 8),
            HEIGHT - static_cast<int32_t>(random() % 6) };
        std::vector<Rect> kept = pictures.write(area);

        // Counts instead of flags, so that overlapping rectangles show up as 2.
        std::vector<int> covered(WIDTH * HEIGHT, 0);
        for (size_t i = 0; i < kept.size(); ++i) {
            const Rect& rect = kept[i];
            // These checks are fatal and come before the counting below, which would index outside
            // the vector if a rectangle left the picture.
            ASSERT_FALSE(rect.is_empty());
            ASSERT_GE(rect.l, area.l);
            ASSERT_LE(rect.r, area.r);
            ASSERT_GE(rect.t, area.t);
            ASSERT_LE(rect.b, area.b);
            if (i > 0) {
                const Rect& before = kept[i - 1];
                // Same band: same rows, left to right with a gap; else a later band.
                if (before.t == rect.t)
                    ASSERT_TRUE(before.b == rect.b && before.r < rect.l);
                else
                    ASSERT_GE(rect.t, before.b);
            }
            for (int32_t y = rect.t; y < rect.b; ++y)
                for (int32_t x = rect.l; x < rect.r; ++x)
                    covered[static_cast<size_t>(y * WIDTH + x)] += 1;
        }
        // Walks the whole picture, not just the area, to catch stray writes outside it as well as
        // kept pixels that no rectangle covers.
        for (int32_t y = 0; y < HEIGHT; ++y) {
            for (int32_t x = 0; x < WIDTH; ++x) {
                bool inside = area.contains(x, y);
                bool above = (pictures.at(x, y) >> 24) >= SHAPE_MIN_ALPHA;
                ASSERT_EQ(covered[static_cast<size_t>(y * WIDTH + x)], inside && above ? 1 : 0) << x << "," << y;
                uint32_t written = pictures.written(x, y);
                // Only the alpha is checked here; exact colours are pinned by the first test.
                // UNTOUCHED has 0x12 as its top byte, so a skipped pixel cannot pass for an opaque
                // one.
                if (inside && above)
                    ASSERT_EQ(written >> 24, 255u);
                else
                    ASSERT_EQ(written, UNTOUCHED);
            }
        }
    }
}

}
}
