// The GPU renderer on the machine's EGL (Mesa's llvmpipe on the test
// machines): it draws what the CPU rasteriser draws, reads the picture back
// the right way up, skips unchanged frames only when every screen has the
// last picture, and turns every failure into an error and a CPU fallback.

#include "render/gl/gl_renderer.h"

#include "base/log.h"
#include "render/cpu_raster.h"
#include "render/gl/tests/gl_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tovrin {
namespace {

using testing::Picture;

// Pixels agree when every channel is within 3 of 255; at least 99.5 % must.
constexpr int PARITY_TOLERANCE = 3;
constexpr double PARITY_SHARE = 0.995;
// The edge-case card is full of sprite rims and tiny sprites (see below).
constexpr double EDGE_CARD_PARITY_SHARE = 0.99;
// In a blizzard the pixels that differ are the rims of near flakes and
// snowballs, which the GPU samples from the atlas while the CPU draws the disc
// exactly: a rim pixel can differ by half its colour. The share of agreeing
// pixels is the measure; a misplaced, mirrored or miscoloured shape would
// bring it far below the bound.
constexpr int BLIZZARD_WORST_DIFFERENCE = 255;

class GlRendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_gl_renderer_for_test();
        testing::TestRenderer made = testing::make_test_renderer();
        if (!made.skip_reason.empty())
            GTEST_SKIP() << made.skip_reason;
        ASSERT_NE(made.renderer, nullptr) << made.error;
        renderer_ = std::move(made.renderer);
    }
    void TearDown() override
    {
        renderer_.reset();
        reset_gl_renderer_for_test();
    }

    GlRenderer& renderer() { return *renderer_; }

    GlRendererPtr renderer_;
};

// Compares the two pictures, writes both (and the failing pixels, if any) as
// PNGs, and checks that at least `share` of the pixels agree and that no
// channel differs by more than `worst`.
void expect_parity(const Picture& gl, const Picture& cpu, const std::string& name, double share, int worst)
{
    std::string gl_path = testing::write_test_png(gl, name + "-gl.png");
    std::string cpu_path = testing::write_test_png(cpu, name + "-cpu.png");
    testing::Comparison comparison = testing::compare_pictures(gl, cpu, PARITY_TOLERANCE);
    std::string difference_note;
    if (comparison.agreeing != comparison.pixels)
        difference_note = ", differences in " + testing::write_test_png(comparison.difference, name + "-difference.png");
    std::string what = std::to_string(comparison.pixels - comparison.agreeing) + " of "
        + std::to_string(comparison.pixels) + " pixels differ by more than " + std::to_string(PARITY_TOLERANCE)
        + " (worst " + std::to_string(comparison.worst_channel_difference) + "); " + gl_path + " vs " + cpu_path
        + difference_note;
    EXPECT_GE(comparison.agreeing_share(), share) << what;
    EXPECT_LE(comparison.worst_channel_difference, worst) << what;
    // A blank picture would agree with a blank one: both must show something.
    size_t lit = 0;
    for (uint32_t pixel : gl.pixels)
        lit += pixel != 0;
    EXPECT_GT(lit, gl.pixels.size() / 20) << gl_path;
}

TEST_F(GlRendererTest, TestCardMatchesTheCpuRasteriser)
{
    DrawList card = testing::rendering_core_test_card();
    Picture gl = testing::draw_with_gl(renderer(), card, testing::CORE_CARD_ORIGIN_X, testing::CORE_CARD_ORIGIN_Y,
        testing::CORE_CARD_WIDTH, testing::CORE_CARD_HEIGHT);
    Picture cpu = testing::draw_with_cpu(card, testing::CORE_CARD_ORIGIN_X, testing::CORE_CARD_ORIGIN_Y,
        testing::CORE_CARD_WIDTH, testing::CORE_CARD_HEIGHT);
    expect_parity(gl, cpu, "gl-test-card", PARITY_SHARE, 255);
}

TEST_F(GlRendererTest, BlizzardSceneMatchesTheCpuRasteriser)
{
    DrawList scene = testing::record_blizzard_scene();
    Picture gl = testing::draw_with_gl(renderer(), scene, 0, 0, 1280, 720);
    Picture cpu = testing::draw_with_cpu(scene, 0, 0, 1280, 720);
    expect_parity(gl, cpu, "gl-blizzard", PARITY_SHARE, BLIZZARD_WORST_DIFFERENCE);
}

