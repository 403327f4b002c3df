// Two simulated minutes of heavy snow over a scripted desktop of two windows,
// drawn and written as PNGs under the build folder: the snow alone, and the
// snow over a plain picture of the desktop.

#include "render/cpu_raster.h"
#include "render/flake_layers.h"
#include "render/png_encoder.h"
#include "render/scene.h"
#include "render/tests/png_decode.h"
#include "sim/step.h"

#include <gtest/gtest.h>

#include <array>

namespace tovrin {
namespace {

constexpr int32_t SCREEN_WIDTH = 1920;
constexpr int32_t SCREEN_HEIGHT = 1080;
constexpr int32_t GROUND_Y = 1060;
constexpr Rect BACK_WINDOW { 1000, 260, 1640, 720 };
constexpr Rect FRONT_WINDOW { 280, 420, 1120, 860 };
constexpr int64_t BACK_ID = 201;
constexpr int64_t FRONT_ID = 202;
constexpr float HEAVY_INTENSITY = 2.2f;

FrameInput two_window_desktop()
{
    FrameInput input;
    input.windows = { WindowEntry { FRONT_ID, FRONT_WINDOW, true }, WindowEntry { BACK_ID, BACK_WINDOW, true } };
    GroundArea area;
    area.rect = { 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT };
    area.usable_r = SCREEN_WIDTH;
    area.ground_y = GROUND_Y;
    input.ground_areas = { area };
    input.dt = 1.0f / 30.0f;
    input.intensity = HEAVY_INTENSITY;
    return input;
}

// The desktop under the overlay: a dark gradient and the two windows, back to front.
std::vector<uint32_t> desktop_picture()
{
    DrawList list = new_draw_list();
    for (int k = 0; k < 32; ++k) {
        float top = static_cast<float>(SCREEN_HEIGHT) * static_cast<float>(k) / 32.0f;
        list.push(make_box(0, top, SCREEN_WIDTH, top + SCREEN_HEIGHT / 32.0f + 1.0f,
            Color { 1.0f, static_cast<uint8_t>(30 + 20 * k / 32), static_cast<uint8_t>(40 + 30 * k / 32), static_cast<uint8_t>(70 + 40 * k / 32) }));
    }
    for (const Rect& window : { BACK_WINDOW, FRONT_WINDOW }) {
        auto f = [](int32_t v) { return static_cast<float>(v); };
        list.push(make_box(f(window.l - 1), f(window.t - 1), f(window.r + 1), f(window.b + 1), Color { 1.0f, 70, 70, 75 }));
        list.push(make_box(f(window.l), f(window.t), f(window.r), f(window.b), Color { 1.0f, 246, 246, 248 }));
        list.push(make_box(f(window.l), f(window.t), f(window.r), f(window.t + 28), Color { 1.0f, 214, 214, 218 }));
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), SCREEN_WIDTH, SCREEN_HEIGHT, 0, 0);
    return pixels;
}

uint32_t over(uint32_t snow, uint32_t desktop)
{
    uint32_t keep = 255 - (snow >> 24);
    uint32_t result = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t channel = ((snow >> shift) & 0xFF) + ((desktop >> shift) & 0xFF) * keep / 255;
        result |= std::min(channel, 255u) << shift;
    }
    return result;
}

// Fraction of a row span whose snow pixels are nearly opaque.
double opaque_share(const std::vector<uint32_t>& snow, int32_t y, int32_t x0, int32_t x1)
{
    int opaque = 0;
    for (int32_t x = x0; x < x1; ++x)
        if ((snow[static_cast<size_t>(y) * SCREEN_WIDTH + static_cast<size_t>(x)] >> 24) >= 200)
            ++opaque;
    return static_cast<double>(opaque) / (x1 - x0);
}

