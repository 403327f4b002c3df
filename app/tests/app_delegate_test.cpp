/*
 * Checks what a user's choices and the passing of time do to the application, first by calling the
 * delegate's functions directly and then by running the whole start-up on a scripted desktop. A
 * menu press goes through the recording toolkit to the delegate, which changes process-wide flags,
 * writes the settings file and logs; the tests read back all three. Because those flags and
 * options outlive a test, the tests that change them set them first or put them back at the end.
 * The full runs plant their timers before run_on_desktop blocks, act from inside the run loop, and
 * check what was captured once it returns.
 */
#include "app/app_delegate.h"
#include "app/start.h"
#include "app/ui_start.h"

#include "app/instance_lock.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "decor/tree_drag.h"
#include "frame/desktop_state.h"
#include "frame/frame_function.h"
#include "frame/render_thread.h"
#include "motion/helper_install.h"
#include "motion/motion_switch.h"
#include "platform/headless/headless_desktop.h"
#include "platform/headless/recording_toolkit.h"
#include "render/renderer_startup.h"
#include "texts/localisation.h"
#include "ui/interface_controller.h"
#include "ui/settings_window.h"
#include "ui/wizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace tovrin {
namespace {

// Gives each test a home directory of its own, a recording toolkit and a status menu built on it.
// Members are built before the constructor's body runs, so the temporary home is already in place
// when the live settings are reset.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest()
    {
        reset_live_settings_for_test();
        set_toolkit(&toolkit_);
        state_.menu_items = build_status_menu(toolkit_, status_menu_actions(state_));
    }
    ~AppDelegateTest() override
    {
        // The toolkit was registered by address, so it is withdrawn here, while toolkit_ still
        // exists; members are destroyed only after this body.
        set_toolkit(nullptr);
        reset_app_delegate_for_test();
        // These flags belong to the process, not to state_, and a value left by one test, such as
        // the edit mode turned on by edit_tree, would be seen by the next.
        CLEAR_SNOW_REQUEST.store(false);
        QUIT_REQUESTED.store(false);
        TREE_EDIT_MODE.store(false);
    }

    // The cast is to a reference, so a menu of another type throws std::bad_cast instead of giving
    // a null to check.
    RecordedMenu& menu() { return dynamic_cast<RecordedMenu&>(*state_.menu_items->menu); }
    RecordedMenu& shy_menu() { return dynamic_cast<RecordedMenu&>(*state_.menu_items->shy_menu); }

    // The order matters: members are destroyed in reverse, so state_, with its menu items, goes
    // before the toolkit that built them, and the home goes last.
    TemporaryHome home_;
    RecordingToolkit toolkit_;
    AppDelegateState state_;
};