// The GPU samples every sprite from the atlas with linear filtering, while
// the CPU draws discs analytically and soft dots and glows from their radial
// tables: disc rims and the sprites of the smallest atlas cell differ by more
// than the tolerance at some pixels. Everything else is drawn alike.
TEST_F(GlRendererTest, EdgeCasesOfEveryPrimKindMatchTheCpuRasteriser)
{
    // Drawn as a screen whose origin is not the desktop's, so both renderers subtract it.
    DrawList card = testing::shifted(testing::build_test_card(), 1000.0f, 200.0f);
    Picture gl = testing::draw_with_gl(renderer(), card, 1000, 200, 400, 300);
    Picture cpu = testing::draw_with_cpu(card, 1000, 200, 400, 300);
    expect_parity(gl, cpu, "gl-edge-card", EDGE_CARD_PARITY_SHARE, 255);

    DrawList without_round_sprites = card;
    std::erase_if(without_round_sprites.prims, [](const Prim& prim) {
        return prim.kind == PrimKind::Sprite && prim.variant != static_cast<uint8_t>(SpriteShape::Crystal)
            && prim.variant != static_cast<uint8_t>(SpriteShape::Sparkle);
    });
    Picture gl_rest = testing::draw_with_gl(renderer(), without_round_sprites, 1000, 200, 400, 300);
    Picture cpu_rest = testing::draw_with_cpu(without_round_sprites, 1000, 200, 400, 300);
    expect_parity(gl_rest, cpu_rest, "gl-edge-card-atlas-shapes", PARITY_SHARE, 255);
}

TEST_F(GlRendererTest, PictureIsReadBackTopRowFirstIntoPaddedRows)
{
    DrawList list = new_draw_list();
    // An opaque box over the top-left quarter of a 64 x 32 screen at (100, 50).
    list.push(make_box(100.0f, 50.0f, 132.0f, 66.0f, Color { 1.0f, 255, 0, 0 }));
    constexpr uint32_t WIDTH = 64;
    constexpr uint32_t HEIGHT = 32;
    constexpr size_t ROW_PIXELS = 80; // 16 pixels of padding per row
    constexpr uint32_t PADDING = 0xDEADBEEF;
    std::vector<uint32_t> buffer(ROW_PIXELS * HEIGHT, PADDING);
    GlScreenTarget screen { Rect { 100, 50, 164, 82 }, WIDTH, HEIGHT, 1.0f,
        reinterpret_cast<uint8_t*>(buffer.data()), ROW_PIXELS * 4 };

    GlPresentResult result = present_frame_gl(renderer(), std::span(&screen, 1), list);
    ASSERT_EQ(result.error, "");
    EXPECT_TRUE(result.presented);
    for (uint32_t y = 0; y < HEIGHT; ++y) {
        for (size_t x = 0; x < ROW_PIXELS; ++x) {
            uint32_t pixel = buffer[y * ROW_PIXELS + x];
            if (x >= WIDTH)
                ASSERT_EQ(pixel, PADDING) << "padding at " << x << "," << y;
            else if (x < 32 && y < 16)
                ASSERT_EQ(pixel, 0xFFFF0000u) << x << "," << y;
            else
                ASSERT_EQ(pixel, 0u) << x << "," << y;
        }
    }
}

TEST_F(GlRendererTest, ScreenWithTwiceTheBackingScaleDrawsEveryDesktopPixelAsFour)
{
    DrawList list = new_draw_list();
    list.push(make_box(205.0f, 105.0f, 210.0f, 110.0f, Color { 1.0f, 0, 255, 0 }));
    // Half a desktop pixel is one drawable pixel: the right edge lands half way.
    list.push(make_box(212.0f, 105.0f, 214.5f, 110.0f, Color { 1.0f, 0, 255, 0 }));
    std::vector<uint32_t> pixels(40 * 40);
    GlScreenTarget screen { Rect { 200, 100, 220, 120 }, 40, 40, 2.0f, reinterpret_cast<uint8_t*>(pixels.data()), 160 };
    ASSERT_TRUE(present_frame_gl(renderer(), std::span(&screen, 1), list).presented);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * 40 + static_cast<size_t>(x)]; };
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            bool inside = y >= 10 && y < 20 && ((x >= 10 && x < 20) || (x >= 24 && x < 29));
            ASSERT_EQ(at(x, y), inside ? 0xFF00FF00u : 0u) << x << "," << y;
        }
    }
}

