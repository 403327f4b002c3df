// Presenting through the GPU renderer into an X11 overlay on a private Xvfb,
// read back from the server: the window keeps what it was last given outside
// the parts that are put, so it shows what a partial put leaves behind.
// Without a compositor the window's bounding shape is read back as well.

// GoogleTest first: the X11 headers' macros (None) would rewrite its names.
#include <gtest/gtest.h>

#include "render/present.h"
#include "render/screens.h"

#include "base/log.h"
#include "base/tests/scoped_variable.h"
#include "platform/headless/headless_overlays.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/overlay_shape.h"
#include "platform/linux/tests/x_test_support.h"
#include "platform/linux/x_display.h"
#include "render/gl/tests/gl_test_support.h"

#include <X11/extensions/shape.h>
#include <glib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

namespace tovrin {
namespace {

constexpr int32_t WIDTH = 400;
constexpr int32_t HEIGHT = 300;

// An overlay window on a private Xvfb whose compositor selection the test
// holds (or, for the shaped path, does not).
class OverlayOnPrivateServer : public ::testing::Test {
protected:
    virtual bool with_compositor() const { return true; }

    void SetUp() override
    {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        // The server names its display a moment before it takes connections.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(client_ = open_x_display(server_.display())) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(client_) << "can't open " << server_.display();
        // The test plays the compositor by holding its selection.
        if (with_compositor())
            claim_compositor();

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

    void claim_compositor()
    {
        Display* d = client_.get();
        compositor_owner_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, atom(d, "_NET_WM_CM_S0"), compositor_owner_, CurrentTime);
        XSync(d, False);
    }

    // The compositor ends: its selection window goes with it.
    void end_compositor()
    {
        XDestroyWindow(client_.get(), compositor_owner_);
        XSync(client_.get(), False);
        compositor_owner_ = 0;
    }

    // Runs the main loop until the overlays are in `mode` (the selection's
    // owner change reaches the platform's main connection as an event).
    bool wait_for_mode(OverlayMode mode)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (platform_->overlays().mode() != mode && std::chrono::steady_clock::now() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return platform_->overlays().mode() == mode;
    }

    // Waits until the server has handled everything the layer sent: another
    // connection's requests are not ordered with it.
    void settle()
    {
        auto layer = std::dynamic_pointer_cast<XOverlayLayer>(layer_.layer);
        ASSERT_TRUE(layer);
        std::lock_guard guard(layer->connection().lock);
        XSync(layer->connection().display(), False);
    }

    // The window's shape of `kind` as one flag per pixel.
    std::vector<uint8_t> window_shape(int kind)
    {
        settle();
        Display* d = client_.get();
        int count = 0;
        int ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(d, static_cast<Window>(window_), kind, &count, &ordering);
        std::vector<uint8_t> mask(static_cast<size_t>(WIDTH * HEIGHT), 0);
        for (int i = 0; i < count; ++i) {
            const XRectangle& rect = rectangles[i];
            for (int y = std::max(0, int { rect.y }); y < std::min(HEIGHT, rect.y + int { rect.height }); ++y)
                for (int x = std::max(0, int { rect.x }); x < std::min(WIDTH, rect.x + int { rect.width }); ++x)
                    mask[static_cast<size_t>(y * WIDTH + x)] = 1;
        }
        if (rectangles)
            XFree(rectangles);
        return mask;
    }

    // What the server holds for the overlay window.
    testing::Picture window_picture()
    {
        settle();
        auto display = TestDisplay::open(server_.display());
        auto block = display->window_pixels(static_cast<uint64_t>(window_), XRect { 0, 0, WIDTH, HEIGHT });
        EXPECT_TRUE(block);
        if (!block)
            return {};
        return testing::Picture { WIDTH, HEIGHT, block->pixels };
    }

    PrivateXServer server_;
    DisplayHandle client_;
    Window compositor_owner_ { 0 };
    std::unique_ptr<LinuxPlatform> platform_;
    int64_t window_ { 0 };
    ScreenLayer layer_;
};

// The picture as the screen would show it over a dark blue desktop: blended
// (composited), or the window's pixels inside its shape (shaped), for a look.
testing::Picture over_desktop(const testing::Picture& window, const std::vector<uint8_t>* shape)
{
    constexpr uint32_t DESKTOP = 0xFF1D3B5Au;
    testing::Picture shown = window;
    for (size_t i = 0; i < shown.pixels.size(); ++i) {
        uint32_t pixel = window.pixels[i];
        if (shape) {
            shown.pixels[i] = (*shape)[i] ? pixel | 0xFF000000u : DESKTOP;
            continue;
        }
        uint32_t rest = 255 - (pixel >> 24);
        uint32_t blended = 0xFF000000u;
        for (uint32_t shift : { 0u, 8u, 16u })
            blended |= std::min<uint32_t>(255, ((pixel >> shift) & 0xFF) + ((DESKTOP >> shift) & 0xFF) * rest / 255) << shift;
        shown.pixels[i] = blended;
    }
    return shown;
}

// No compositor at start: the overlay is cut to the shape of its snow.
class ShapedOverlayOnPrivateServer : public OverlayOnPrivateServer {
protected:
    bool with_compositor() const override { return false; }

