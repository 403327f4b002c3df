/*
 * Runs the frame loop against the fixture's desktop and clock, and checks it by its log lines, the
 * shared flags and the pixels of the overlay. Tests on the plain fixture mostly run the whole loop
 * with run_with() until its quit time; those on PauseFrameTest keep a FrameContext of their own
 * and call run_frame() once per step, moving the clock themselves. In both ways the screens have
 * to be published before anything is drawn. Settings, requests and the weather are shared state
 * that outlives a frame, so tests set them before the step that is to see them.
 */
#include "frame/tests/frame_loop_fixture.h"

#include "frame/frame_pacing.h"
#include "render/tests/png_decode.h"
#include "sim/snow_kinds.h"
#include "sim/step.h"
#include "weather/weather_slot.h"

#include <filesystem>

namespace tovrin {
namespace {

using testing::FrameLoopTest;

Opts quit_after(float seconds)
{
    Opts opts;
    opts.quit_after = seconds;
    return opts;
}

struct PacingCase {
    const char* name;
    bool on_battery;
    bool low_power;
    double idle_seconds;
    bool snowing;
    const char* fps;
};

TEST_F(FrameLoopTest, PacingFollowsPowerIdlenessAndFramesThatShowNothing)
{
    // Nothing but falling snow on a small screen keeps every case fast; the
    // minute's statistics line tells the frame rate the loop kept.
    const PacingCase cases[] = {
        { "plugged in", false, false, 10.0, true, "60.0" },
        { "on battery", true, false, 10.0, true, "30.0" },
        { "Low Power Mode", false, true, 10.0, true, "30.0" },
        { "away five minutes", false, false, 300.0, true, "30.0" },
        // No snow: after 30 frames that presented nothing the loop runs at 10
        // frames a second (30 frames in the first half second, then 595).
        { "nothing to show", false, false, 10.0, false, "10.4" },
    };
    set_screen(320, 200);
    for (const PacingCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts a new loop. The run before has left QUIT_REQUESTED set and its screens
        // taken, so the flag is cleared and the screens are published afresh.
        reset_screens_for_test();
        QUIT_REQUESTED.store(false);
        publish_screens();
        desktop.set_power(PowerState { test.on_battery, test.low_power });
        desktop.set_idle_seconds(test.idle_seconds);
        testing::set_snowing(test.snowing);
        log.clear();
        run_with(quit_after(61.0f));
        EXPECT_TRUE(log.contains("quit-after reached"));
        // For the last case that is 625 frames in 60 s, 10.42 a second, printed with one decimal.
        EXPECT_EQ(stats_value("fps"), test.fps);
        EXPECT_EQ(stats_value("battery"), test.on_battery ? "true" : "false");
        EXPECT_EQ(stats_value("low_power"), test.low_power ? "true" : "false");
    }
}

TEST_F(FrameLoopTest, FirstFiveSecondsAndMinuteLinesAndQuitAfter)
{
    open_two_windows();
    publish_screens();
    run_with(quit_after(61.5f));
    EXPECT_TRUE(log.contains("window corner radius 10 pt, 10 pt with a toolbar"));
    // Frames start every 16.667 ms; the 301st is the first at 5 s or later.
    EXPECT_TRUE(log.contains_prefix("first 5s: renderer=cpu frames=301 presented=")) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("menu bar on screen: [true], Dock window on screen: [false]"));
    EXPECT_TRUE(log.contains_prefix("stats: renderer=cpu fps=60.0 presented="));
    EXPECT_EQ(stats_value("screens"), "1");
    EXPECT_EQ(stats_value("instances"), "0");
    EXPECT_EQ(log.lines().back(), "quit-after reached");
    EXPECT_TRUE(QUIT_REQUESTED.load());
    {
        // The trees' area: the screen below the menu bar, down to the ground line.
        std::lock_guard guard(TREE_AREA.lock);
        EXPECT_EQ(TREE_AREA.rect, (std::optional<Rect> { Rect { 0, 25, 1280, 800 } }));
    }
    // The snow landed on the windows' tops: the overlay shows it above the first window.
    std::vector<uint32_t> pixels = shown_layer().shown_pixels();
    ASSERT_EQ(pixels.size(), 1280u * 800u);
    // The band has 500 x 10 pixels. A pixel counts when its top byte, the alpha, is above 128, and
    // more than a tenth of the band must be covered.
    int snowy = 0;
    for (int x = 100; x < 600; ++x)
        for (int y = 190; y < 200; ++y)
            snowy += (pixels[static_cast<size_t>(y) * 1280 + x] >> 24) > 128 ? 1 : 0;
    EXPECT_GT(snowy, 500);
}

TEST_F(FrameLoopTest, WaitsForTheFirstScreenSetWithoutDrawing)
{
    bool left_edit_mode = false;
    FrameTreeHooks hooks = frame_tree_hooks();
    // The hook is a lambda without captures, so it reaches the local flag through a static
    // pointer.
    static bool* flag = nullptr;
    flag = &left_edit_mode;
    hooks.leave_tree_edit_mode = [] { *flag = true; };
    set_frame_tree_hooks(hooks);
    Instant start = clock.now();
    // No screens are published here. Twenty waits bring the clock to exactly 1.0 s and the loop
    // makes one more before it stops, hence 1.05 s.
    run_with(quit_after(1.0f));
    // Twenty-one passes of 50 ms, no frame.
    EXPECT_EQ(clock.now().ns - start.ns, 21 * 50'000'000);
    EXPECT_TRUE(left_edit_mode);
    EXPECT_FALSE(log.contains_prefix("first 5s"));
    EXPECT_EQ(SCREENS_GENERATION_SEEN.load(), 0u);
    // The hook writes to a local variable of this test and must not stay installed after it
    // returns.
    reset_frame_tree_hooks_for_test();
}

TEST_F(FrameLoopTest, NewestScreenSetIsTakenAndTheReplacedOverlaysRetire)
{
    publish_screens();
    FrameContext context = new_frame_context(desktop.table(), make_world(1.0f, 7), clock.now());
    // The caller keeps the last generation taken; a call returns true only when a newer set has
    // arrived since then.
    uint64_t taken = 0;
    EXPECT_TRUE(take_new_screen_set(context, taken));
    EXPECT_EQ(SCREENS_GENERATION_SEEN.load(), 1u);
    EXPECT_FALSE(take_new_screen_set(context, taken));

    // Two sets are published before one is taken. The second wins, the 640x480 one is skipped, and
    // the seen generation goes from 1 straight to 3.
    set_screen(640, 480);
    publish_screens();
    set_screen(800, 600);
    publish_screens();
    EXPECT_TRUE(take_new_screen_set(context, taken));
    EXPECT_EQ(SCREENS_GENERATION_SEEN.load(), 3u);
    ASSERT_TRUE(context.screens);
    EXPECT_EQ(context.screens->layers.at(0).rect, (Rect { 0, 0, 800, 600 }));
    ASSERT_EQ(context.targets.size(), 1u);
    ASSERT_TRUE(context.targets[0]);
    EXPECT_EQ(context.targets[0]->width, 800);

    retire_overlays(overlays, host, host);
    EXPECT_TRUE(overlays.retiring_sets.empty());
    size_t open = 0;
    for (const auto& overlay : host.overlays())
        open += overlay.closed ? 0 : 1;
    EXPECT_EQ(open, 1u);

    // A generation whose message went missing still counts as taken.
    SCREENS_GENERATION.store(4);
    EXPECT_FALSE(take_new_screen_set(context, taken));
    EXPECT_EQ(SCREENS_GENERATION_SEEN.load(), 4u);
}

class PauseFrameTest : public FrameLoopTest {
protected:
    void SetUp() override
    {
        FrameLoopTest::SetUp();
        open_two_windows();
        publish_screens();
        context = std::make_unique<FrameContext>(new_frame_context(desktop.table(), make_world(1.0f, 99), clock.now()));
        context->snapshot_done = true;
        uint64_t taken = 0;
        take_new_screen_set(*context, taken);
        // Ten seconds of snow, so the overlay shows something.
        for (int frame = 0; frame < 600; ++frame)
            step();
    }

