/*
 * Pins down the start sequence: picking the renderer, spotting a translocated copy, wording the
 * start line and running start_renderer. The first three are called directly with plain values,
 * and a LogCapture shows what was logged where that matters. The last runs against a headless
 * desktop and overlay host, with callbacks that append to one list so their order can be compared.
 * It changes process-wide state, so that state is reset both before and after it.
 */
#include "render/renderer_startup.h"

#include "base/log.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_overlays.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(RendererChoiceTest, CpuOnRequestLeavesTheGpuAloneAndLogsNothing)
{
    struct Case {
        const char* setting;
        bool option;
    };
    // Either the setting "cpu" or a true option is enough by itself: the "metal" and "" rows still
    // give null because their option is set. Null stands for the CPU renderer, as the description
    // check below relies on.
    const Case cases[] = { { "cpu", false }, { "metal", true }, { "", true }, { "cpu", true } };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.setting);
        LogCapture log;
        EXPECT_EQ(choose_renderer(test.setting, test.option, GlRendererOptions { true }), nullptr);
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(renderer_description(nullptr), CPU_RENDERER_DESCRIPTION);
}

TEST(TranslocationTest, OnlyAPathBelowAppTranslocationCounts)
{
    // One capture spans all three calls, so the final count of 1 also shows that the two rejected
    // paths added no line.
    LogCapture log;
    EXPECT_FALSE(check_translocation(""));
    EXPECT_FALSE(check_translocation("/opt/tovrin/bin/tovrin"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(check_translocation("/private/var/folders/x/AppTranslocation/1234/d/Tovrin.app/Contents/MacOS/Tovrin"));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains_prefix("running from a translocated copy (/private/var/folders/x/AppTranslocation/"));
}

TEST(StartLineTest, NamesRendererScaleScreensAccessibilityAndOptions)
{
    // A whole scale is written without decimals: 2.0f becomes k=2.
    EXPECT_EQ(format_start_line("Linux 6.1.0", CPU_RENDERER_DESCRIPTION, 2.0f, "#0 screen ", false, "Opts { cpu: true }"),
        "start v1.2.4 arch=x86_64 macos=\"Linux 6.1.0\" renderer=cpu (CpuRaster into double-buffered IOSurface layer "
        "contents) k=2 screens=[#0 screen ] accessibility=not granted (snowballs off until allowed) opts=Opts { cpu: true }");
    EXPECT_NE(format_start_line("", "x", 1.0f, "", true, "").find(" accessibility=granted opts="), std::string::npos);
}

TEST(StartRendererTest, RunsOnceAndStartsTheThreadAfterTheFirstScreenSet)
{
    reset_renderer_startup_for_test();
    reset_screens_for_test();
    HeadlessDesktop desktop;
    ScreenInfo screen;
    screen.frame = { 0, 0, 1280, 800 };
    screen.visible_frame = { 0, 0, 1280, 775 };
    desktop.set_screens({ screen });
    HeadlessOverlayHost host;
    OverlayState overlays;
    LogCapture log;

    std::vector<std::string> calls;
    RendererStart start;
    start.renderer_setting = "cpu";
    start.refresh_accessibility = [&] {
        calls.push_back("accessibility");
        return true;
    };
    start.opts_text = "Opts { }";
    // Reading the generation inside the callback is what proves the order: 1 means the screen set
    // was already in place when the thread was started.
    start.start_render_thread = [&] { calls.push_back("thread at generation " + std::to_string(SCREENS_GENERATION.load())); };
    start.probe_dock = [&] { calls.push_back("dock"); };

    EXPECT_TRUE(start_renderer(overlays, desktop, host, start));
    EXPECT_EQ(calls, (std::vector<std::string> { "accessibility", "thread at generation 1", "dock" }));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains_prefix("start v1.2.4 arch=x86_64 macos=\""));
    EXPECT_NE(log.lines()[0].find(" k=1 screens=[#0 frame=(0,0 1280x800) "), std::string::npos);
    EXPECT_NE(log.lines()[0].find(" accessibility=granted opts=Opts { }"), std::string::npos);

    // A repeated call reports false and has no effects: still three callbacks, generation 1 and
    // one overlay for the single screen.
    EXPECT_FALSE(start_renderer(overlays, desktop, host, start));
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(SCREENS_GENERATION.load(), 1u);
    EXPECT_EQ(host.overlays().size(), 1u);
    reset_renderer_startup_for_test();
    reset_screens_for_test();
}

}
}