TEST(SceneSnapshot, TwoMinutesOfSnowOnTwoWindows)
{
    SnowWorld world = make_world(1.0f, 0x5EED5EED5EEDull);
    FrameInput input = two_window_desktop();
    for (int frame = 0; frame < 120 * 30; ++frame)
        step_world(world, input);

    Scene scene;
    build_draw_list(world, scene);
    std::vector<uint32_t> snow(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, scene.draw_list, snow.data(), snow.size(), SCREEN_WIDTH, SCREEN_HEIGHT, 0, 0);

    std::string dir = testing::test_output_dir();
    ASSERT_TRUE(write_png_file(dir + "/scene_two_minutes-overlay.png", snow, SCREEN_WIDTH, SCREEN_HEIGHT).ok());
    std::vector<uint32_t> composite = desktop_picture();
    for (size_t i = 0; i < composite.size(); ++i)
        composite[i] = over(snow[i], composite[i]);
    ASSERT_TRUE(write_png_file(dir + "/scene_two_minutes.png", composite, SCREEN_WIDTH, SCREEN_HEIGHT).ok());
    auto decoded = testing::decode_png(testing::read_file_bytes(dir + "/scene_two_minutes.png"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, static_cast<uint32_t>(SCREEN_WIDTH));

    // Snow lies on both window tops (the back one only where the front one
    // does not cover it) and along the ground: the row just above each line is
    // mostly opaque snow.
    EXPECT_GT(opaque_share(snow, FRONT_WINDOW.t - 1, FRONT_WINDOW.l + 20, FRONT_WINDOW.r - 20), 0.9);
    EXPECT_GT(opaque_share(snow, BACK_WINDOW.t - 1, FRONT_WINDOW.r + 20, BACK_WINDOW.r - 20), 0.9);
    EXPECT_GT(opaque_share(snow, GROUND_Y - 1, 20, FRONT_WINDOW.l - 20), 0.9);
    // No snow is drawn on the back window's face below the front window's top.
    EXPECT_LT(opaque_share(snow, BACK_WINDOW.t + 100, FRONT_WINDOW.r + 20, BACK_WINDOW.r - 20), 0.2);

    // Flakes fall in all three depth layers.
    std::array<int, 3> flakes {};
    for (const Particle& p : world.particles)
        if (p.state == ParticleState::Flake)
            ++flakes[static_cast<size_t>(flake_layer_of(p))];
    // Near flakes are few (about 3 % of the spawns) and fall fast.
    EXPECT_GT(flakes[0], 100);
    EXPECT_GT(flakes[1], 100);
    EXPECT_GT(flakes[2], 5);
    // And they are drawn: glow sprites over the open sky above the windows.
    int glows = 0;
    for (const Prim& prim : scene.draw_list.prims)
        if (prim.kind == PrimKind::Sprite && prim.sprite.y < 250.0f)
            ++glows;
    EXPECT_GT(glows, 200);
}

// A window moved to the screen's top edge (no panel above it) in front of a
// window that carries a pile: on the pixels drawn, neither the flakes behind
// it nor the back window's pile show inside its frame. Near flakes fall in
// front of every window and are left out of the picture.
TEST(SceneSnapshot, AWindowAtTheScreensTopHidesTheSnowBehindIt)
{
    constexpr Rect BACK { 900, 380, 1400, 700 };
    constexpr Rect AWAY { 100, 300, 500, 600 };
    constexpr Rect AT_TOP { 700, 0, 1300, 560 };
    SnowWorld world = make_world(1.0f, 0x70905EEDull);
    FrameInput input = two_window_desktop();
    input.intensity = 3.2f;
    input.windows = { WindowEntry { FRONT_ID, AWAY, true }, WindowEntry { BACK_ID, BACK, true } };
    for (int frame = 0; frame < 60 * 30; ++frame)
        step_world(world, input);
    ASSERT_TRUE(world.window_piles.contains(window_key(BACK_ID)));
    // Maximised to the top over the back window's pile, and left there a while.
    input.windows = { WindowEntry { FRONT_ID, AT_TOP, false }, WindowEntry { BACK_ID, BACK, true } };
    for (int frame = 0; frame < 20 * 30; ++frame)
        step_world(world, input);

    std::erase_if(world.particles, [](const Particle& p) { return flake_layer_of(p) == FlakeLayer::Near; });
    Scene scene;
    build_draw_list(world, scene);
    std::vector<uint32_t> snow(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT, 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, scene.draw_list, snow.data(), snow.size(), SCREEN_WIDTH, SCREEN_HEIGHT, 0, 0);
    ASSERT_TRUE(write_png_file(testing::test_output_dir() + "/scene_window_at_top-overlay.png", snow, SCREEN_WIDTH, SCREEN_HEIGHT).ok());

    // A flake just outside the frame may reach a few pixels into it.
    constexpr int32_t MARGIN = 12;
    int64_t drawn = 0;
    for (int32_t y = AT_TOP.t + MARGIN; y < AT_TOP.b - MARGIN; ++y)
        for (int32_t x = AT_TOP.l + MARGIN; x < AT_TOP.r - MARGIN; ++x)
            if ((snow[static_cast<size_t>(y) * SCREEN_WIDTH + static_cast<size_t>(x)] >> 24) != 0)
                ++drawn;
    EXPECT_EQ(drawn, 0);
    // The back window's pile still lies where the front window leaves its top free.
    EXPECT_GT(opaque_share(snow, BACK.t - 1, AT_TOP.r + 20, BACK.r - 20), 0.9);
    // And snow falls beside the front window.
    int64_t beside = 0;
    for (int32_t y = 100; y < 300; ++y)
        for (int32_t x = 100; x < 600; ++x)
            if ((snow[static_cast<size_t>(y) * SCREEN_WIDTH + static_cast<size_t>(x)] >> 24) != 0)
                ++beside;
    EXPECT_GT(beside, 1000);
}

}
}