    // One frame, then one period on the clock, in place of the wait between frames. A paused frame
    // also sleeps by itself inside run_frame(), which comes on top.
    void step()
    {
        context->frame_started_at = clock.now();
        run_frame(*context);
        clock.advance_ns(FRAME_PERIOD_NS);
    }

    bool overlay_empty() const
    {
        for (uint32_t pixel : shown_layer().shown_pixels())
            if (pixel != 0)
                return false;
        return true;
    }

    std::unique_ptr<FrameContext> context;
};

TEST_F(PauseFrameTest, ALockedScreenPresentsOneEmptyFrameAndSleeps)
{
    ASSERT_FALSE(overlay_empty());
    desktop.lock_screen(true);
    // The session is checked with the power, every two seconds.
    uint64_t changes = shown_layer().contents_changes();
    // Up to 150 frames, or 2.5 s, is enough to reach the next two-second check. Stopping at the
    // first paused frame matters, because the checks below are about that frame.
    for (int frame = 0; frame < 150 && !context->pauses.pause_reason; ++frame)
        step();
    ASSERT_EQ(context->pauses.pause_reason, std::optional<std::string>("screen locked"));
    EXPECT_TRUE(log.contains("pause: screen locked"));
    EXPECT_TRUE(overlay_empty());
    uint32_t empty_frames = context->empty_frames;
    uint64_t after_pause = shown_layer().contents_changes();
    EXPECT_GT(after_pause, changes);

    Instant before = clock.now();
    step();
    step();
    EXPECT_EQ(shown_layer().contents_changes(), after_pause);
    // Each paused frame sleeps 100 ms itself (the test adds one period per frame).
    EXPECT_EQ(clock.now().ns - before.ns, 2 * (100'000'000 + FRAME_PERIOD_NS));
    EXPECT_EQ(context->empty_frames, empty_frames);

    desktop.lock_screen(false);
    // One frame is enough although far less than two seconds have passed, so a paused loop does
    // not wait for the regular check to notice the unlock.
    step();
    EXPECT_FALSE(context->pauses.pause_reason);
    EXPECT_TRUE(log.contains("resume (was: screen locked)"));
    // The first frame after the pause has a short time step.
    EXPECT_LE(context->world.frame_dt, 0.05f);
}

TEST_F(PauseFrameTest, PowerChangesAreLoggedAtTheNextCheck)
{
    // Power is read every two seconds; a change is logged once.
    desktop.set_power(PowerState { true, false });
    // 250 frames are a little over four seconds, so at least two checks fall in them and a count
    // of one shows that the second stayed silent.
    for (int frame = 0; frame < 250; ++frame)
        step();
    auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "power: battery=true low_power=false"), 1);
    EXPECT_TRUE(context->on_battery);
    desktop.set_power(PowerState { true, true });
    for (int frame = 0; frame < 121; ++frame)
        step();
    EXPECT_TRUE(log.contains("power: battery=true low_power=true"));
    EXPECT_EQ(frame_period_ns(context->empty_frames, context->on_battery, context->low_power, context->idle_seconds), SLOW_FRAME_PERIOD_NS);
}

