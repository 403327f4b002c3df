/*
 * Rebuilds overlays for made-up screens on a headless desktop and checks the rectangles, log lines
 * and window states that come out. A successful rebuild_overlays posts a message to
 * SCREENS_MAILBOX and raises SCREENS_GENERATION; retire_overlays then closes replaced windows once
 * SCREENS_GENERATION_SEEN has caught up or enough time has passed. The tests play the render
 * thread by taking the message and storing the generation. Those globals outlive a test, so the
 * fixture resets them before and after each one.
 */
#include "render/screens.h"

#include "base/clock.h"
#include "base/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_overlays.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Rectangles are x, y, width and height in points with y growing upwards, so the top edge of a
// frame is y plus height.
ScreenInfo screen(PointRect frame, PointRect visible, double scale, std::optional<uint32_t> number = std::nullopt, bool built_in = false)
{
    ScreenInfo info;
    info.frame = frame;
    info.visible_frame = visible;
    info.backing_scale = scale;
    info.display_number = number;
    info.built_in = built_in;
    return info;
}

class ScreenSetTest : public ::testing::Test {
protected:
    void SetUp() override { reset_screens_for_test(); }
    void TearDown() override { reset_screens_for_test(); }

    std::optional<ScreensMessage> take_message()
    {
        std::lock_guard guard(SCREENS_MAILBOX.lock);
        // Moving from an optional leaves it engaged, so the reset below is what makes a second
        // take come back empty.
        std::optional<ScreensMessage> message = std::move(SCREENS_MAILBOX.message);
        SCREENS_MAILBOX.message.reset();
        return message;
    }

    ManualClock clock;
    // Members are built in this order and destroyed in reverse, so the clock exists for as long as
    // it is installed.
    ScopedClock scoped_clock { clock };
    HeadlessDesktop desktop;
    HeadlessOverlayHost host;
    OverlayState state;
    LogCapture log;
};

TEST_F(ScreenSetTest, MixedScalesMapToDesktopPixelsOfTheLargestScale)
{
    // A 2x primary and a 1x screen to its right, tops aligned.
    desktop.set_screens({
        screen({ 0, 0, 1440, 900 }, { 0, 0, 1440, 875 }, 2.0),
        screen({ 1440, -180, 1920, 1080 }, { 1440, -180, 1920, 1080 }, 1.0),
    });
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    EXPECT_EQ(MAX_BACKING_SCALE.load(), 2.0f);
    auto message = take_message();
    ASSERT_TRUE(message);
    ASSERT_EQ(message->layers.size(), 2u);
    EXPECT_EQ(message->layers[0].rect, (Rect { 0, 0, 2880, 1800 }));
    // The second screen's top is -180 + 1080 = 900, level with the primary's, so its pixel top is
    // 0; its bottom is (900 + 180) x 2 = 2160 and its right edge (1440 + 1920) x 2 = 6720. The
    // drawable keeps the screen's own 1920x1080, which is why its ratio is 1 / 2.
    EXPECT_EQ(message->layers[1].rect, (Rect { 2880, 0, 6720, 2160 }));
    EXPECT_EQ(message->layers[1].drawable_width, 1920u);
    EXPECT_EQ(message->layers[1].drawable_height, 1080u);
    EXPECT_EQ(message->layers[1].scale_ratio, 0.5f);
    EXPECT_EQ(message->layers[0].scale_ratio, 1.0f);
    EXPECT_EQ(message->layers[0].kind, 1);
    EXPECT_EQ(message->overlay_numbers, state.overlay_windows);
    EXPECT_EQ(message->has_builtin, 0u);
}

struct GeometryCase {
    const char* name;
    PointRect frame;
    PointRect visible;
    double scale;
    Rect usable;
    DockEdge edge;
};

TEST_F(ScreenSetTest, UsableRectangleAndDockEdge)
{
    // Top and bottom come from the visible frame, left and right from the whole frame. In the
    // first case the top is (900 - 875) x 2 = 50 and the bottom (900 - 70) x 2 = 1660; a Dock at
    // the side leaves the width at 1440. In the last, 900 - 0.5 = 899.5 is cut to 899.
    const GeometryCase cases[] = {
        { "menu bar and bottom Dock", { 0, 0, 1440, 900 }, { 0, 70, 1440, 805 }, 2.0, { 0, 50, 2880, 1660 }, DockEdge::Bottom },
        { "Dock on the left", { 0, 0, 1440, 900 }, { 80, 0, 1360, 875 }, 1.0, { 0, 25, 1440, 900 }, DockEdge::Left },
        { "Dock on the right", { 0, 0, 1440, 900 }, { 0, 0, 1360, 875 }, 1.0, { 0, 25, 1440, 900 }, DockEdge::Right },
        { "menu bar only", { 0, 0, 1440, 900 }, { 0, 0, 1440, 875 }, 1.0, { 0, 25, 1440, 900 }, DockEdge::None },
        { "half a point is no Dock", { 0, 0, 1440, 900 }, { 0.5, 0.5, 1439, 874.5 }, 1.0, { 0, 25, 1440, 899 }, DockEdge::None },
    };
    for (const GeometryCase& test : cases) {
        SCOPED_TRACE(test.name);
        ScreenGeometry geometry = screen_geometry(screen(test.frame, test.visible, test.scale), 900, test.scale);
        EXPECT_EQ(geometry.rects.usable, test.usable);
        EXPECT_EQ(geometry.dock_edge, test.edge);
    }
}

