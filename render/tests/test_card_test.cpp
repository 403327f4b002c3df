// The test card: every kind of prim, every sprite shape and every ramp on one
// picture, drawn by the CPU rasteriser, written as a PNG under the build
// folder and compared with the reference picture kept beside this test.
// Set TOVRIN_UPDATE_REFERENCES=1 to rewrite the reference after a deliberate change.

#include "render/cpu_raster.h"
#include "render/pictures.h"
#include "render/png_encoder.h"
#include "render/tests/png_decode.h"
#include "render/tests/test_card.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tovrin {
namespace {

using testing::CARD_GOLD;
using testing::CARD_GREEN;
using testing::CARD_NAVY;
using testing::CARD_RED;
constexpr int32_t CARD_WIDTH = testing::TEST_CARD_WIDTH;
constexpr int32_t CARD_HEIGHT = testing::TEST_CARD_HEIGHT;
constexpr int32_t CARD_ORIGIN_X = testing::TEST_CARD_ORIGIN_X;
constexpr int32_t CARD_ORIGIN_Y = testing::TEST_CARD_ORIGIN_Y;

DrawList test_card() { return testing::rendering_core_test_card(); }

std::vector<uint32_t> draw_card()
{
    DrawList list = test_card();
    std::vector<uint32_t> pixels(static_cast<size_t>(CARD_WIDTH) * CARD_HEIGHT, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), CARD_WIDTH, CARD_HEIGHT, CARD_ORIGIN_X, CARD_ORIGIN_Y);
    return pixels;
}

uint32_t at(const std::vector<uint32_t>& pixels, int32_t x, int32_t y)
{
    return pixels[static_cast<size_t>(y) * CARD_WIDTH + static_cast<size_t>(x)];
}

TEST(TestCard, UsesEveryKindOfPrim)
{
    DrawList list = test_card();
    std::array<bool, 8> seen {};
    for (const Prim& prim : list.prims)
        seen[static_cast<size_t>(prim.kind)] = true;
    for (size_t kind = 0; kind < seen.size(); ++kind)
        EXPECT_TRUE(seen[kind]) << "kind " << kind;
}

TEST(TestCard, PixelsThatFollowFromTheRules)
{
    auto pixels = draw_card();
    CpuRaster ramps = new_cpu_raster();
    uint32_t navy = pack_color(CARD_NAVY);
    EXPECT_EQ(at(pixels, 318, 60), navy) << "opaque background";
    // Half-white box over navy, inside and on its quarter-covered left edge.
    uint32_t half_white = 0x80808080u;
    auto over = [](uint32_t source, uint32_t dest) {
        uint32_t inverse = 256 - (source >> 24);
        return source + ((((dest >> 8) & 0x00FF00FF) * inverse) & 0xFF00FF00) + ((((dest & 0x00FF00FF) * inverse) >> 8) & 0x00FF00FF);
    };
    EXPECT_EQ(at(pixels, 280, 20), over(half_white, navy));
    // The Body band: entry 0 at its top row, entry 63 at its bottom row, opaque.
    EXPECT_EQ(at(pixels, 20, 76), ramps.ramps[0][0]);
    EXPECT_EQ(at(pixels, 20, 139), ramps.ramps[0][63]);
    // The middle of the hexagon is cut out down to transparent pixels, beside it red.
    EXPECT_EQ(at(pixels, 168, 115), 0u);
    EXPECT_EQ(at(pixels, 150, 115), pack_color(CARD_RED));
    // The Disc sprite's centre is white.
    EXPECT_EQ(at(pixels, 24, 24), 0xFFFFFFFFu);
}

std::string reference_path()
{
    return std::string(TOVRIN_RENDER_TEST_DATA) + "/test_card.png";
}

TEST(TestCard, MatchesTheReferencePicture)
{
    auto pixels = draw_card();
    std::string written = testing::test_output_dir() + "/test_card.png";
    auto result = write_png_file(written, pixels, CARD_WIDTH, CARD_HEIGHT);
    ASSERT_TRUE(result.ok()) << result.error;

    const char* update = std::getenv("TOVRIN_UPDATE_REFERENCES");
    if (update && std::string(update) == "1") {
        ASSERT_TRUE(write_png_file(reference_path(), pixels, CARD_WIDTH, CARD_HEIGHT).ok());
        GTEST_SKIP() << "reference rewritten";
    }
    auto reference = testing::decode_png(testing::read_file_bytes(reference_path()));
    ASSERT_TRUE(reference.has_value()) << "no reference at " << reference_path();
    auto drawn = testing::decode_png(testing::read_file_bytes(written));
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(reference->width, static_cast<uint32_t>(CARD_WIDTH));
    ASSERT_EQ(reference->height, static_cast<uint32_t>(CARD_HEIGHT));
    size_t differing = 0;
    for (size_t i = 0; i < drawn->rgba.size(); i += 4) {
        if (!std::equal(drawn->rgba.begin() + static_cast<std::ptrdiff_t>(i), drawn->rgba.begin() + static_cast<std::ptrdiff_t>(i + 4),
                reference->rgba.begin() + static_cast<std::ptrdiff_t>(i)))
            ++differing;
    }
    EXPECT_EQ(differing, 0u) << "pixels differ from " << reference_path() << "; see " << written;
}

}
}