TEST_F(PauseFrameTest, AShyPauseKeepsTheLastPicture)
{
    testing::set_shy(1, true);
    uint64_t changes = shown_layer().contents_changes();
    step();
    ASSERT_EQ(context->pauses.pause_reason, std::optional<std::string>("snowmen hidden"));
    step();
    // Unlike a lock, this pause draws no empty frame: the count stays the same and the snow is
    // still in the layer, so the slow fade of the window has something to show.
    EXPECT_EQ(shown_layer().contents_changes(), changes);
    EXPECT_FALSE(overlay_empty());
    EXPECT_TRUE(HIDDEN_BY_SHY.load());
}

TEST_F(PauseFrameTest, ClearingTheSnowAlsoDropsClumpsStillToBurst)
{
    // This clump is neither a particle nor snow on a pile yet. If the clearing left it in its
    // list, it could still burst in the second that follows.
    context->world.delayed_bursts.push_back(DelayedBurst { 0.5f, 300.0f, 100.0f, 0.0f, 40.0f, 0.5f });
    // Without this, new flakes would fall after the clearing and the checks for an empty world
    // would fail.
    testing::set_snowing(false);
    CLEAR_SNOW_REQUEST.store(true);
    step();
    EXPECT_FALSE(CLEAR_SNOW_REQUEST.load());
    EXPECT_TRUE(context->world.delayed_bursts.empty());
    EXPECT_TRUE(context->world.particles.empty());
    EXPECT_EQ(total_pile_snow(context->world), 0.0);
    // A second later nothing has come back.
    for (int frame = 0; frame < 60; ++frame)
        step();
    EXPECT_TRUE(context->world.particles.empty());
    EXPECT_TRUE(overlay_empty());
}