TEST_F(AppDelegateTest, EachMenuActionChangesItsSettingWritesTheFileAndLogsItsLine)
{
    // One press: `before` prepares the live values, `stored` judges the settings read back
    // afterwards, and `line` is the only log line the press may produce.
    struct Case {
        const char* item;
        bool in_shy_menu;
        std::function<void()> before;
        std::function<bool(const Settings&)> stored;
        std::string line;
    };
    // The rows run in order on one state, and a row with an empty `before` starts from what the
    // row above left: "Medium snow" follows the press that chose light. Both directions of a
    // toggle are covered by storing its start value first, so SNOWING at 1 must end as false in
    // the file and at 0 as true. "Off" has to stay the last of the three shy choices for the check
    // mark tested after the loop.
    const Case cases[] = {
        { "Snowing", false, [] { SNOWING.store(1); }, [](const Settings& s) { return !s.snowing; }, "menu: snowing=false" },
        { "Snowing", false, [] { SNOWING.store(0); }, [](const Settings& s) { return s.snowing; }, "menu: snowing=true" },
        { "Light snow", false, [] { AMOUNT_LEVEL.store(2); }, [](const Settings& s) { return s.intensity == 0; }, "menu: intensity=light" },
        { "Medium snow", false, [] {}, [](const Settings& s) { return s.intensity == 1; }, "menu: intensity=medium" },
        { "Heavy snow", false, [] {}, [](const Settings& s) { return s.intensity == 2; }, "menu: intensity=heavy" },
        { "Blizzard", false, [] {}, [](const Settings& s) { return s.intensity == 3; }, "menu: intensity=blizzard" },
        { "Auto: like outside", false, [] { USE_TYPED_CITY.store(1); }, [](const Settings& s) { return s.auto_amount; }, "menu: amount=auto" },
        { "While sharing screen", true, [] { SHY_MODE.store(2); }, [](const Settings& s) { return s.shy == 0; }, "menu: shy=share" },
        { "Hide now", true, [] {}, [](const Settings& s) { return s.shy == 1; }, "menu: shy=hide" },
        { "Off", true, [] {}, [](const Settings& s) { return s.shy == 2; }, "menu: shy=off" },
        { "Hide snow too", true, [] { SHY_SNOW.store(0); }, [](const Settings& s) { return s.shy_snow; }, "menu: shy_snow=true" },
        { "Hide snow too", true, [] { SHY_SNOW.store(1); }, [](const Settings& s) { return !s.shy_snow; }, "menu: shy_snow=false" },
    };
    ScopedUiLanguage english(Lang::En);
    for (const Case& entry : cases) {
        entry.before();
        // A new capture for each row, started after `before`, holds this press's lines alone, so
        // comparing the whole list also catches an extra line.
        LogCapture log;
        RecordedMenu& target = entry.in_shy_menu ? shy_menu() : menu();
        ASSERT_TRUE(target.press(*target.find(entry.item))) << entry.item;
        EXPECT_EQ(log.lines(), std::vector<std::string> { entry.line }) << entry.item;
        // Reads the settings back through load_settings instead of looking at the atomics, so a
        // press that changed only the live value fails here.
        EXPECT_TRUE(entry.stored(load_settings())) << entry.item;
    }
    // The shy items moved the check marks at once.
    EXPECT_TRUE(shy_menu().checked(state_.menu_items->shy_off_item));
}

TEST_F(AppDelegateTest, ChoosingAnAmountWhileItFollowsTheWeatherTurnsTheWeatherOff)
{
    AUTO_AMOUNT.store(1);
    // Takes any change already pending, so that the true expected below can come only from
    // set_amount_level.
    take_weather_changed();
    set_amount_level(state_, 0);
    EXPECT_EQ(AUTO_AMOUNT.load(), 0);
    EXPECT_TRUE(take_weather_changed());
    Settings stored = load_settings();
    EXPECT_FALSE(stored.auto_amount);
    EXPECT_EQ(stored.intensity, 0);
}

TEST_F(AppDelegateTest, ClearEditTreeAndSettingsHandOnAndLog)
{
    ScopedUiLanguage english(Lang::En);
    int settings_opened = 0;
    DelegateHooks hooks;
    hooks.open_settings_window = [&](TovrinUi&) { ++settings_opened; };
    set_delegate_hooks(hooks);
    LogCapture log;
    ASSERT_TRUE(menu().press(*menu().find("Clear all snow")));
    EXPECT_TRUE(CLEAR_SNOW_REQUEST.load());
    // Before the controller exists the settings item only logs.
    ASSERT_TRUE(menu().press(*menu().find("Settings…")));
    EXPECT_EQ(settings_opened, 0);
    // With a controller in place the same action reaches the hook, which is why "menu: settings"
    // is logged twice but the window is opened once.
    state_.ui = std::make_shared<TovrinUi>();
    open_settings(state_);
    EXPECT_EQ(settings_opened, 1);
    Settings trees = load_settings();
    // The first tree is marked as shown and written to the file before editing is asked for;
    // front() needs the loaded settings to hold at least one tree.
    trees.trees.front().shown = 1;
    write_settings(trees);
    edit_tree(state_);
    EXPECT_TRUE(TREE_EDIT_MODE.load());
    EXPECT_EQ(log.lines(),
        (std::vector<std::string> { "menu: clear all snow", "menu: settings", "menu: settings", "menu: edit tree",
            "tree: edit mode on" }));
}

