// The frame loop drawing through the GPU renderer, on the machine's EGL
// (Mesa's software GL on test machines, allowed through the variable):
// the log's figures, the skip rule with a screen that has no surfaces, and
// the first frame after a pause. Skipped where there is no EGL at all.

#include "frame/tests/frame_loop_fixture.h"

#include "frame/frame_pacing.h"
#include "render/gl/tests/gl_test_support.h"
#include "render/renderer_startup.h"
#include "sim/step.h"

#include <cstdlib>

namespace tovrin {
namespace {

class FrameGpuTest : public testing::FrameLoopTest {
protected:
    void SetUp() override
    {
        FrameLoopTest::SetUp();
        reset_gl_renderer_for_test();
        reset_renderer_startup_for_test();
        testing::TestRenderer made = testing::make_test_renderer();
        if (!made.skip_reason.empty())
            GTEST_SKIP() << made.skip_reason;
        ASSERT_NE(made.renderer, nullptr) << made.error;
        renderer = std::move(made.renderer);
        // A small screen keeps a minute of GPU frames quick on a software GL.
        set_screen(320, 200);
    }

    void TearDown() override
    {
        reset_renderer_startup_for_test();
        reset_gl_renderer_for_test();
        FrameLoopTest::TearDown();
    }

    // Start-up as the program does it, choosing the GPU renderer for the render thread.
    void start_with_gpu()
    {
        renderer.reset();
        RendererStart start;
        start.renderer_setting = "metal";
        ASSERT_TRUE(start_renderer(overlays, desktop, host, start));
        ASSERT_FALSE(log.contains_prefix("metal init failed")) << ::testing::PrintToString(log.lines());
    }

    // One frame at the time the clock shows, then the clock moves a frame on.
    void step_frame(FrameContext& context)
    {
        context.frame_started_at = clock.now();
        run_frame(context);
        clock.advance_ns(FRAME_PERIOD_NS);
    }

    static Opts quit_after(float seconds)
    {
        Opts opts;
        opts.quit_after = seconds;
        return opts;
    }

    GlRendererPtr renderer;
};

TEST_F(FrameGpuTest, LogLinesNameTheGpuRendererAndItsInstances)
{
    open_two_windows();
    start_with_gpu();
    run_with(quit_after(61.0f));
    EXPECT_TRUE(log.contains_prefix("first 5s: renderer=metal frames=")) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains_prefix("stats: renderer=metal fps=60.0 "));
    EXPECT_FALSE(log.contains_prefix("metal draw failed"));
    // Falling snow on a lit screen: the last frame drew a few hundred instances.
    int64_t instances = std::strtoll(stats_value("instances").c_str(), nullptr, 10);
    EXPECT_GT(instances, 20);
}

// A screen whose surfaces could not be made never shows anything; frames
// that change nothing elsewhere still count as empty, so the loop idles.
TEST_F(FrameGpuTest, AScreenWithoutSurfacesDoesNotKeepTheLoopBusy)
{
    ScreenInfo first;
    first.frame = { 0, 0, 320, 200 };
    first.visible_frame = { 0, 0, 320, 175 };
    ScreenInfo second;
    second.frame = { 320, 0, 320, 200 };
    second.visible_frame = second.frame;
    desktop.set_screens({ first, second });
    testing::set_snowing(false);
    start_with_gpu();
    std::vector<HeadlessOverlayHost::Overlay> made = host.overlays();
    ASSERT_EQ(made.size(), 2u);
    made[1].layer->fail_surfaces(true);

    run_with(quit_after(61.0f));
    EXPECT_EQ(stats_value("renderer"), "metal");
    EXPECT_EQ(stats_value("screens"), "2");
    // As on the CPU path: 30 frames in the first half second, then 10 a second.
    EXPECT_EQ(stats_value("fps"), "10.4");
    EXPECT_EQ(made[1].layer->contents_changes(), 0u);
}

// After a pause has shown its empty frame, the first frame is drawn even when
// it shows what the frame before the pause showed.
TEST_F(FrameGpuTest, FirstFrameAfterAPauseIsDrawn)
{
    testing::set_snowing(false);
    publish_screens();
    FrameContext context = new_frame_context(desktop.table(), make_world(1.0f, 5), clock.now());
    context.gpu_renderer = std::move(renderer);
    uint64_t taken = 0;
    ASSERT_TRUE(take_new_screen_set(context, taken));
    auto step = [&] { step_frame(context); };
    for (int frame = 0; frame < 10; ++frame)
        step();
    const HeadlessSurfaceLayer& layer = shown_layer();
    uint64_t changes = layer.contents_changes();
    step();
    EXPECT_EQ(layer.contents_changes(), changes) << "an unchanged frame is skipped";

    desktop.lock_screen(true);
    for (int frame = 0; frame < 150 && !context.pauses.pause_reason; ++frame)
        step();
    ASSERT_EQ(context.pauses.pause_reason, std::optional<std::string>("screen locked"));
    step();
    desktop.lock_screen(false);
    changes = layer.contents_changes();
    uint32_t empty_frames = context.empty_frames;
    step();
    ASSERT_FALSE(context.pauses.pause_reason);
    EXPECT_EQ(layer.contents_changes(), changes + 1);
    EXPECT_EQ(context.empty_frames, 0u) << "was " << empty_frames;
    step();
    EXPECT_EQ(layer.contents_changes(), changes + 1);
    ASSERT_NE(context.gpu_renderer, nullptr);
}

// A GL failure mid-run hands drawing to the CPU rasteriser, and the log's
// figures say so from then on.
TEST_F(FrameGpuTest, AfterAGlFailureTheLogLinesNameTheCpu)
{
    open_two_windows();
    publish_screens();
    FrameContext context = new_frame_context(desktop.table(), make_world(1.0f, 5), clock.now());
    context.gpu_renderer = std::move(renderer);
    context.renderer_name = "metal";
    uint64_t taken = 0;
    ASSERT_TRUE(take_new_screen_set(context, taken));
    auto step = [&] { step_frame(context); };
    step();
    EXPECT_EQ(context.renderer_name, "metal");

    // A screen wider than any GL's drawable limit joins: the GL cannot draw it.
    HeadlessOverlayHost wide_host;
    Rect too_wide { 320, 0, 320 + 70'000, 2 };
    OverlayWindow wide = wide_host.create_overlay(ScreenInfo {}, too_wide, 70'000, 2);
    ScreenLayer layer;
    layer.layer = wide.layer;
    layer.rect = too_wide;
    layer.drawable_width = 70'000;
    layer.drawable_height = 2;
    context.screens->layers.push_back(layer);
    context.targets.push_back(make_screen_target(layer));
    ASSERT_TRUE(context.targets.back());
    for (int frame = 0; frame < 3700; ++frame)
        step();
    EXPECT_EQ(context.gpu_renderer, nullptr);
    EXPECT_EQ(context.renderer_name, "cpu");
    EXPECT_TRUE(log.contains_prefix("metal draw failed: "));
    EXPECT_TRUE(log.contains_prefix("stats: renderer=cpu ")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(stats_value("instances"), "0");
}

}
}
