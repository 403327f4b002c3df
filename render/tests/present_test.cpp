#include "render/present.h"

#include "platform/headless/headless_overlays.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct Screen {
    ScreenLayer layer;
    std::shared_ptr<HeadlessSurfaceLayer> headless;
};

Screen make_screen(HeadlessOverlayHost& host, Rect rect, uint8_t kind = 1)
{
    OverlayWindow window = host.create_overlay(ScreenInfo {}, rect, static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height()));
    Screen screen;
    screen.layer.kind = kind;
    screen.layer.layer = window.layer;
    screen.layer.rect = rect;
    screen.layer.drawable_width = static_cast<uint32_t>(rect.width());
    screen.layer.drawable_height = static_cast<uint32_t>(rect.height());
    screen.headless = host.overlay(window.number)->layer;
    return screen;
}

DrawList box_at(float x, float y)
{
    DrawList list = new_draw_list();
    list.push(make_box(x, y, x + 10.0f, y + 6.0f, WHITE));
    list.push(make_ellipse(x + 20.0f, y + 3.0f, 4.0f, 3.0f, with_alpha(WHITE, 0.5f)));
    return list;
}

// What a fresh raster draws for the list: what the screen must show.
std::vector<uint32_t> fresh_picture(const DrawList& list, Rect rect)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(rect.width()) * rect.height(), 0);
    CpuRaster raster = new_cpu_raster();
    rasterize_draw_list(raster, list, pixels.data(), pixels.size(), rect.width(), rect.height(), rect.l, rect.t);
    return pixels;
}

class PresentTest : public ::testing::TestWithParam<size_t> { };

TEST_P(PresentTest, EveryShownPictureIsExactlyTheFrameWithNoSnowLeftBehind)
{
    HeadlessOverlayHost host(GetParam());
    Rect rect { 100, 50, 180, 100 };
    Screen screen = make_screen(host, rect);
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(screen.layer));
    ASSERT_TRUE(targets[0]);
    std::vector<ScreenLayer> layers { screen.layer };

    // Each frame moves the snow; three frames bring the first surface back
    // into use, where the first frame's pixels must have been cleared.
    const float positions[] = { 105, 120, 135, 110, 150 };
    for (float x : positions) {
        SCOPED_TRACE(x);
        DrawList list = box_at(x, 60);
        PresentResult result = present_frame(targets, layers, list);
        EXPECT_TRUE(result.presented);
        EXPECT_EQ(result.gpu_wait_us, 0u);
        EXPECT_EQ(screen.headless->shown_pixels(), fresh_picture(list, rect));
    }
}

INSTANTIATE_TEST_SUITE_P(RowPadding, PresentTest, ::testing::Values(size_t { 0 }, size_t { 24 }));

TEST(PresentFrameTest, EmptyFrameClearsTheScreenAndAFrameWithNothingToDoPresentsNothing)
{
    HeadlessOverlayHost host(8);
    Rect rect { 0, 0, 64, 32 };
    Screen screen = make_screen(host, rect);
    std::vector<std::optional<ScreenTarget>> targets;
    targets.push_back(make_screen_target(screen.layer));
    std::vector<ScreenLayer> layers { screen.layer };

    EXPECT_TRUE(present_frame(targets, layers, box_at(5, 5)).presented);
    DrawList empty = new_draw_list();
    // The back surface is still empty, but the window shows the box: the
    // first empty frame takes it away at once.
    EXPECT_TRUE(present_frame(targets, layers, empty).presented);
    EXPECT_EQ(screen.headless->shown_pixels(), fresh_picture(empty, rect));
    PresentResult nothing_to_do = present_frame(targets, layers, empty);
    EXPECT_FALSE(nothing_to_do.presented);
    EXPECT_EQ(nothing_to_do.present_us, 0u);

    // Drawing again then emptying: the old rectangles are cleared and shown.
    EXPECT_TRUE(present_frame(targets, layers, box_at(9, 9)).presented);
    EXPECT_TRUE(present_frame(targets, layers, empty).presented);
    EXPECT_EQ(screen.headless->shown_pixels(), fresh_picture(empty, rect));
    // The other surface still clears its box, but the window is already right.
    uint64_t changes = screen.headless->contents_changes();
    EXPECT_FALSE(present_frame(targets, layers, empty).presented);
    EXPECT_FALSE(present_frame(targets, layers, empty).presented);
    EXPECT_EQ(screen.headless->contents_changes(), changes);
    EXPECT_EQ(screen.headless->shown_pixels(), fresh_picture(empty, rect));
}

TEST(PresentFrameTest, ScreensWithoutATargetOrWithAGpuLayerAreNotDrawn)
{
    HeadlessOverlayHost host;
    Screen gpu = make_screen(host, { 0, 0, 40, 40 }, 0);
    Screen failing = make_screen(host, { 40, 0, 80, 40 });
    failing.headless->fail_surfaces(true);
    Screen working = make_screen(host, { 80, 0, 120, 40 });

    std::vector<ScreenLayer> layers { gpu.layer, failing.layer, working.layer };
    std::vector<std::optional<ScreenTarget>> targets;
    for (const ScreenLayer& layer : layers)
        targets.push_back(make_screen_target(layer));
    EXPECT_FALSE(targets[0]);
    EXPECT_FALSE(targets[1]);
    ASSERT_TRUE(targets[2]);

    DrawList list = new_draw_list();
    list.push(make_box(0, 0, 120, 40, WHITE));
    EXPECT_TRUE(present_frame(targets, layers, list).presented);
    EXPECT_EQ(gpu.headless->contents_changes(), 0u);
    EXPECT_EQ(failing.headless->contents_changes(), 0u);
    EXPECT_EQ(working.headless->contents_changes(), 1u);

    // More targets than layers (a shorter screen set) draws only what both have.
    layers.pop_back();
    EXPECT_FALSE(present_frame(targets, layers, list).presented);
}

}
}