TEST_F(AppDelegateTest, UpdateAndNewsEntriesAskTheUpdater)
{
    // The hook captures this by reference, so setting it to true halfway through changes the
    // updater's answer without installing new hooks.
    bool ready = false;
    std::vector<std::string> calls;
    DelegateHooks hooks;
    hooks.can_restart_to_update = [&] { return ready; };
    hooks.install_staged_update = [&](const char* reason) { calls.push_back(std::string("install ") + reason); };
    hooks.show_update_notice = [&](TovrinUi&) { calls.push_back("update notice"); };
    hooks.show_news_notice = [&](TovrinUi&) { calls.push_back("news notice"); };
    set_delegate_hooks(hooks);
    state_.ui = std::make_shared<TovrinUi>();
    LogCapture log;
    // Five calls lead to four hook calls: while no update is ready, install_update asks for
    // nothing and open_update shows the notice; once one is ready, both install it with the reason
    // "menu".
    install_update(state_);
    open_update(state_);
    ready = true;
    open_update(state_);
    install_update(state_);
    open_news(state_);
    EXPECT_EQ(calls, (std::vector<std::string> { "update notice", "install menu", "install menu", "news notice" }));
    EXPECT_EQ(log.lines(), (std::vector<std::string> { "menu: update available", "menu: restart to update", "menu: news" }));
}

// The render thread sets the countdown back to 20 whenever the desktop
// changes, at any moment between two Dock ticks. Every probe takes exactly one
// from it and no reset is lost: the probes made add up to what the resets
// handed out.
TEST(DockTick, EveryProbeTakesOneFromTheCountdownAndNoResetIsLost)
{
    HeadlessDesktop desktop;
    ScopedPlatform scoped_platform { desktop.table() };
    AX_TRUSTED.store(false);
    AppDelegateState state;
    // Starting from zero lets the two totals at the end be compared directly, with no probes left
    // over from an earlier test.
    DOCK_PROBE_COUNTDOWN.store(0);
    EXPECT_FALSE(dock_tick(state)) << "no probe without a countdown";

    std::atomic<bool> running { false };
    std::atomic<bool> stop { false };
    // A plain integer is enough: only the render thread writes it, and the test reads it after
    // join().
    int64_t handed_out = 0;
    std::thread render([&] {
        running.store(true);
        while (!stop.load()) {
            // The exchange sets the new value and returns the old one in a single step, so only
            // the difference counts as handed out: a reset to 20 that finds 7 left adds 13. A tick
            // that overwrote a reset would leave fewer probes than were handed out.
            int32_t before = DOCK_PROBE_COUNTDOWN.exchange(DOCK_PROBE_RUNS);
            handed_out += DOCK_PROBE_RUNS - before;
        }
    });
    // Waits until the other thread runs, so the ticks below really compete with its resets.
    while (!running.load())
        std::this_thread::yield();
    int64_t probes = 0;
    // A tick that finds the countdown at zero returns false and is simply tried again; the loop
    // can finish because the render thread keeps resetting until `stop` is set afterwards.
    while (probes < 200000)
        if (dock_tick(state))
            ++probes;
    stop.store(true);
    render.join();
    // No more resets can come after the join, so this uses up what the last one left, and the
    // totals must then match exactly.
    while (dock_tick(state))
        ++probes;
    // Equality catches errors both ways: a lost reset makes the probes too few, and a probe that
    // took nothing from the countdown makes them too many.
    EXPECT_EQ(probes, handed_out);
    EXPECT_EQ(DOCK_PROBE_COUNTDOWN.load(), 0);
    EXPECT_FALSE(state.dock_rect) << "the scripted desktop has no Dock to publish";
}