TEST_F(ScreenSetTest, BuiltInDisplayNeedsADisplayNumber)
{
    desktop.set_screens({
        screen({ 0, 0, 1440, 900 }, { 0, 0, 1440, 875 }, 1.0, 7, true),
        screen({ 1440, 0, 1440, 900 }, { 1440, 0, 1440, 900 }, 1.0, std::nullopt, true),
    });
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    auto message = take_message();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->has_builtin, 1u);
    EXPECT_EQ(message->builtin_index, 0u);
}

TEST_F(ScreenSetTest, FirstSetIsQuietLaterSetsAreLoggedAndOnlyTheNewestWaits)
{
    desktop.set_screens({ screen({ 0, 0, 1440, 900 }, { 0, 70, 1440, 805 }, 2.0) });
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    EXPECT_EQ(SCREENS_GENERATION.load(), 1u);
    EXPECT_TRUE(log.lines().empty());
    // The menu bar height is 900 - (70 + 805) = 25 and stays in points, while px is in pixels.
    EXPECT_EQ(state.screens_text,
        "#0 frame=(0,0 1440x900) visible=(0,70 1440x805) scale=2 px=Rect { l: 0, t: 0, r: 2880, b: 1800 } menubar=25 dock=Some('b') ");

    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    desktop.set_screens({ screen({ 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 }, 2.0) });
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    EXPECT_EQ(SCREENS_GENERATION.load(), 3u);
    EXPECT_TRUE(log.contains("overlays rebuilt: k=2 screens=[#0 frame=(0,0 1920x1080) visible=(0,0 1920x1080) scale=2 "
                             "px=Rect { l: 0, t: 0, r: 3840, b: 2160 } menubar=0 dock=None ]"));
    auto message = take_message();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->layers[0].rect, (Rect { 0, 0, 3840, 2160 }));
    EXPECT_FALSE(take_message());

    // Both replaced sets stay up until the render thread has taken generation 3.
    ASSERT_EQ(state.retiring_sets.size(), 3u);
    // Three rebuilds left three entries, the first included although it replaced nothing. Storing
    // 2 lets go of the entries of generations 1 and 2; the last needs 3.
    SCREENS_GENERATION_SEEN.store(2);
    retire_overlays(state, host, host);
    EXPECT_EQ(state.retiring_sets.size(), 1u);
    SCREENS_GENERATION_SEEN.store(3);
    retire_overlays(state, host, host);
    EXPECT_TRUE(state.retiring_sets.empty());
    int open = 0;
    for (const auto& overlay : host.overlays())
        open += overlay.closed ? 0 : 1;
    EXPECT_EQ(open, 1);
    EXPECT_FALSE(log.contains_prefix("overlays: ordered out"));
}

TEST_F(ScreenSetTest, ReplacedSetIsRetiredFiveSecondsLaterWithoutTheRenderThread)
{
    desktop.set_screens({ screen({ 0, 0, 1440, 900 }, { 0, 0, 1440, 900 }, 1.0) });
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    // Generation 1 is acknowledged but generation 2 never is, so the clock alone can retire the
    // old window. Its number is read before the second rebuild replaces overlay_windows.
    SCREENS_GENERATION_SEEN.store(1);
    int64_t old_window = state.overlay_windows.at(0);
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    clock.advance_seconds(4.9);
    retire_overlays(state, host, host);
    EXPECT_FALSE(host.overlay(old_window)->closed);
    // 4.9 + 0.1 reaches the five seconds, which already counts as expired.
    clock.advance_seconds(0.1);
    retire_overlays(state, host, host);
    EXPECT_TRUE(host.overlay(old_window)->closed);
}

TEST_F(ScreenSetTest, StrayOverlayLevelWindowIsOrderedOutAndLogged)
{
    desktop.set_screens({ screen({ 0, 0, 1440, 900 }, { 0, 0, 1440, 900 }, 1.0) });
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    // A stray is visible, at the overlay level and not in the current set. 900 fails on level and
    // 901 on visibility, so two are reported.
    host.add_app_window(812, OVERLAY_WINDOW_LEVEL, true);
    host.add_app_window(815, OVERLAY_WINDOW_LEVEL, true);
    host.add_app_window(900, 0, true);
    host.add_app_window(901, OVERLAY_WINDOW_LEVEL, false);
    retire_overlays(state, host, host);
    EXPECT_TRUE(log.contains("overlays: ordered out 2 stale [812, 815]"));
    for (const AppWindow& window : host.windows()) {
        if (window.number == 812 || window.number == 815) {
            EXPECT_FALSE(window.visible);
        }
        if (window.number == state.overlay_windows.at(0) || window.number == 900) {
            EXPECT_TRUE(window.visible);
        }
    }
}

TEST_F(ScreenSetTest, NoScreensKeepsThePreviousSet)
{
    desktop.set_screens({ screen({ 0, 0, 1440, 900 }, { 0, 0, 1440, 900 }, 1.0) });
    ASSERT_TRUE(rebuild_overlays(state, desktop, host));
    // A copy, so that the comparison below would notice a set that was cleared or rebuilt.
    auto windows = state.overlay_windows;
    desktop.set_screens({});
    EXPECT_FALSE(rebuild_overlays(state, desktop, host));
    EXPECT_TRUE(log.contains("no screens"));
    EXPECT_EQ(SCREENS_GENERATION.load(), 1u);
    EXPECT_EQ(state.overlay_windows, windows);
}

TEST(RectListTest, FormatsAsABracketedList)
{
    EXPECT_EQ(format_rect_list({}), "[]");
    EXPECT_EQ(format_rect_list({ { 0, 25, 2880, 1800 }, { -1, 2, 3, 4 } }),
        "[Rect { l: 0, t: 25, r: 2880, b: 1800 }, Rect { l: -1, t: 2, r: 3, b: 4 }]");
}

}
}