    // Whether the window shows `list` shaped: the bounding shape is exactly
    // the pixels drawn with at least the shape's alpha, those pixels are
    // opaque with their colour un-premultiplied, and clicks go through.
    void expect_shaped(const DrawList& list, const std::string& what)
    {
        SCOPED_TRACE(what);
        testing::Picture expected = testing::draw_with_cpu(list, 0, 0, WIDTH, HEIGHT);
        std::vector<uint8_t> shape = window_shape(ShapeBounding);
        testing::Picture shown = window_picture();
        ASSERT_EQ(shown.pixels.size(), expected.pixels.size());
        size_t wrong_shape = 0;
        size_t wrong_colour = 0;
        size_t kept = 0;
        for (size_t i = 0; i < expected.pixels.size(); ++i) {
            uint32_t drawn = expected.pixels[i];
            uint32_t alpha = drawn >> 24;
            bool above = alpha >= SHAPE_MIN_ALPHA;
            wrong_shape += (shape[i] != 0) != above ? 1 : 0;
            if (!above || shape[i] == 0)
                continue;
            ++kept;
            // Un-premultiplied, within rounding.
            uint32_t pixel = shown.pixels[i];
            bool good = (pixel >> 24) == 255;
            for (uint32_t shift : { 0u, 8u, 16u }) {
                double straight = static_cast<double>((drawn >> shift) & 0xFF) * 255.0 / alpha;
                good = good && std::abs(static_cast<double>((pixel >> shift) & 0xFF) - std::min(255.0, straight)) <= 1.0;
            }
            wrong_colour += good ? 0 : 1;
        }
        EXPECT_EQ(wrong_shape, 0u);
        EXPECT_EQ(wrong_colour, 0u) << "of " << kept << " kept pixels";
        std::vector<uint8_t> input = window_shape(ShapeInput);
        EXPECT_TRUE(std::all_of(input.begin(), input.end(), [](uint8_t inside) { return inside == 0; })) << "clicks must pass through";
    }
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

// Without a compositor, frame after frame only the changed parts are put and
// the shape is set anew only inside them: the shape must always be exactly
// the last frame's snow, with no flake of an earlier frame left in it.
TEST_F(ShapedOverlayOnPrivateServer, ShapeFollowsTheSnowFrameAfterFrame)
{
    ASSERT_EQ(platform_->overlays().mode(), OverlayMode::Shaped);
    std::vector<ScreenLayer> layers { layer_ };
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(layer_));
    ASSERT_TRUE(targets[0]);
    auto layer = std::dynamic_pointer_cast<XOverlayLayer>(layer_.layer);
    ASSERT_TRUE(layer);
    // Nothing drawn yet: nothing shows, not a black window.
    EXPECT_TRUE(std::ranges::all_of(window_shape(ShapeBounding), [](uint8_t inside) { return inside == 0; }));
    size_t most_parts = 0;
    size_t whole_puts = 0;
    for (uint32_t frame = 0; frame < 160; ++frame) {
        DrawList list = falling_snow(frame);
        present_frame(targets, layers, list);
        most_parts = std::max(most_parts, layer->last_parts().size());
        whole_puts += layer->last_parts() == std::vector<Rect> { Rect { 0, 0, WIDTH, HEIGHT } } ? 1 : 0;
        if (frame % 20 == 19 || frame % 50 == 49 || frame % 37 == 5)
            expect_shaped(list, fmt::format("frame {}", frame));
        if (HasFailure())
            break;
    }
    EXPECT_GT(most_parts, 4u);
    EXPECT_LT(whole_puts, 3u) << "frames went out whole rather than in their changed parts";
    std::vector<uint8_t> shape = window_shape(ShapeBounding);
    testing::write_test_png(over_desktop(window_picture(), &shape), "present-x11-shaped-last-frame.png");
}

// A compositor that starts takes the window back to its soft-edged pixels
// and no bounding shape; when it ends, the window is cut to the snow again
// at once, before the next frame is drawn.
TEST_F(ShapedOverlayOnPrivateServer, CompositorComingAndGoingSwitchesTheMode)
{
    std::vector<ScreenLayer> layers { layer_ };
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(layer_));
    ASSERT_TRUE(targets[0]);
    DrawList list = falling_snow(3);
    present_frame(targets, layers, list);
    expect_shaped(list, "shaped at start");