TEST(TestWindow, ItsPathRepeatsEveryTwoMinutes)
{
    struct Case {
        double seconds;
        double x;
    };
    // The path has a period of 120 seconds: 121 is the same as 1 and gives 500, and 185 is the
    // same as 65 and gives 650, halfway between 500 and 800. A negative time gives the starting
    // position.
    const Case cases[] = { { 0, 500 }, { 59.9, 500 }, { 65, 650 }, { 75, 800 }, { 100, 800 }, { 110, 800 }, { 111, 571.05 },
        { 121, 500 }, { 185, 650 }, { -3, 500 } };
    for (const Case& entry : cases)
        EXPECT_NEAR(test_window_x(entry.seconds), entry.x, 0.01) << entry.seconds;
    // The shake stays within 90 points of 800.
    for (double t = 80; t < 82; t += 0.01)
        EXPECT_LE(std::abs(test_window_x(t) - 800), 90.0001);
}

TEST(FirstWindow, ShowOptionsAndFirstRuns)
{
    using Kind = FirstWindow::Kind;
    // Starts from default options and applies one change, so each row below shows just the option
    // it is about.
    auto opts_with = [](std::function<void(Opts&)> change) {
        Opts opts;
        change(opts);
        return opts;
    };
    Settings fresh;
    Settings welcomed_before;
    welcomed_before.welcomed = true;
    Settings intro_played;
    intro_played.intro = true;
    struct Case {
        const char* name;
        Opts opts;
        Settings settings;
        // Separate from the `welcomed` in the settings: with only the stored one true, the wizard
        // still comes up, without the intro; with this one true and no `show` option, no window
        // does.
        bool welcomed;
        FirstWindow expected;
    };
    // A page after "wizard:" is used when it reads as a number, including "+2" and 0, which is
    // passed on as 0; empty text, letters and a number too large for the type fall back to page 1.
    // An explicit `show` wins over `welcomed` and an intro already played, while an unknown name
    // counts as no request. The snapshot, quit-after and test-window options keep even a first run
    // from opening a window.
    const Case cases[] = {
        { "settings", opts_with([](Opts& o) { o.show = "settings"; }), fresh, true, { Kind::Settings, 1, true } },
        { "wizard:3", opts_with([](Opts& o) { o.show = "wizard:3"; }), fresh, true, { Kind::Wizard, 3, true } },
        { "wizard:+2", opts_with([](Opts& o) { o.show = "wizard:+2"; }), fresh, false, { Kind::Wizard, 2, true } },
        { "wizard:", opts_with([](Opts& o) { o.show = "wizard:"; }), fresh, false, { Kind::Wizard, 1, true } },
        { "wizard:x", opts_with([](Opts& o) { o.show = "wizard:x"; }), fresh, false, { Kind::Wizard, 1, true } },
        { "wizard:0", opts_with([](Opts& o) { o.show = "wizard:0"; }), fresh, false, { Kind::Wizard, 0, true } },
        { "too large", opts_with([](Opts& o) { o.show = "wizard:99999999999999999999"; }), fresh, false, { Kind::Wizard, 1, true } },
        { "wizardly", opts_with([](Opts& o) { o.show = "wizardly"; }), fresh, false, { Kind::Wizard, 1, true } },
        { "intro again", opts_with([](Opts& o) { o.show = "intro"; }), intro_played, true, { Kind::Intro, 1, false } },
        { "unknown show is none", opts_with([](Opts& o) { o.show = "dock"; }), fresh, true, {} },
        { "first run", Opts {}, fresh, false, { Kind::Intro, 1, false } },
        { "intro played", Opts {}, intro_played, false, { Kind::Wizard, 1, false } },
        { "welcomed in the file", Opts {}, welcomed_before, false, { Kind::Wizard, 1, false } },
        { "no intro", opts_with([](Opts& o) { o.no_intro = true; }), fresh, false, { Kind::Wizard, 1, false } },
        { "snapshot", opts_with([](Opts& o) { o.snapshot = "a.png"; }), fresh, false, {} },
        { "quit after", opts_with([](Opts& o) { o.quit_after = 5.0f; }), fresh, false, {} },
        { "test window", opts_with([](Opts& o) { o.test_window = true; }), fresh, false, {} },
        { "welcomed", Opts {}, fresh, true, {} },
    };
    for (const Case& entry : cases)
        EXPECT_EQ(decide_first_window(entry.opts, entry.settings, entry.welcomed), entry.expected) << entry.name;
}

