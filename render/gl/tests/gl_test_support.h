#pragma once
// Shared by the GPU renderer's tests: making a renderer on the machine's EGL
// (skipping when there is none), drawing a list through GL and through the
// CPU rasteriser, comparing the pictures and writing them as PNGs.

#include "render/draw_list.h"
#include "render/gl/gl_renderer.h"

#include <cstdint>
#include <string>
#include <vector>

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

// A draw list with every prim kind, in the space (0, 0) .. (400, 300).
DrawList build_test_card();

// A dense blizzard frame over 1280 x 720 desktop pixels: thousands of flakes
// of every shape in three depth layers, piles on two window tops and on the
// ground, a window cut out of the snow, from a fixed seed.
DrawList build_blizzard_scene();

}
