// Presenting through the GPU renderer into an X11 overlay on a private Xvfb,
// read back from the server: the window keeps what it was last given outside
// the parts that are put, so it shows what a partial put leaves behind.

// GoogleTest first: the X11 headers' macros (None) would rewrite its names.
#include <gtest/gtest.h>

#include "render/present.h"

#include "base/log.h"
#include "platform/headless/headless_overlays.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/tests/x_test_support.h"
#include "platform/linux/x_display.h"
#include "render/gl/tests/gl_test_support.h"

#include <chrono>
#include <fmt/format.h>
#include <thread>

namespace tovrin {
namespace {

constexpr int32_t WIDTH = 400;
constexpr int32_t HEIGHT = 300;

class PresentOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::TestRenderer made = testing::make_test_renderer();
        if (!made.skip_reason.empty())
            GTEST_SKIP() << made.skip_reason;
        ASSERT_NE(made.renderer, nullptr) << made.error;
        renderer_ = std::move(made.renderer);

        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        // The server names its display a moment before it takes connections.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(client_ = open_x_display(server_.display())) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(client_) << "can't open " << server_.display();
        // Overlays are shown only while a compositor runs: the test holds its selection.
        Display* d = client_.get();
        Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, atom(d, "_NET_WM_CM_S0"), owner, CurrentTime);
        XSync(d, False);

        std::string error;
        platform_ = make_linux_platform(LinuxDesktopConfig { server_.display(), "/nonexistent", false }, error);
        ASSERT_TRUE(platform_) << error;
        ScreenInfo screen;
        screen.frame = { 0, 0, WIDTH, HEIGHT };
        screen.visible_frame = screen.frame;
        OverlayWindow overlay = platform_->overlay_host().create_overlay(screen, Rect { 0, 0, WIDTH, HEIGHT }, WIDTH, HEIGHT);
        ASSERT_NE(overlay.number, 0);
        window_ = overlay.number;
        layer_.kind = 1;
        layer_.layer = overlay.layer;
        layer_.rect = { 0, 0, WIDTH, HEIGHT };
        layer_.drawable_width = WIDTH;
        layer_.drawable_height = HEIGHT;
    }

    // What the server holds for the overlay window.
    testing::Picture window_picture()
    {
        auto display = TestDisplay::open(server_.display());
        auto block = display->window_pixels(static_cast<uint64_t>(window_), XRect { 0, 0, WIDTH, HEIGHT });
        EXPECT_TRUE(block);
        if (!block)
            return {};
        return testing::Picture { WIDTH, HEIGHT, block->pixels };
    }

    PrivateXServer server_;
    DisplayHandle client_;
    std::unique_ptr<LinuxPlatform> platform_;
    GlRendererPtr renderer_;
    int64_t window_ { 0 };
    ScreenLayer layer_;
};

// After a GL failure the CPU rasteriser starts from empty surfaces while the
// window still shows the GPU's last picture: the first CPU frame replaces all
// of it, so no snow of the GPU's frames stays frozen on the screen.
TEST_F(PresentOnXvfb, FirstCpuFrameAfterAGlFailureReplacesTheWholeWindow)
{
    LogCapture log;
    std::vector<ScreenLayer> layers { layer_ };
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(layer_));
    ASSERT_TRUE(targets[0]);

    DrawList card = testing::build_test_card();
    ASSERT_TRUE(present_frame(renderer_, targets, layers, card).presented);
    ASSERT_NE(renderer_, nullptr);
    testing::Picture gpu = window_picture();
    testing::write_test_png(gpu, "present-x11-gpu-frame.png");
    size_t lit = 0;
    for (uint32_t pixel : gpu.pixels)
        lit += pixel != 0 ? 1 : 0;
    EXPECT_GT(lit, gpu.pixels.size() / 10) << "the GPU's frame reached the window";

    // A screen wider than any GL's drawable limit joins: the GL cannot draw it.
    HeadlessOverlayHost host;
    Rect too_wide { WIDTH, 0, WIDTH + 70'000, 2 };
    OverlayWindow wide = host.create_overlay(ScreenInfo {}, too_wide, 70'000, 2);
    ScreenLayer wide_layer;
    wide_layer.layer = wide.layer;
    wide_layer.rect = too_wide;
    wide_layer.drawable_width = 70'000;
    wide_layer.drawable_height = 2;
    layers.push_back(wide_layer);
    targets.push_back(make_screen_target(wide_layer));
    ASSERT_TRUE(targets[1]);

    DrawList small = new_draw_list();
    small.push(make_box(300, 200, 320, 212, WHITE));
    EXPECT_TRUE(present_frame(renderer_, targets, layers, small).presented);
    EXPECT_EQ(renderer_, nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("metal draw failed: ")) << log.lines()[0];
    testing::Picture shown = window_picture();
    testing::write_test_png(shown, "present-x11-first-cpu-frame.png");
    testing::Picture expected = testing::draw_with_cpu(small, 0, 0, WIDTH, HEIGHT);
    EXPECT_EQ(shown.pixels, expected.pixels);

    // Later CPU frames put only what changed and keep the window right.
    DrawList moved = new_draw_list();
    moved.push(make_box(20, 30, 60, 50, WHITE));
    EXPECT_TRUE(present_frame(renderer_, targets, layers, moved).presented);
    EXPECT_EQ(window_picture().pixels, testing::draw_with_cpu(moved, 0, 0, WIDTH, HEIGHT).pixels);
}

}
}