// The whole start-up on the scripted desktop: the status icon and its menu
// appear, and its quit item tears the interface down and ends the run.
TEST(HeadlessRun, QuitFromTheStatusMenuTearsTheInterfaceDownAndEndsTheRunInTheAskedAppearance)
{
    TemporaryHome home;
    reset_live_settings_for_test();
    Opts opts;
    opts.appearance = Appearance::Dark;
    // The options are in place before the desktop is opened and the start-up reads them.
    OPTS.set_for_test(opts);
    ScopedUiLanguage japanese(Lang::Ja);
    std::unique_ptr<RunDesktop> desktop = open_headless_desktop();
    auto& kit = dynamic_cast<RecordingToolkit&>(desktop->toolkit());
    // These are declared outside the timer so that they keep the icon and the window reachable
    // after the quit, when the checks need to see that one was removed and the other hidden.
    std::shared_ptr<RecordedStatusItem> item;
    bool menu_had_quit = false;
    WindowHandle settings_window;
    // Fires inside the run loop, once start-up has made the status icon and the controller that
    // the lambda relies on.
    desktop->run_loop().add_one_shot_timer(0.2, [&] {
        ASSERT_EQ(kit.status_items().size(), 1u);
        // The settings window is open when the menu quits.
        ASSERT_TRUE(UI_CONTROLLER);
        delegate_hooks().open_settings_window(*UI_CONTROLLER);
        ASSERT_TRUE(UI_CONTROLLER->state.settings_window);
        settings_window = UI_CONTROLLER->state.settings_window->window;
        ASSERT_TRUE(settings_window && settings_window->visible());
        item = kit.status_items().front();
        auto& menu = dynamic_cast<RecordedMenu&>(*item->menu());
        kit.open_menu(menu);
        std::optional<size_t> quit_item = menu.find(lookup_text(Lang::Ja, "menu.quit"));
        menu_had_quit = quit_item.has_value();
        // Without a quit item nothing would end the run, so the loop is stopped by hand and
        // menu_had_quit reports the failure afterwards.
        if (quit_item)
            menu.press(*quit_item);
        else
            desktop->run_loop().stop();
    });
    LogCapture log;
    EXPECT_EQ(run_on_desktop(*desktop), 0);
    // The icon is still null if the timer's lambda returned early on a failed assertion, so this
    // comes before the first use of it.
    ASSERT_TRUE(item);
    EXPECT_TRUE(menu_had_quit);
    EXPECT_TRUE(item->removed());
    ASSERT_TRUE(settings_window);
    EXPECT_FALSE(settings_window->visible());
    EXPECT_EQ(item->tooltip(), "Tovrin");
    EXPECT_TRUE(item->image());
    EXPECT_TRUE(log.contains("quit"));
    EXPECT_EQ(kit.appearance(), std::optional<bool>(true));
    EXPECT_TRUE(QUIT_REQUESTED.load());
    // The quit leaves this flag set for the whole process; it is cleared for the tests that
    // follow.
    QUIT_REQUESTED.store(false);
    OPTS.set_for_test();
}