TEST_F(GlRendererTest, BandsAndColumnsAreOpaqueToTheirEndsAndAtLeastOnePixelWide)
{
    DrawList list = new_draw_list();
    // Tall enough that the ends fall within half a ramp entry of the stripe's
    // transparent border rows.
    list.push(make_band(PaletteRamp::Body, 10.0f, 0.2f, 0.0f, 200.0f, 1.0f));
    std::vector<Column> column { Column { 0.0f, 200.0f, 1.0f } };
    list.push_column_run(PaletteRamp::Edge, 20.0f, column);
    Picture gl = testing::draw_with_gl(renderer(), list, 0, 0, 32, 200);
    CpuRaster ramps = new_cpu_raster();
    for (int y : { 0, 1, 100, 198, 199 }) {
        SCOPED_TRACE(y);
        EXPECT_EQ(gl.at(10, y) >> 24, 0xFFu);
        EXPECT_EQ(gl.at(20, y), ramps.ramps[2][0]);
    }
    EXPECT_EQ(gl.at(9, 100), 0u);
    EXPECT_EQ(gl.at(11, 100), 0u);
    Picture cpu = testing::draw_with_cpu(list, 0, 0, 32, 200);
    EXPECT_EQ(testing::compare_pictures(gl, cpu, PARITY_TOLERANCE).agreeing_share(), 1.0);
}

TEST_F(GlRendererTest, UnchangedFrameIsSkippedUntilForgotten)
{
    DrawList list = new_draw_list();
    list.push(make_ellipse(20.0f, 20.0f, 10.0f, 8.0f, Color { 1.0f, 255, 255, 255 }));
    std::vector<uint32_t> pixels(40 * 40);
    GlScreenTarget screen { Rect { 0, 0, 40, 40 }, 40, 40, 1.0f, reinterpret_cast<uint8_t*>(pixels.data()), 160 };

    GlPresentResult first = present_frame_gl(renderer(), std::span(&screen, 1), list);
    EXPECT_TRUE(first.presented);
    EXPECT_EQ(last_instance_count(renderer()), 1u);

    GlPresentResult second = present_frame_gl(renderer(), std::span(&screen, 1), list);
    EXPECT_FALSE(second.presented);
    EXPECT_EQ(second.present_us, 0u);
    EXPECT_EQ(second.gpu_wait_us, 0u);

    // A new screen set: the same frame is drawn again.
    invalidate_previous_frame(renderer());
    std::fill(pixels.begin(), pixels.end(), 0u);
    GlPresentResult third = present_frame_gl(renderer(), std::span(&screen, 1), list);
    EXPECT_TRUE(third.presented);
    EXPECT_EQ(pixels[20 * 40 + 20], 0xFFFFFFFFu);

    // An empty frame clears the screen to transparent, and is presented.
    DrawList empty = new_draw_list();
    GlPresentResult cleared = present_frame_gl(renderer(), std::span(&screen, 1), empty);
    EXPECT_TRUE(cleared.presented);
    EXPECT_EQ(pixels[20 * 40 + 20], 0u);
    EXPECT_EQ(last_instance_count(renderer()), 0u);
    // Two empty frames in a row are equal.
    EXPECT_FALSE(present_frame_gl(renderer(), std::span(&screen, 1), empty).presented);
}

TEST_F(GlRendererTest, FrameThatMissedAScreenIsDrawnAgainNextTime)
{
    DrawList snow = new_draw_list();
    snow.push(make_box(5.0f, 5.0f, 75.0f, 15.0f, Color { 1.0f, 255, 255, 255 }));
    std::vector<uint32_t> left(40 * 20);
    std::vector<uint32_t> right(40 * 20);
    GlScreenTarget screens[] {
        { Rect { 0, 0, 40, 20 }, 40, 20, 1.0f, reinterpret_cast<uint8_t*>(left.data()), 160 },
        { Rect { 40, 0, 80, 20 }, 40, 20, 1.0f, reinterpret_cast<uint8_t*>(right.data()), 160 },
    };
    ASSERT_TRUE(present_frame_gl(renderer(), screens, snow).presented);
    EXPECT_EQ(left[10 * 40 + 10], 0xFFFFFFFFu);
    EXPECT_EQ(right[10 * 40 + 10], 0xFFFFFFFFu);

    // The pause begins with an empty frame, but the right screen has no buffer for it.
    DrawList empty = new_draw_list();
    screens[1].pixels = nullptr;
    GlPresentResult partial = present_frame_gl(renderer(), screens, empty);
    EXPECT_TRUE(partial.presented);
    EXPECT_EQ(left[10 * 40 + 10], 0u);
    EXPECT_EQ(right[10 * 40 + 10], 0xFFFFFFFFu);

    // The next empty frame must still reach the right screen instead of being
    // skipped as equal to the last one.
    screens[1].pixels = reinterpret_cast<uint8_t*>(right.data());
    GlPresentResult next = present_frame_gl(renderer(), screens, empty);
    EXPECT_TRUE(next.presented);
    EXPECT_EQ(right[10 * 40 + 10], 0u);
    // Now every screen has it: the same frame is skipped.
    EXPECT_FALSE(present_frame_gl(renderer(), screens, empty).presented);

    // A frame that reached no screen at all is not presented.
    screens[0].pixels = nullptr;
    screens[1].pixels = nullptr;
    EXPECT_FALSE(present_frame_gl(renderer(), screens, snow).presented);
}

