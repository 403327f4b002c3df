#pragma once
// Shared by the GPU renderer's tests: making a renderer on the machine's EGL
// (skipping when there is none), drawing a list through GL and through the
// CPU rasteriser, comparing the pictures and writing them as PNGs.

#include "render/draw_list.h"
#include "render/gl/gl_renderer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "render/tests/test_card.h"

namespace tovrin::testing {

// A picture in our pixel format, top row first.
struct Picture {
    int32_t width { 0 };
    int32_t height { 0 };
    std::vector<uint32_t> pixels;

    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// A renderer on the machine's GL with the software GL allowed (the variable
// set as a test run would set it); null with `skip_reason` set when the
// machine has no usable EGL at all. Any other failure is an error in `error`.
struct TestRenderer {
    GlRendererPtr renderer;
    std::string skip_reason;
    std::string error;
};
TestRenderer make_test_renderer();

// The screen (origin_x, origin_y, width x height) drawn through GL / the CPU.
Picture draw_with_gl(GlRenderer& renderer, const DrawList& list, int32_t origin_x, int32_t origin_y, int32_t width,
    int32_t height);
Picture draw_with_cpu(const DrawList& list, int32_t origin_x, int32_t origin_y, int32_t width, int32_t height);

struct Comparison {
    size_t pixels { 0 };
    size_t agreeing { 0 }; // every channel within the tolerance
    int worst_channel_difference { 0 };
    Picture difference; // failing pixels opaque red, agreeing ones a faint copy of the first picture

    double agreeing_share() const { return pixels == 0 ? 1.0 : static_cast<double>(agreeing) / static_cast<double>(pixels); }
};
Comparison compare_pictures(const Picture& first, const Picture& second, int tolerance);

// Writes the picture under TOVRIN_TEST_OUTPUT (or the working folder) and
// returns the path.
std::string write_test_png(const Picture& picture, const std::string& name);

// The rendering core's test card: a 320 x 200 screen whose top-left corner
// lies at (1000, -50) in the desktop.
inline constexpr int32_t CORE_CARD_WIDTH = TEST_CARD_WIDTH;
inline constexpr int32_t CORE_CARD_HEIGHT = TEST_CARD_HEIGHT;
inline constexpr int32_t CORE_CARD_ORIGIN_X = TEST_CARD_ORIGIN_X;
inline constexpr int32_t CORE_CARD_ORIGIN_Y = TEST_CARD_ORIGIN_Y;

// A draw list with every prim kind and the edge cases of the GPU path (the
// smallest atlas cell, polygons of more than 16 points and of either winding,
// a band thinner than a pixel, a capsule of width 0.6), in the space
// (0, 0) .. (400, 300).
DrawList build_test_card();

// The same list moved by (dx, dy) desktop pixels.
DrawList shifted(const DrawList& list, float dx, float dy);

// A blizzard frame over 1280 x 720 desktop pixels, recorded from the snow
// world after twenty simulated seconds of heavy snow over three windows and
// the Dock, turned into a draw list by scene building.
DrawList record_blizzard_scene();

}