// The tick on the scripted desktop: Accessibility granted while the wizard
// shows its snowballs page moves the wizard on, and the answer to reinstall a
// helper of another build starts the helper job's poll, which moves the
// wizard on from its Motion page once the job has succeeded.
TEST(HeadlessRun, TheTickMovesTheWizardOnWhenAccessibilityComesAndPollsAReinstalledHelper)
{
    TemporaryHome home;
    reset_live_settings_for_test();
    reset_renderer_startup_for_test();
    Opts opts;
    opts.show = "wizard:2";
    OPTS.set_for_test(opts);
    std::unique_ptr<RunDesktop> desktop = open_headless_desktop();
    // The scripted desktop is reached through the accessibility entry of its own platform table; a
    // pointer cast gives null on a mismatch, which the next assertion catches.
    auto* scripted = dynamic_cast<HeadlessDesktop*>(desktop->table().accessibility);
    ASSERT_TRUE(scripted);
    auto& kit = dynamic_cast<RecordingToolkit&>(desktop->toolkit());
    std::optional<WizardPage> page_before;
    std::optional<WizardPage> page_after;
    // Gives the wizard's current page, or nothing when the index lies past the end of the page
    // list, so it never reads out of range.
    auto page = [] {
        const UiState& ui_state = UI_CONTROLLER->state;
        return ui_state.page_index < ui_state.pages.size() ? std::optional(ui_state.pages[ui_state.page_index]) : std::nullopt;
    };
    // Starts as running, not idle, so the final check cannot pass unless the job's state was
    // really read during the run.
    uint8_t job_after = HELPER_JOB_RUNNING;
    Instant started = now();
    // Before the first tick: the permission is missing and the wizard asks for it.
    desktop->run_loop().add_one_shot_timer(0.1, [&] {
        // The permission is withdrawn both on the desktop and in the flag the application keeps,
        // so the grant at 1 second is a change for the first tick at 2 seconds to notice.
        scripted->set_accessibility_trusted(false);
        AX_TRUSTED.store(false);
        page_before = page();
        // The finished job and the sign of another build are set before that tick, and the alert's
        // answer is scripted ahead, since the tick is what raises the alert.
        HELPER_JOB.store(HELPER_JOB_DONE);
        HELPER_OTHER_BUILD.store(true);
        kit.script_alert_answer(1000);
    });
    desktop->run_loop().add_one_shot_timer(1.0, [&] { scripted->set_accessibility_trusted(true); });
    // The ticks come every 2 s and the poll 0.5 s after the one that asked;
    // the run ends once both have shown or after 30 s of the run's clock.
    desktop->run_loop().add_repeating_timer(0.1, [&] {
        page_after = page();
        job_after = HELPER_JOB.load();
        // A new page alone does not end the run: the grant moves the wizard once and the finished
        // job moves it again, so waiting for the idle job as well makes page_after the page after
        // both moves. The 30-second limit turns a missing step into failed checks instead of an
        // endless run.
        if ((page_before && page_after != page_before && job_after == HELPER_JOB_IDLE) || elapsed_seconds(started, now()) > 30.0)
            desktop->run_loop().stop();
    });
    LogCapture log;
    EXPECT_EQ(run_on_desktop(*desktop), 0);
    EXPECT_EQ(page_before, std::optional(WizardPage::Snowballs));
    EXPECT_EQ(page_after, std::optional(WizardPage::Weather));
    EXPECT_TRUE(log.contains("accessibility: granted"));
    // Stops the test here if no alert was raised, because front() on an empty list is undefined.
    ASSERT_FALSE(kit.alerts().empty());
    EXPECT_EQ(kit.alerts().front().message, tr("set.helper_old_title"));
    EXPECT_EQ(job_after, HELPER_JOB_IDLE) << "the helper job was not polled";

    // Puts the shared quit flag, job state and options back, so that later tests do not start with
    // this run's values.
    QUIT_REQUESTED.store(false);
    HELPER_JOB.store(HELPER_JOB_IDLE);
    OPTS.set_for_test();
}

}
}
