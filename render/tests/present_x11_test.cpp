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
#include <cmath>
#include <fmt/format.h>
#include <thread>

namespace tovrin {
namespace {

constexpr int32_t WIDTH = 400;
constexpr int32_t HEIGHT = 300;

// An overlay window on a private Xvfb whose compositor selection the test holds.
class OverlayOnPrivateServer : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    int64_t window_ { 0 };
    ScreenLayer layer_;
};

class PresentOnXvfb : public OverlayOnPrivateServer {
protected:
    void SetUp() override
    {
        testing::TestRenderer made = testing::make_test_renderer();
        if (!made.skip_reason.empty())
            GTEST_SKIP() << made.skip_reason;
        ASSERT_NE(made.renderer, nullptr) << made.error;
        renderer_ = std::move(made.renderer);
        OverlayOnPrivateServer::SetUp();
    }

    GlRendererPtr renderer_;
};

// Snow that falls and drifts for a while: flakes of every size, streaks,
// gusts that blow it all away and frames with next to nothing.
DrawList falling_snow(uint32_t frame)
{
    DrawList list = new_draw_list();
    if (frame % 50 == 49)
        return list; // all snow gone for a frame
    uint32_t count = frame % 37 == 5 ? 3 : 160;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t seed = i * 2654435761u;
        float x = static_cast<float>((seed >> 7) % (WIDTH + 40)) - 20.0f + static_cast<float>(frame) * (0.3f + static_cast<float>(i % 5) * 0.4f);
        float y = static_cast<float>((seed >> 3) % (HEIGHT + 40)) - 20.0f + static_cast<float>(frame) * (1.0f + static_cast<float>(i % 7) * 0.5f);
        x = std::fmod(x + WIDTH + 40.0f, WIDTH + 40.0f) - 20.0f;
        y = std::fmod(y, HEIGHT + 40.0f) - 20.0f;
        float radius = 0.8f + static_cast<float>(i % 6);
        if (i % 9 == 0)
            list.push(make_capsule(x, y, x + 3.0f, y + 9.0f, 1.5f, with_alpha(WHITE, 0.7f)));
        else
            list.push(make_sprite(static_cast<SpriteShape>(i % 3 == 0 ? SpriteShape::Disc : SpriteShape::SoftDot), x, y, radius, 0.0f,
                with_alpha(WHITE, 0.5f + static_cast<float>(i % 4) * 0.15f)));
    }
    return list;
}

// Frame after frame only the changed parts reach the window, each on its
// own: the window must always show exactly the last frame, with no flake of
// an earlier one left behind anywhere.
TEST_F(OverlayOnPrivateServer, PartsPutFrameAfterFrameLeaveNoStaleSnow)
{
    std::vector<ScreenLayer> layers { layer_ };
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(layer_));
    ASSERT_TRUE(targets[0]);
    auto layer = std::dynamic_pointer_cast<XOverlayLayer>(layer_.layer);
    ASSERT_TRUE(layer);
    size_t most_parts = 0;
    for (uint32_t frame = 0; frame < 240; ++frame) {
        DrawList list = falling_snow(frame);
        present_frame(targets, layers, list);
        most_parts = std::max(most_parts, layer->last_parts().size());
        if (frame % 20 == 19 || frame % 50 == 49 || frame % 37 == 5) {
            testing::Picture shown = window_picture();
            testing::Picture expected = testing::draw_with_cpu(list, 0, 0, WIDTH, HEIGHT);
            size_t wrong = 0;
            for (size_t i = 0; i < shown.pixels.size() && i < expected.pixels.size(); ++i)
                wrong += shown.pixels[i] != expected.pixels[i] ? 1 : 0;
            ASSERT_EQ(wrong, 0u) << "frame " << frame;
        }
    }
    // The snow went out in many parts, not as one box around it all.
    EXPECT_GT(most_parts, 4u);
    testing::Picture last = window_picture();
    testing::write_test_png(last, "present-x11-parts-last-frame.png");
}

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
