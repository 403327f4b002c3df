// The intro on a fake clock: its timeline with and without reduced motion,
// with a compositing manager that ends or starts while it runs, and skipping
// it by a click or a key.

#include "ui/intro.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/options.h"
#include "config/settings.h"
#include "frame/desktop_state.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/headless_run_loop.h"
#include "platform/headless/recording_toolkit.h"
#include "texts/localisation.h"
#include "ui/shared_controls.h"
#include "ui/wizard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tovrin {
namespace {

class Intro : public ::testing::Test {
protected:
    Intro()
        : language_(Lang::En)
        , clock_scope_(clock_)
        , installed_(desktop_.table())
    {
        set_run_loop(&loop_);
        set_toolkit(&toolkit_);
        OPTS.set_for_test(Opts {});
        UI_CONTROLLER = std::make_shared<TovrinUi>();
        ScreenInfo first;
        first.frame = { 0, 0, 1440, 900 };
        ScreenInfo second;
        second.frame = { 1440, 0, 1920, 1080 };
        desktop_.set_screens({ first, second });
        reset_desktop_state_for_test();
    }
    ~Intro() override
    {
        reset_interface_controller_for_test();
        reset_desktop_state_for_test();
        OPTS.set_for_test();
        set_toolkit(nullptr);
        set_run_loop(nullptr);
    }

    void advance_to(double seconds)
    {
        const int64_t target = std::llround(seconds * 1e9);
        clock_.advance_ns(target - elapsed_ns_);
        elapsed_ns_ = target;
        loop_.run_pending();
    }
    std::vector<std::shared_ptr<RecordedWindow>> black_windows()
    {
        std::vector<std::shared_ptr<RecordedWindow>> found;
        for (const auto& window : toolkit_.windows())
            if (window->spec().style == 0)
                found.push_back(window);
        return found;
    }
    std::shared_ptr<RecordedWindow> wizard() { return recorded_window(UI_CONTROLLER->state.wizard_window); }
    static std::vector<int64_t> intro_numbers() { return copy_window_numbers(INTRO_WINDOW_NUMBERS); }
    size_t done_lines() const
    {
        auto lines = log_.lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), "intro: done"));
    }

    TemporaryHome home_;
    ScopedUiLanguage language_;
    ManualClock clock_;
    ScopedClock clock_scope_;
    HeadlessRunLoop loop_;
    HeadlessDesktop desktop_;
    ScopedPlatform installed_;
    RecordingToolkit toolkit_;
    LogCapture log_;
    int64_t elapsed_ns_ { 0 };
};

TEST_F(Intro, TheTimelineDimsFadesTheWizardInAndEndsAtSixPointNine)
{
    start_intro(*UI_CONTROLLER);
    EXPECT_TRUE(load_settings().intro) << "counted as played from the start";
    auto windows = black_windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1]->frame(), (PointRect { 1440, 0, 1920, 1080 }));
    EXPECT_EQ(windows[0]->background(), (Rgba { 0, 0, 0, 1 }));
    for (const auto& window : windows)
        EXPECT_TRUE(window->spec().backdrop) << "listed in no task bar, never focused";
    ASSERT_EQ(windows[0]->fades().size(), 1u);
    EXPECT_DOUBLE_EQ(windows[0]->fades()[0].alpha, 0.35);
    EXPECT_DOUBLE_EQ(windows[0]->fades()[0].seconds, 0.6);
    EXPECT_EQ(intro_numbers(), (std::vector<int64_t> { windows[0]->number(), windows[1]->number() }));
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 0.0);
    EXPECT_TRUE(log_.contains_prefix("intro: start reduce_motion=false sound="));

    advance_to(2.9);
    EXPECT_TRUE(wizard()->fades().empty());
    advance_to(3.0);
    ASSERT_EQ(wizard()->fades().size(), 1u);
    EXPECT_DOUBLE_EQ(wizard()->fades()[0].alpha, 1.0);
    EXPECT_DOUBLE_EQ(wizard()->fades()[0].seconds, 1.0);
    advance_to(6.0);
    ASSERT_EQ(windows[0]->fades().size(), 2u);
    EXPECT_DOUBLE_EQ(windows[1]->fades()[1].alpha, 0.0);
    EXPECT_DOUBLE_EQ(windows[1]->fades()[1].seconds, 0.8);
    EXPECT_EQ(done_lines(), 0u);
    advance_to(6.9);
    EXPECT_EQ(done_lines(), 1u);
    EXPECT_FALSE(windows[0]->visible());
    EXPECT_TRUE(intro_numbers().empty());
    EXPECT_FALSE(UI_CONTROLLER->state.intro);
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
    EXPECT_EQ(toolkit_.event_monitor_count(), 0u);
    EXPECT_EQ(toolkit_.window_alpha_observer_count(), 0u);
}

TEST_F(Intro, WithReducedMotionOnlyTheSoundAndOneTimer)
{
    desktop_.set_reduce_motion(true);
    start_intro(*UI_CONTROLLER);
    EXPECT_TRUE(black_windows().empty());
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
    EXPECT_TRUE(wizard()->visible());
    EXPECT_EQ(loop_.timer_count(), 1u);
    EXPECT_TRUE(log_.contains_prefix("intro: start reduce_motion=true"));
    advance_to(5.9);
    EXPECT_EQ(done_lines(), 0u);
    advance_to(6.0);
    EXPECT_EQ(done_lines(), 1u);
}