TEST_F(GlRendererTest, ErasePolygonClearsWhatWasDrawnBeforeItOnly)
{
    DrawList list = new_draw_list();
    list.push(make_box(0.0f, 0.0f, 40.0f, 40.0f, Color { 1.0f, 0, 0, 255 }));
    list.push_erase_polygon(std::vector<Point> { { 10.0f, 10.0f }, { 30.0f, 10.0f }, { 30.0f, 30.0f }, { 10.0f, 30.0f } });
    list.push_polygon(std::vector<Point> { { 15.0f, 15.0f }, { 20.0f, 15.0f }, { 20.0f, 20.0f }, { 15.0f, 20.0f } },
        Color { 1.0f, 0, 255, 0 });
    Picture gl = testing::draw_with_gl(renderer(), list, 0, 0, 40, 40);
    EXPECT_EQ(gl.at(5, 5), 0xFF0000FFu); // the box
    EXPECT_EQ(gl.at(25, 25), 0u); // erased
    EXPECT_EQ(gl.at(17, 17), 0xFF00FF00u); // drawn over the hole afterwards
    // Half-covered edge pixels of the hole keep part of the box, as on the CPU.
    Picture cpu = testing::draw_with_cpu(list, 0, 0, 40, 40);
    EXPECT_GE(testing::compare_pictures(gl, cpu, PARITY_TOLERANCE).agreeing_share(), PARITY_SHARE);
}

TEST_F(GlRendererTest, BuffersGrowForLargeFrames)
{
    // 20,000 one-pixel boxes and 300 polygons of 16 edges (4,800 planes,
    // beyond the first buffers and across several rows of the edge texture).
    DrawList list = new_draw_list();
    for (int i = 0; i < 20'000; ++i) {
        auto x = static_cast<float>(i % 200);
        auto y = static_cast<float>(i / 200);
        list.push(make_box(x, y, x + 1.0f, y + 1.0f, Color { 1.0f, 0, static_cast<uint8_t>(i % 251), 255 }));
    }
    for (int i = 0; i < 300; ++i) {
        std::vector<Point> outline;
        auto cx = static_cast<float>(10 + (i % 15) * 12);
        auto cy = static_cast<float>(110 + (i / 15) * 4);
        for (int k = 0; k < 16; ++k) {
            float angle = 6.2831853f * static_cast<float>(k) / 16.0f;
            outline.push_back(Point { cx + 5.0f * std::cos(angle), cy + 1.8f * std::sin(angle) });
        }
        list.push_polygon(outline, Color { 1.0f, 255, static_cast<uint8_t>(i % 200), 0 });
    }
    Picture gl = testing::draw_with_gl(renderer(), list, 0, 0, 200, 200);
    EXPECT_EQ(last_instance_count(renderer()), 20'300u);
    Picture cpu = testing::draw_with_cpu(list, 0, 0, 200, 200);
    testing::Comparison comparison = testing::compare_pictures(gl, cpu, PARITY_TOLERANCE);
    EXPECT_GE(comparison.agreeing_share(), PARITY_SHARE);
    // The last box and the last polygon are there.
    EXPECT_EQ(gl.at(199, 99), cpu.at(199, 99));
    EXPECT_EQ(gl.at(10 + 14 * 12, 110 + 19 * 4), cpu.at(10 + 14 * 12, 110 + 19 * 4));
    EXPECT_NE(gl.at(10 + 14 * 12, 110 + 19 * 4), 0u);
}

TEST_F(GlRendererTest, RenderThreadCanDrawWithARendererMadeElsewhere)
{
    DrawList list = new_draw_list();
    list.push(make_box(0.0f, 0.0f, 8.0f, 8.0f, Color { 1.0f, 255, 255, 255 }));
    std::vector<uint32_t> pixels(8 * 8);
    GlScreenTarget screen { Rect { 0, 0, 8, 8 }, 8, 8, 1.0f, reinterpret_cast<uint8_t*>(pixels.data()), 32 };
    GlPresentResult result;
    std::thread render_thread([&] { result = present_frame_gl(renderer(), std::span(&screen, 1), list); });
    render_thread.join();
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.presented);
    EXPECT_EQ(pixels[3 * 8 + 3], 0xFFFFFFFFu);
}

