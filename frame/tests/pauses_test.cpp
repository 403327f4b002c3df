// Pauses and shy mode: the reason's precedence, the transition machine and
// its log lines, per-screen pauses, panels, the overlay fade and the snowmen.

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

#include "frame/pauses.h"
#include "frame/tests/desktop_fixture.h"
#include "sim/step.h"

namespace tovrin {
namespace {

// The fields are the arguments of update_pauses. A test changes them and calls frame(), which
// applies the rules once at the clock's present time. The snow world is not simulated here, so
// figures leave only where a test says so.
class Pauses : public DesktopTest {
protected:
    Pauses()
        : world(make_world(1.0f, 1))
    {
        desktop.add_app_window(1, 20);
        desktop.add_app_window(7, 3);
    }

    // One frame of the pause rules.
    void frame() { update_pauses(pauses, scan, screens, session, world, desktop); }

    void every_screen_full() { scan.screen_pauses = { ScreenPause { 0, "full-screen window #5 on screen 0" } }; }

    // A snowman of three balls standing on the ground, with a face on its top ball.
    void add_snowman(int32_t first_id, uint64_t ground_pile = 0, int8_t walk_dir = 1)
    {
        // Ball ids run from first_id to first_id + 2 and the last one carries the face, so callers
        // keep their first ids at least three apart. The face matters: a figure without one does
        // not hold up a shy pause.
        Figure figure;
        for (int32_t id = first_id; id < first_id + 3; ++id) {
            Ball ball;
            ball.id = id;
            if (id == first_id + 2)
                ball.face = Face {};
            world.balls.push_back(ball);
            figure.balls.push_back(id);
        }
        figure.support = FigureSupport::GroundPile;
        figure.key = ground_pile;
        figure.walk_dir = walk_dir;
        world.figures.push_back(figure);
    }

    // The log's pause and resume lines, without those of single screens.
    std::vector<std::string> transitions()
    {
        // Lines about one screen can begin with "pause: " too, as in "pause: monitor Rect ...", so
        // they have to be told apart before the prefix is matched.
        std::vector<std::string> lines;
        for (const auto& line : log.lines()) {
            bool monitor = line.starts_with("pause: monitor") || line.starts_with("resume: monitor");
            if (!monitor && (line.starts_with("pause: ") || line.starts_with("resume (")))
                lines.push_back(line);
        }
        return lines;
    }