    claim_compositor();
    ASSERT_TRUE(wait_for_mode(OverlayMode::Composited));
    // The same picture again: only the switch makes it go out, whole.
    EXPECT_TRUE(present_frame(targets, layers, list).presented);
    std::vector<uint8_t> shape = window_shape(ShapeBounding);
    EXPECT_TRUE(std::ranges::all_of(shape, [](uint8_t inside) { return inside != 0; })) << "composited: the whole window";
    testing::Picture composited = window_picture();
    EXPECT_EQ(composited.pixels, testing::draw_with_cpu(list, 0, 0, WIDTH, HEIGHT).pixels);
    testing::write_test_png(over_desktop(composited, nullptr), "present-x11-switched-to-composited.png");
    // Later frames put only their changes, soft edges and all.
    list = falling_snow(4);
    present_frame(targets, layers, list);
    EXPECT_EQ(window_picture().pixels, testing::draw_with_cpu(list, 0, 0, WIDTH, HEIGHT).pixels);

    end_compositor();
    ASSERT_TRUE(wait_for_mode(OverlayMode::Shaped));
    // Before the render thread has shown anything in the new mode, nothing
    // shows: an unshaped window would black out the screen.
    EXPECT_TRUE(std::ranges::all_of(window_shape(ShapeBounding), [](uint8_t inside) { return inside == 0; }));
    EXPECT_TRUE(present_frame(targets, layers, list).presented);
    expect_shaped(list, "shaped again");
    list = falling_snow(5);
    present_frame(targets, layers, list);
    expect_shaped(list, "next shaped frame");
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

// At GDK_SCALE=2 the desktop's screen is half as many points as the server
// has pixels, with a backing scale of 2; its overlay still covers every
// device pixel, so the snow is drawn at the pixels GTK's windows are.
TEST(OverlaysAtScaleTwo, CoverTheScreensDevicePixels)
{
    PrivateXServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    std::unique_ptr<TestDisplay> x;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(x = TestDisplay::open(server.display())) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(x) << "can't open " << server.display();

    // The desktop reads it with the monitors, as often as they change.
    testing::ScopedVariable scale_variable("GDK_SCALE", "2");
    std::string error;
    std::unique_ptr<LinuxPlatform> platform = make_linux_platform(LinuxDesktopConfig { server.display(), "/nonexistent", false }, error);
    ASSERT_TRUE(platform) << error;

    std::vector<ScreenInfo> screens = platform->desktop().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PointRect { 0, 0, 640, 400 }));
    EXPECT_EQ(screens[0].backing_scale, 2.0);

    OverlayState state;
    ASSERT_TRUE(rebuild_overlays(state, platform->desktop(), platform->overlay_host()));
    EXPECT_EQ(MAX_BACKING_SCALE.load(), 2.0f);
    EXPECT_NE(state.screens_text.find("frame=(0,0 640x400)"), std::string::npos) << state.screens_text;
    EXPECT_NE(state.screens_text.find("scale=2"), std::string::npos) << state.screens_text;
    std::optional<ScreensMessage> message;
    {
        std::lock_guard guard(SCREENS_MAILBOX.lock);
        message = std::move(SCREENS_MAILBOX.message);
    }
    ASSERT_TRUE(message);
    ASSERT_EQ(message->layers.size(), 1u);
    EXPECT_EQ(message->layers[0].rect, (Rect { 0, 0, 1280, 800 }));
    EXPECT_EQ(message->layers[0].drawable_width, 1280u);
    EXPECT_EQ(message->layers[0].drawable_height, 800u);
    EXPECT_EQ(message->layers[0].scale_ratio, 1.0f);
    ASSERT_EQ(state.overlay_windows.size(), 1u);
    EXPECT_EQ(x->frame_of(static_cast<uint64_t>(state.overlay_windows[0])), (XRect { 0, 0, 1280, 800 }));

    for (int64_t number : state.overlay_windows)
        platform->overlay_host().close_overlay(number);
    MAX_BACKING_SCALE.store(1.0f);
}

}
}