TEST_F(PauseFrameTest, WhileTheAmountIsAutomaticTheWeatherSetsLevelKindWindAndThaw)
{
    // The menu says light fresh snow; the weather says a wet, thawing blizzard.
    testing::set_amount(0, 1, true);
    WeatherReport report;
    report.wind_push = 40.0f;
    report.gustiness = 1.25f;
    report.snow_type = 3;
    report.snowing = true;
    report.level = 3;
    report.thaw = true;
    {
        std::lock_guard guard(WEATHER.lock);
        WEATHER.report = report;
    }
    step();
    const SnowWorld& world = context->world;
    EXPECT_EQ(world.weather_wind, 40.0f);
    EXPECT_EQ(world.gustiness, 1.25f);
    EXPECT_TRUE(world.melt);
    EXPECT_TRUE(world.storm_wanted);
    // The density tells which kind was applied: the report's 3, not the menu's 1.
    EXPECT_EQ(world.snow.density, snow_kind_by_number(3)->density);

    // Nothing forecast: no blizzard from the menu either.
    testing::set_amount(3, 1, true);
    report.snowing = false;
    report.thaw = false;
    {
        std::lock_guard guard(WEATHER.lock);
        WEATHER.report = report;
    }
    step();
    EXPECT_FALSE(world.storm_wanted);
    EXPECT_FALSE(world.melt);

    // The amount by hand: the menu's level and kind, no weather wind.
    testing::set_amount(3, 1, false);
    step();
    // The stored report still has a wind of 40 and a gustiness of 1.25, but with the amount set by
    // hand they are not used.
    EXPECT_EQ(world.weather_wind, 0.0f);
    EXPECT_EQ(world.gustiness, 0.0f);
    EXPECT_TRUE(world.storm_wanted);
    EXPECT_EQ(world.snow.density, snow_kind_by_number(1)->density);
    reset_weather_for_test();
}

TEST_F(FrameLoopTest, SnapshotWritesTheSnowAndTheSchematicDesktop)
{
    open_two_windows();
    publish_screens();
    std::string path = join_path(home.path(), "shot.png");
    Opts opts = quit_after(8.0f);
    opts.snapshot = path;
    opts.snapshot_after = 5.0f;
    run_with(opts);
    std::string overlay_path = join_path(home.path(), "shot-overlay.png");
    EXPECT_TRUE(log.contains("snapshot written: " + path + " and " + overlay_path + " (1280x800, 3 windows)")
        || log.contains("snapshot written: " + path + " and " + overlay_path + " (1280x800, 2 windows)"));

    auto snow = testing::decode_png(testing::read_file_bytes(overlay_path));
    auto composite = testing::decode_png(testing::read_file_bytes(path));
    ASSERT_TRUE(snow);
    ASSERT_TRUE(composite);
    ASSERT_EQ(snow->width, 1280u);
    ASSERT_EQ(composite->height, 800u);
    // Snow lies along the first window's top: opaque white in the snow
    // picture, and brighter than the desktop behind it in the composite.
    auto count_snow = [&](uint32_t top) {
        int count = 0;
        for (uint32_t x = 100; x < 600; ++x) {
            for (uint32_t y = top; y < top + 4; ++y) {
                // Four bytes a pixel, with alpha at offset 3: x = 100, y = 196 starts at byte (196
                // * 1280 + 100) * 4 = 1003920. At most 500 x 4 = 2000 pixels can count.
                size_t at = (static_cast<size_t>(y) * 1280 + x) * 4;
                if (snow->rgba[at + 3] > 200 && composite->rgba[at] > 180)
                    ++count;
            }
        }
        return count;
    };
    int lying = count_snow(196);
    EXPECT_GT(lying, 100) << "air " << count_snow(140);
    // The same band in the open air holds only a few flakes.
    EXPECT_LT(count_snow(140) * 5, lying);
    std::filesystem::copy_file(path, testing::test_output_dir() + "/frame-loop-snapshot.png", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(overlay_path, testing::test_output_dir() + "/frame-loop-snapshot-overlay.png", std::filesystem::copy_options::overwrite_existing);
}

TEST_F(FrameLoopTest, SnapshotIntoAMissingFolderIsLoggedAndTheLoopGoesOn)
{
    publish_screens();
    // The folder is not created, so neither file can be written. Each failure is logged
    // separately, and the line at five seconds, after the attempt at one second, shows that frames
    // kept coming.
    std::string path = join_path(home.path(), "missing/shot.png");
    Opts opts = quit_after(7.0f);
    opts.snapshot = path;
    opts.snapshot_after = 1.0f;
    run_with(opts);
    EXPECT_TRUE(log.contains("snapshot: can't write " + join_path(home.path(), "missing/shot-overlay.png") + ": No such file or directory"));
    EXPECT_TRUE(log.contains("snapshot: can't write " + path + ": No such file or directory"));
    EXPECT_FALSE(log.contains_prefix("snapshot written"));
    EXPECT_TRUE(log.contains_prefix("first 5s: "));
}

}
}