    ScreensMessage screens = one_screen();
    ScanState scan;
    PauseState pauses;
    std::optional<std::string> session;
    SnowWorld world;
};

// The state seen by one frame and the result expected from it. A null session gives no reason to
// pause, and a null reason means that the snow must be running.
struct PauseStep {
    const char* session;
    bool payment_sheet;
    bool every_screen_full;
    bool sharing;
    double seconds_before;
    const char* reason;
};

struct PauseSequence {
    const char* name;
    uint8_t shy_mode;
    uint8_t shy_snow;
    std::vector<PauseStep> steps;
    std::vector<std::string> logged;
    bool hidden_by_shy;
    // Fade jobs left on the main queue. One is queued when a pause starts and one when it ends,
    // but none when only the reason changes: going from locked to sharing leaves 1.
    size_t fades;
};

TEST_F(Pauses, ReasonSequences)
{
    // In the precedence case each step takes away the strongest cause. The share is last seen in
    // the fourth step; the frames 0.1 s and 4.9 s later still pause, and the one at 5.0 s resumes.
    // HIDDEN_BY_SHY does not follow a mere change of reason: it stays false when a lock turns into
    // sharing, and true when hide mode turns into the screen saver.
    const PauseSequence sequences[] = {
        { "a lock and an unlock",
            0, 1,
            {
                { "screen locked", false, false, false, 0, "screen locked" },
                { "screen locked", false, false, false, 0.1, "screen locked" },
                { nullptr, false, false, false, 0.1, nullptr },
            },
            { "pause: screen locked", "resume (was: screen locked)" }, false, 2 },
        { "locked while sharing",
            0, 1,
            {
                { "screen locked", false, false, true, 0, "screen locked" },
                { nullptr, false, false, true, 0.1, "sharing screen" },
            },
            { "pause: screen locked", "pause: sharing screen" }, false, 1 },
        { "precedence, then the release after a shy pause",
            0, 1,
            {
                { "display asleep", true, true, true, 0, "display asleep" },
                { nullptr, true, true, true, 0.1, "payment sheet" },
                { nullptr, false, true, true, 0.1, "every screen has a full-screen app" },
                { nullptr, false, false, true, 0.1, "sharing screen" },
                // Shy mode lasts 5 s after the last share was seen.
                { nullptr, false, false, false, 0.1, "sharing screen" },
                { nullptr, false, false, false, 4.8, "sharing screen" },
                { nullptr, false, false, false, 0.1, nullptr },
            },
            { "pause: display asleep", "pause: payment sheet", "pause: every screen has a full-screen app", "pause: sharing screen",
                "resume (was: sharing screen)" },
            true, 2 },
        { "hide mode",
            1, 1,
            { { nullptr, false, false, false, 0, "snowmen hidden" }, { "screen saver", false, false, false, 0.1, "screen saver" } },
            { "pause: snowmen hidden", "pause: screen saver" }, true, 1 },
        { "share mode without hiding the snow",
            0, 0,
            { { nullptr, false, false, true, 0, nullptr }, { nullptr, false, false, true, 5, nullptr } },
            {}, false, 0 },
        { "shy mode off",
            2, 1,
            { { nullptr, false, false, true, 0, nullptr }, { nullptr, false, true, true, 0.1, "every screen has a full-screen app" } },
            { "pause: every screen has a full-screen app" }, false, 1 },
        { "shy mode beyond its values counts as off",
            7, 1,
            { { nullptr, false, false, true, 0, nullptr } },
            {}, false, 0 },
    };
    for (const auto& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        reset_all();
        log.clear();
        // Jobs left by the sequence before would otherwise be counted among this one's fades.
        desktop.drain_main_queue();
        pauses = PauseState {};
        scan = ScanState {};
        set_shy_mode(sequence.shy_mode);
        set_shy_snow(sequence.shy_snow);
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const PauseStep& step = sequence.steps[i];
            SCOPED_TRACE(i);
            advance_seconds(step.seconds_before);
            session = step.session ? std::optional<std::string>(step.session) : std::nullopt;
            scan.payment_sheet = step.payment_sheet;
            scan.screen_pauses.clear();
            if (step.every_screen_full)
                every_screen_full();
            SHARING_DETECTED = step.sharing;
            frame();
            EXPECT_EQ(pauses.pause_reason, step.reason ? std::optional<std::string>(step.reason) : std::nullopt);
            EXPECT_EQ(PAUSED.load(), step.reason != nullptr);
        }
        EXPECT_EQ(transitions(), sequence.logged);
        EXPECT_EQ(HIDDEN_BY_SHY.load(), sequence.hidden_by_shy);
        EXPECT_EQ(desktop.pending_jobs(), sequence.fades);
    }
}

TEST_F(Pauses, APauseRecordsItsStartAndDropsHeldClicks)
{
    {
        std::lock_guard lock(CLICK_QUEUE.lock);
        CLICK_QUEUE.events.push_back(ClickEvent { 10, 1, 20 });
    }
    {
        std::lock_guard lock(SNOW_GRAB_RECTS.lock);
        SNOW_GRAB_RECTS.rects.push_back(Rect { 0, 0, 10, 10 });
    }
    PRESS_TAKEN = true;
    session = "screen locked";
    frame();
    Instant began = now();
    EXPECT_EQ(PAUSED_SINCE.instant, began);
    EXPECT_TRUE(CLICK_QUEUE.events.empty());
    EXPECT_TRUE(SNOW_GRAB_RECTS.rects.empty());
    EXPECT_FALSE(PRESS_TAKEN.load());

    // Another reason keeps the start and the flags.
    advance_seconds(1);
    // PRESS_TAKEN is set again by hand to tell the start of a pause from a change of reason: only
    // the start clears it.
    session = "display asleep";
    PRESS_TAKEN = true;
    frame();
    EXPECT_EQ(PAUSED_SINCE.instant, began);
    EXPECT_TRUE(PRESS_TAKEN.load());

    advance_seconds(1);
    session.reset();
    world.motion_hold = 0.5f;
    frame();
    EXPECT_EQ(PAUSED_SINCE.instant, std::nullopt);
    // Window piles ignore window motion for 2 s after the snow resumes.
    EXPECT_EQ(world.motion_hold, 2.0f);
    EXPECT_EQ(pauses.resume_deadline.ns, now().ns + 2'000'000'000);
}

TEST_F(Pauses, TheFadeHidesOverlaysAtOnceOrSlowlyForShyPauses)
{
    session = "screen locked";
    frame();
    // The frame only queues the fade. The alpha changes when the main queue is drained, so each
    // check below needs a drain first.
    ASSERT_EQ(desktop.drain_main_queue(), 1u);
    EXPECT_EQ(desktop.app_window_alpha(1), 0.0);
    EXPECT_EQ(desktop.app_window_animation(1), 0.0);
    EXPECT_EQ(desktop.app_window_alpha(7), 1.0);

    session.reset();
    frame();
    desktop.drain_main_queue();
    EXPECT_EQ(desktop.app_window_alpha(1), 1.0);

    // Mode 1 gives the shy reason "snowmen hidden", whose fade has an animation of 0.5 instead of
    // 0.0.
    set_shy_mode(1);
    frame();
    desktop.drain_main_queue();
    EXPECT_EQ(desktop.app_window_alpha(1), 0.0);
    EXPECT_EQ(desktop.app_window_animation(1), 0.5);
}

TEST_F(Pauses, TheFadeDoesNothingOffTheMainThread)
{
    PAUSED = true;
    std::thread other([] { fade_overlay_windows(); });
    other.join();
    EXPECT_EQ(desktop.app_window_alpha(1), 1.0);
}

TEST_F(Pauses, OneFullScreenAmongTwoBlocksOnlyThatScreen)
{
    screens = two_screens();
    // Screen 4 does not exist and must not count: two entries for two screens would otherwise look
    // like every screen being full.
    scan.screen_pauses = { ScreenPause { 1, "full-screen window #5 on screen 1" }, ScreenPause { 4, "gone screen" } };
    frame();
    EXPECT_EQ(pauses.pause_reason, std::nullopt);
    EXPECT_EQ(pauses.frame_blocked_rects, (std::vector<Rect> { { 1920, 0, 3840, 1080 } }));
    EXPECT_TRUE(log.contains("pause: monitor Rect { l: 1920, t: 0, r: 3840, b: 1080 } (full-screen window #5 on screen 1)"));
    EXPECT_EQ(DOCK_PROBE_COUNTDOWN.load(), 20);

    // The countdown is set to 20 when a screen becomes paused. Clearing it by hand shows that a
    // frame with the same paused screens neither sets it nor logs again.
    DOCK_PROBE_COUNTDOWN = 0;
    log.clear();
    frame();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(DOCK_PROBE_COUNTDOWN.load(), 0);

    scan.screen_pauses.push_back(ScreenPause { 0, "Mission Control on screen 0" });
    frame();
    EXPECT_EQ(pauses.pause_reason, "every screen has a full-screen app");

    scan.screen_pauses = { ScreenPause { 0, "Mission Control on screen 0" } };
    frame();
    EXPECT_TRUE(log.contains("resume: monitor Rect { l: 1920, t: 0, r: 3840, b: 1080 }"));
    EXPECT_EQ(pauses.pause_reason, std::nullopt);
}

TEST_F(Pauses, PanelsAreBlockedAfterThePausedScreensAndLoggedOnChange)
{
    screens = two_screens();
    scan.screen_pauses = { ScreenPause { 1, "Mission Control on screen 1" } };
    scan.panel_rects = { Rect { 10, 20, 300, 200 } };
    frame();
    EXPECT_EQ(pauses.frame_blocked_rects, (std::vector<Rect> { { 1920, 0, 3840, 1080 }, { 10, 20, 300, 200 } }));
    EXPECT_TRUE(log.contains("panels: [Rect { l: 10, t: 20, r: 300, b: 200 }]"));
    log.clear();
    frame();
    EXPECT_FALSE(log.contains_prefix("panels:"));
    scan.panel_rects.clear();
    frame();
    EXPECT_TRUE(log.contains("panels: []"));
}

TEST_F(Pauses, AStandingSnowmanDelaysTheShyPauseByThreeSeconds)
{
    // Nothing moves the figure, so it is still standing at the end and the pause has to come from
    // the time limit: no reason at 2.9 s, "sharing screen" at 3.0 s.
    add_snowman(1);
    SHARING_DETECTED = true;
    frame();
    EXPECT_EQ(pauses.pause_reason, std::nullopt);
    EXPECT_TRUE(world.snowmen_hidden);
    EXPECT_TRUE(world.shy_share_mode);
    EXPECT_EQ(world.figures[0].shy_time, 1.0f);
    advance_seconds(2.9);
    frame();
    EXPECT_EQ(pauses.pause_reason, std::nullopt);
    advance_seconds(0.1);
    frame();
    EXPECT_EQ(pauses.pause_reason, "sharing screen");
    EXPECT_TRUE(HIDDEN_BY_SHY.load());
}

TEST_F(Pauses, SnowmenThatWentAwayOrHaveNoFaceDoNotDelayThePause)
{
    add_snowman(1);
    // Each figure is ruled out in its own way: the first has gone away, the second loses the face
    // of ball 12, the last one added. If either counted, the pause would wait.
    world.figures[0].mode = FigureMode::Away;
    add_snowman(10);
    world.balls.back().face.reset();
    SHARING_DETECTED = true;
    frame();
    EXPECT_EQ(pauses.pause_reason, "sharing screen");
}

TEST_F(Pauses, WithoutHidingTheSnowOnlyTheSnowmenLeaveAndReturnFiveSecondsLater)
{
    set_shy_snow(0);
    add_snowman(1);
    SHARING_DETECTED = true;
    frame();
    EXPECT_TRUE(world.snowmen_hidden);
    EXPECT_EQ(pauses.pause_reason, std::nullopt);
    SHARING_DETECTED = false;
    // The departure is set by hand. The five seconds count from the last frame that saw sharing,
    // so at 4.9 s the snowmen are still hidden and at 5.0 s they return.
    world.figures[0].mode = FigureMode::Away;
    advance_seconds(4.9);
    frame();
    EXPECT_TRUE(world.snowmen_hidden);
    advance_seconds(0.1);
    frame();
    EXPECT_FALSE(world.snowmen_hidden);
    EXPECT_EQ(world.figures[0].shy_time, 0.0f);
}

TEST_F(Pauses, AfterAShyPauseSnowmenStayHiddenHalfASecond)
{
    set_shy_mode(1);
    frame();
    ASSERT_EQ(pauses.pause_reason, "snowmen hidden");
    EXPECT_TRUE(world.snowmen_hidden);

    // Mode 2 turns shy mode off, which ends this pause in the next frame; the five seconds after a
    // share do not apply.
    set_shy_mode(2);
    advance_seconds(0.1);
    frame();
    EXPECT_EQ(pauses.pause_reason, std::nullopt);
    EXPECT_TRUE(HIDDEN_BY_SHY.load());
    EXPECT_EQ(pauses.shy_release_at, now());
    EXPECT_TRUE(world.snowmen_hidden);
    EXPECT_FALSE(world.shy_share_mode);

    advance_seconds(0.499);
    frame();
    EXPECT_TRUE(world.snowmen_hidden);
    advance_seconds(0.001);
    frame();
    EXPECT_FALSE(world.snowmen_hidden);
}

TEST_F(Pauses, ReturningSnowmenAreStaggeredPerGroundPileAndSide)
{
    // With the snow left visible there is no pause, so the half second after a shy pause does not
    // get in the way and the snowmen may return in the very next frame.
    set_shy_snow(0);
    set_shy_mode(1);
    add_snowman(1, 0, 1);
    add_snowman(10, 0, 1);
    add_snowman(20, 0, -1);
    add_snowman(30, 1, 1);
    add_snowman(40, 0, 1);
    add_snowman(50, 0, 1);
    // It shares key 0 and direction 1 with three others, but it stands on a window pile and must
    // not take a place in their queue.
    world.figures[5].support = FigureSupport::WindowPile;
    frame();
    for (auto& figure : world.figures)
        figure.mode = FigureMode::Away;
    set_shy_mode(2);
    frame();
    ASSERT_FALSE(world.snowmen_hidden);
    std::vector<float> delays;
    for (const auto& figure : world.figures)
        delays.push_back(figure.shy_time);
    // A negative shy_time is a wait before the return, 0.3 s longer for each snowman ahead with
    // the same ground pile and direction. The first, second and fifth share pile 0 and direction 1
    // and get 0, -0.3 and -0.6; the third walks the other way and the fourth stands on pile 1.
    // Since -0.0f equals 0.0f, the sign of a zero is not checked.
    EXPECT_EQ(delays, (std::vector<float> { -0.0f, -0.3f, -0.0f, -0.0f, -0.6f, 0.0f }));
}

}
}
