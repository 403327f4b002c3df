// One whole headless frame (scan, tracking, step, scene, rasterising into
// both surfaces in turn, presenting) on a 2560 x 1440 desktop in a blizzard,
// in the steady state after twenty simulated seconds. Each repetition is one
// frame, so the aggregates are the median and the 95th percentile per frame.

#include "base/clock.h"
#include "config/options.h"
#include "frame/frame_function.h"
#include "frame/frame_pacing.h"
#include "frame/render_thread.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_overlays.h"
#include "render/screens.h"
#include "sim/step.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tovrin {

// Times the real frame function against a scripted desktop and a manual clock. One HeadlessFrame
// is built on first use; its constructor installs the clock and settings, opens the windows, makes
// overlays and context, and then warms up. Every repetition continues that same world by one
// run_one call, which moves the clock on by one period however long the frame really took.
void set_blizzard_for_bench();

namespace {

constexpr int WARM_UP_FRAMES = 20 * 60;

// The object must stay in place while frames run, because set_clock is given the address of its
// clock member.
struct HeadlessFrame {
    ManualClock clock;
    HeadlessDesktop desktop;
    HeadlessOverlayHost host;
    OverlayState overlays;
    std::unique_ptr<FrameContext> context;

    HeadlessFrame()
    {
        set_clock(&clock);
        OPTS.set_for_test(Opts {});
        set_blizzard_for_bench();
        ScreenInfo screen;
        screen.frame = { 0, 0, 2560, 1440 };
        // The heights add up to the full screen: 70 + 1345 + 25 = 1440, where 25 is the height of
        // the menu bar window below.
        screen.visible_frame = { 0, 70, 2560, 1345 };
        desktop.set_screens({ screen });
        desktop.set_idle_seconds(10.0);
        ScriptedWindow menu_bar;
        menu_bar.owner_pid = 88;
        menu_bar.layer = 24;
        menu_bar.bounds = PointRect { 0, 0, 2560, 25 };
        menu_bar.listed_by_accessibility = false;
        desktop.open_window(menu_bar);
        const PointRect windows[] = { { 100, 200, 900, 600 }, { 1100, 150, 700, 500 }, { 1900, 400, 560, 700 },
            { 300, 900, 1200, 400 }, { 1600, 1000, 800, 300 } };
        for (const PointRect& bounds : windows) {
            ScriptedWindow window;
            window.owner_pid = 400;
            window.owner_name = "Editor";
            window.bounds = bounds;
            desktop.open_window(window);
        }
        // Screens and windows are set up before this, since the overlays and the context are made
        // from the desktop.
        rebuild_overlays(overlays, desktop, host);
        context = std::make_unique<FrameContext>(new_frame_context(desktop.table(), make_world(1.0f, 12345), clock.now()));
        uint64_t taken = 0;
        take_new_screen_set(*context, taken);
        for (int frame = 0; frame < WARM_UP_FRAMES; ++frame)
            run_one();
    }

    void run_one()
    {
        context->frame_started_at = clock.now();
        run_frame(*context);
        clock.advance_ns(FRAME_PERIOD_NS);
        // Drained after every frame, so that what one frame queued does not pile up into later
        // ones; this is part of the measured time.
        desktop.drain_main_queue();
    }
};

HeadlessFrame& headless_frame()
{
    static HeadlessFrame frame;
    return frame;
}

void BM_HeadlessFrameBlizzard2560x1440(benchmark::State& state)
{
    HeadlessFrame& frame = headless_frame();
    // The frame object was fetched before this loop, which keeps construction and warm-up out of
    // the timing.
    for (auto _ : state)
        frame.run_one();
    state.counters["particles"] = static_cast<double>(frame.context->world.particles.size());
}

double percentile_95(const std::vector<double>& values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty())
        return 0.0;
    // Rounds to the nearest rank: 600 values give 0.95 * 599 + 0.5 = 569.55, so index 569.
    size_t index = static_cast<size_t>(0.95 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

// Statistics are computed over repetitions, so more than one iteration would average frames
// together and hide the slow ones from the percentile.
BENCHMARK(BM_HeadlessFrameBlizzard2560x1440)
    ->Iterations(1)
    ->Repetitions(600)
    ->ComputeStatistics("p95", percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}
}