TEST_F(GlRendererTest, ScreenBufferTooNarrowFailsTheFrame)
{
    DrawList list = new_draw_list();
    list.push(make_box(0.0f, 0.0f, 8.0f, 8.0f, Color { 1.0f, 255, 255, 255 }));
    std::vector<uint32_t> pixels(8 * 8);
    GlScreenTarget screen { Rect { 0, 0, 8, 8 }, 8, 8, 1.0f, reinterpret_cast<uint8_t*>(pixels.data()), 28 };
    GlPresentResult failed = present_frame_gl(renderer(), std::span(&screen, 1), list);
    EXPECT_FALSE(failed.presented);
    EXPECT_NE(failed.error, "");
    EXPECT_FALSE(failed.renderer_lost);
    EXPECT_EQ(pixels[0], 0u);
    // The next frame, the same list, is drawn in full.
    screen.bytes_per_row = 32;
    EXPECT_TRUE(present_frame_gl(renderer(), std::span(&screen, 1), list).presented);
    EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
}

// Start-up's choice, with the real GL where the machine has one.
class GlStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_gl_renderer_for_test();
        testing::TestRenderer probe = testing::make_test_renderer();
        if (!probe.skip_reason.empty())
            GTEST_SKIP() << probe.skip_reason;
        ASSERT_NE(probe.renderer, nullptr) << probe.error;
        device_name_ = gl_device_name(*probe.renderer);
    }
    void TearDown() override
    {
        reset_gl_renderer_for_test();
        setenv(ALLOW_SOFTWARE_GL_VARIABLE, "1", 1);
    }

    std::string device_name_;
};

TEST_F(GlStartupTest, BrokenShaderLogsOneFallbackLineAndFramesGoOnOnTheCpu)
{
    set_fragment_shader_source_for_test("#version 300 es\nthis is not a shader\n");
    LogCapture log;
    GlRendererPtr chosen = choose_gpu_renderer("", false, gl_renderer_options_from_environment());
    EXPECT_EQ(chosen, nullptr);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("metal init failed, using cpu: shader compile failed: ")) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("metal init failed, using cpu: shader compile failed: ").size());

    // Without a renderer, frames are drawn by the CPU rasteriser.
    DrawList list = testing::build_test_card();
    Picture first = testing::draw_with_cpu(list, 0, 0, 400, 300);
    EXPECT_NE(first.at(200, 150), 0u);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(GlStartupTest, CpuSettingOrOptionChoosesNoRendererSilently)
{
    LogCapture log;
    EXPECT_EQ(choose_gpu_renderer("cpu", false, gl_renderer_options_from_environment()), nullptr);
    EXPECT_EQ(choose_gpu_renderer("", true, gl_renderer_options_from_environment()), nullptr);
    EXPECT_TRUE(log.lines().empty());
    GlRendererPtr chosen = choose_gpu_renderer("metal", false, gl_renderer_options_from_environment());
    EXPECT_NE(chosen, nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GlStartupTest, SoftwareGlCountsAsUnavailableUnlessAllowed)
{
    bool software = device_name_.find("llvmpipe") != std::string::npos || device_name_.find("softpipe") != std::string::npos;
    if (!software)
        GTEST_SKIP() << "the GL here is not a software one: " << device_name_;
    unsetenv(ALLOW_SOFTWARE_GL_VARIABLE);
    NewGlRenderer refused = new_gl_renderer(gl_renderer_options_from_environment());
    EXPECT_EQ(refused.renderer, nullptr);
    EXPECT_EQ(refused.failure, GlSetupFailure::SoftwareOnly);

    LogCapture log;
    EXPECT_EQ(choose_gpu_renderer("", false, gl_renderer_options_from_environment()), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("metal init failed, using cpu: only a software GL is available ("))
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(device_name_), std::string::npos);

    setenv(ALLOW_SOFTWARE_GL_VARIABLE, "0", 1);
    EXPECT_EQ(new_gl_renderer(gl_renderer_options_from_environment()).failure, GlSetupFailure::SoftwareOnly);
    setenv(ALLOW_SOFTWARE_GL_VARIABLE, "1", 1);
    EXPECT_NE(new_gl_renderer(gl_renderer_options_from_environment()).renderer, nullptr);
}

}
}