// Without a compositing manager a dimming window would be opaque black:
// none is made, the wizard shows at once, the sound plays and the intro ends
// at 6.9 s as it does with the dimming, whether or not a compositing manager
// starts meanwhile.
TEST_F(Intro, WithoutACompositingManagerNothingDimsAndTheSoundPlaysToTheEnd)
{
    toolkit_.set_window_alpha_shows(false);
    start_intro(*UI_CONTROLLER);
    EXPECT_TRUE(black_windows().empty());
    EXPECT_TRUE(intro_numbers().empty());
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
    EXPECT_TRUE(wizard()->visible());
    EXPECT_EQ(toolkit_.sounds_playing().size(), 1u);
    EXPECT_EQ(loop_.timer_count(), 1u);
    EXPECT_TRUE(log_.contains_prefix("intro: start reduce_motion=false sound=true"));
    // One that starts during the intro changes nothing: the wizard already shows whole.
    advance_to(3.0);
    toolkit_.set_window_alpha_shows(true);
    EXPECT_TRUE(black_windows().empty());
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
    EXPECT_EQ(loop_.timer_count(), 1u);
    advance_to(6.8);
    EXPECT_EQ(done_lines(), 0u);
    EXPECT_EQ(toolkit_.sounds_playing().size(), 1u);
    advance_to(6.9);
    EXPECT_EQ(done_lines(), 1u);
    EXPECT_TRUE(toolkit_.sounds_playing().empty());
    EXPECT_TRUE(wizard()->fades().empty());
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
}

// A compositing manager that ends while the screen is dimmed would leave the
// dimming windows solid black over the user's windows: they close at once,
// wherever in the timeline it ends (the dimming fading in, the wizard behind
// it, the wizard fading in, the dimming fading out), and the wizard shows
// whole. The sound plays on and the intro still ends at 6.9 s; a compositing
// manager that starts again brings no dimming back.
class IntroWhenTheCompositingManagerEnds : public Intro, public ::testing::WithParamInterface<double> {
};

TEST_P(IntroWhenTheCompositingManagerEnds, TheDimmingGoesAtOnceAndTheEndStays)
{
    start_intro(*UI_CONTROLLER);
    const auto windows = black_windows();
    ASSERT_EQ(windows.size(), 2u);
    advance_to(GetParam());
    for (const auto& window : windows)
        ASSERT_TRUE(window->visible());
    const size_t dimming_fades = windows[0]->fades().size();
    const size_t wizard_fades = wizard()->fades().size();

    toolkit_.set_window_alpha_shows(false);
    for (const auto& window : windows)
        EXPECT_FALSE(window->visible());
    EXPECT_TRUE(intro_numbers().empty()) << "the window scan takes no closed window for ours";
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
    EXPECT_TRUE(wizard()->visible());
    ASSERT_TRUE(UI_CONTROLLER->state.intro) << "the intro runs on";
    EXPECT_EQ(loop_.timer_count(), 1u) << "the end's timer alone";
    EXPECT_EQ(toolkit_.sounds_playing().size(), 1u);
    EXPECT_EQ(done_lines(), 0u);
    EXPECT_EQ(toolkit_.window_alpha_observer_count(), 0u);

    toolkit_.set_window_alpha_shows(true);
    EXPECT_EQ(black_windows().size(), 2u) << "no new dimming";
    for (const auto& window : windows)
        EXPECT_FALSE(window->visible());
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);

    advance_to(6.8);
    EXPECT_EQ(done_lines(), 0u);
    EXPECT_EQ(toolkit_.sounds_playing().size(), 1u);
    EXPECT_EQ(windows[0]->fades().size(), dimming_fades);
    EXPECT_EQ(wizard()->fades().size(), wizard_fades) << "nothing fades the wizard out of view again";
    advance_to(6.9);
    EXPECT_EQ(done_lines(), 1u);
    EXPECT_FALSE(UI_CONTROLLER->state.intro);
    EXPECT_TRUE(toolkit_.sounds_playing().empty());
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
    EXPECT_EQ(toolkit_.event_monitor_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Moments, IntroWhenTheCompositingManagerEnds, ::testing::Values(0.3, 2.5, 3.5, 6.3));

TEST_F(Intro, AKeyOrClickSkipsOnceAndNoIntroTimerFiresAfterwards)
{
    toolkit_.set_playable_sounds({});
    start_intro(*UI_CONTROLLER);
    advance_to(1.0);
    // Two quick presses: the event is swallowed, the skip waits for the next turn.
    EXPECT_TRUE(toolkit_.send_event({ UI_EVENT_KEY_DOWN, 0, "a", false }));
    EXPECT_TRUE(toolkit_.send_event({ UI_EVENT_LEFT_MOUSE_DOWN, -1, "", false }));
    EXPECT_EQ(done_lines(), 0u);
    advance_to(1.001);
    EXPECT_EQ(done_lines(), 1u);
    EXPECT_TRUE(toolkit_.sounds_playing().empty());
    for (const auto& window : black_windows())
        EXPECT_FALSE(window->visible());
    EXPECT_DOUBLE_EQ(wizard()->alpha(), 1.0);
    advance_to(10.0);
    EXPECT_EQ(done_lines(), 1u);
    EXPECT_TRUE(wizard()->fades().empty()) << "the fade-in timer never fired";
    EXPECT_EQ(loop_.timer_count(), 0u);
}

TEST_F(Intro, TheSoundPlaysFromTheAssetsAndStopsAtTheSkip)
{
    std::optional<std::string> path = find_asset("intro.wav");
    ASSERT_TRUE(path) << "assets/intro.wav ships with the program";
    start_intro(*UI_CONTROLLER);
    EXPECT_EQ(toolkit_.sounds_started(), (std::vector<std::string> { *path }));
    EXPECT_EQ(toolkit_.sounds_playing().size(), 1u);
    EXPECT_TRUE(log_.contains("intro: start reduce_motion=false sound=true"));
    advance_to(6.9);
    EXPECT_TRUE(toolkit_.sounds_playing().empty());
}

}
}
