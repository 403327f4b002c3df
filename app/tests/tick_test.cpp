// The housekeeping tick on the scripted desktop and a manual clock: its
// refreshes, the install while away, the notices in their order, the
// Accessibility changes with the tap, and the retiring of overlays.

#include "app/tick.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "frame/desktop_state.h"
#include "frame/event_tap.h"
#include "motion/motion_switch.h"
#include "platform/headless/headless_desktop.h"
#include "update/install.h"
#include "update/startup.h"
#include "update/update_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace tovrin {
namespace {

// A tap that runs until it is removed, as the real one does: a removal that
// comes before its thread is in run() still ends that run.
class BlockingTap final : public PointerTap {
public:
    bool run(const PointerTapCallbacks&, void (*installed)()) override
    {
        // The callback runs before mutex_ is taken, so a test thread that polls runs() or
        // removals() is not held up by it.
        if (installed)
            installed();
        std::unique_lock lock(mutex_);
        ++runs_;
        // Counts are compared instead of a flag so that an early removal isn't lost. If remove()
        // came first, removals_ is already 1 when runs_ becomes 1, and the wait ends at once. A
        // second run then sleeps until removals_ reaches 2.
        changed_.wait(lock, [this] { return removals_ >= runs_; });
        return true;
    }
    void reenable() override { }
    void remove() override
    {
        std::lock_guard lock(mutex_);
        ++removals_;
        changed_.notify_all();
    }

    // The tap counts as installed as soon as its thread enters the tap's
    // run(), before the run is counted here: a test waits for the count.
    int runs()
    {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    int removals()
    {
        std::lock_guard lock(mutex_);
        return removals_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int runs_ { 0 };
    int removals_ { 0 };
};

// Polls in real time, up to 500 sleeps of 5 ms, so it gives up after 2.5 s or a little more. The
// tap thread does not follow the manual clock, which is why advancing that clock cannot replace
// this wait. The condition is called repeatedly and once more at the end, so it has to be
// repeatable.
bool wait_for(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
}

class Tick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These states are global to the process and would carry over from an earlier test.
        // AX_TRUSTED and the scripted permission both start as false, so a first tick sees no
        // permission change unless the test makes one.
        reset_update_state_for_test();
        reset_update_startup_for_test();
        reset_event_tap_for_test();
        AX_TRUSTED.store(false);
        PAUSED.store(false);
        OPTS.set_for_test(Opts {});
        desktop.set_accessibility_trusted(false);
        hooks.interface_started = [] { return true; };
        hooks.has_controller = [] { return true; };
        // The recording hooks append a word to `events`, so a test can compare the order of a
        // tick's steps and not just whether they happened.
        hooks.refresh_status_menu = [this] { events.push_back("menu"); };
        hooks.refresh_settings_window = [this] { events.push_back("settings"); };
        hooks.notice_may_show = [this] { return notices_may_show; };
        hooks.show_notice = [this](const TickNotice& notice) {
            shown.push_back(notice);
            return true;
        };
        // Empty until a test sets it, and without a start time next_notice() offers no news.
        hooks.interface_started_at = [this] { return interface_started_at; };
        hooks.retire_overlays = [this] { events.push_back("retire"); };
        hooks.probe_dock = [this](bool forget) { events.push_back(forget ? "probe afresh" : "probe"); };
        hooks.pointer_tap = &tap;
        hooks.install_update_away = [this] {
            events.push_back("install");
            return false;
        };
    }
    // hooks.pointer_tap points at `tap`, a member of this fixture, so the tap thread has to be
    // finished before the fixture is destroyed.
    void TearDown() override
    {
        // The tap thread may not have installed its tap yet: stop until it ends.
        wait_for([] {
            stop_event_tap();
            return !EVENT_TAP_RUNNING.load();
        });
        reset_event_tap_for_test();
        OPTS.set_for_test();
        AX_TRUSTED.store(false);
    }
    // `events` holds the steps of the latest tick alone, while `shown` keeps growing over the
    // ticks of a test.
    void tick()
    {
        events.clear();
        run_tick(state, hooks);
    }
    std::string log_text() { return read_whole_file(log_file_path()).value_or(""); }

    // The order of these members matters: scoped_clock is built from manual_clock and
    // scoped_platform from the desktop's table, so the clock and the desktop are declared first
    // and, being destroyed in reverse order, outlive them.
    TemporaryHome home;
    ManualClock manual_clock;
    ScopedClock scoped_clock { manual_clock };
    HeadlessDesktop desktop;
    ScopedPlatform scoped_platform { desktop.table() };
    BlockingTap tap;
    TickHooks hooks;
    TickState state;
    std::vector<std::string> events;
    std::vector<TickNotice> shown;
    bool notices_may_show { true };
    std::optional<Instant> interface_started_at;
};

TEST_F(Tick, RefreshRequestsAreTakenOnceEachAndTheOverlaysRetireEveryTick)
{
    tick();
    EXPECT_EQ(events, (std::vector<std::string> { "retire", "probe" }));
    // Three separate requests are raised here. The weather gives the first "settings", the refresh
    // request gives "menu" and "settings", and the motion change gives the last "settings" before
    // the overlays retire.
    UI_REFRESH_REQUESTED.store(true);
    raise_weather_changed();
    switch_motion(false);
    tick();
    EXPECT_EQ(events, (std::vector<std::string> { "settings", "menu", "settings", "settings", "retire", "probe" }));
    tick();
    EXPECT_EQ(events, (std::vector<std::string> { "retire", "probe" }));
}

TEST_F(Tick, AReadyUpdateIsInstalledOnceTheSessionWasAwayFor600Seconds)
{
    {
        // An install while away needs both a Ready status and a staged version, so the test sets
        // the two under their own locks.
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.status = UpdateStatus { UpdateStatusKind::Ready, "1.2.5" };
    }
    {
        std::lock_guard guard(STAGED_UPDATE.lock);
        STAGED_UPDATE.version = "1.2.5";
    }
    // A Ready status would otherwise also bring an update notice, with a "menu" refresh, in the
    // same ticks.
    notices_may_show = false;
    desktop.lock_screen(true);
    tick();
    manual_clock.advance_seconds(599);
    tick();
    EXPECT_TRUE(std::find(events.begin(), events.end(), "install") == events.end());
    // Unlocking starts the count again.
    desktop.lock_screen(false);
    // The tick has to run while the screen is unlocked, because away_since is cleared inside
    // run_tick(). A lock, unlock and lock between two ticks would leave the old count going.
    tick();
    desktop.lock_screen(true);
    tick();
    manual_clock.advance_seconds(599);
    tick();
    EXPECT_TRUE(std::find(events.begin(), events.end(), "install") == events.end());
    // 599 + 1 reaches exactly 600 s since the tick that first saw the second lock, and the limit
    // itself counts.
    manual_clock.advance_seconds(1);
    tick();
    // The install ends the tick.
    EXPECT_EQ(events, (std::vector<std::string> { "install" }));

    // The screen is still locked and the count is past 600 s, so the failure flag is what holds
    // the install back here.
    INSTALL_FAILED.store(true);
    tick();
    EXPECT_TRUE(std::find(events.begin(), events.end(), "install") == events.end());
}

// "--ignore-lock" makes a locked screen no reason to be away, as it is no
// reason to pause the snow; a sleeping display still is.
TEST_F(Tick, WithIgnoreLockOnlyASleepingDisplayOrScreenSaverCountsAsAway)
{
    struct Case {
        const char* name;
        bool ignore_lock;
        bool locked;
        bool asleep;
        bool screen_saver;
        bool installs;
    };
    // Columns: name, ignore_lock, locked, asleep, screen_saver, installs. The second and third
    // rows differ in the sleeping display alone, which shows that the option takes away the lock
    // as a reason and leaves the others.
    const Case cases[] = {
        { "locked", false, true, false, false, true },
        { "locked, ignore lock", true, true, false, false, false },
        { "locked and asleep, ignore lock", true, true, true, false, true },
        { "screen saver, ignore lock", true, false, false, true, true },
        { "nothing, ignore lock", true, false, false, false, false },
    };
    for (const Case& entry : cases) {
        reset_update_state_for_test();
        INSTALL_FAILED.store(false);
        {
            std::lock_guard guard(UPDATE_STATE.lock);
            UPDATE_STATE.state.status = UpdateStatus { UpdateStatusKind::Ready, "1.2.5" };
        }
        {
            std::lock_guard guard(STAGED_UPDATE.lock);
            STAGED_UPDATE.version = "1.2.5";
        }
        Opts opts;
        opts.ignore_lock = entry.ignore_lock;
        OPTS.set_for_test(opts);
        notices_may_show = false;
        // A fresh state drops the away_since of the previous row, which would otherwise count
        // towards this one.
        state = TickState {};
        desktop.lock_screen(entry.locked);
        desktop.set_display_asleep(entry.asleep);
        desktop.set_screen_saver(entry.screen_saver);
        // The first tick starts the count at 0 s and the second, 600 s later, is the earliest that
        // can install.
        tick();
        manual_clock.advance_seconds(600);
        tick();
        bool installed = std::find(events.begin(), events.end(), "install") != events.end();
        EXPECT_EQ(installed, entry.installs) << entry.name;
    }
    desktop.lock_screen(false);
    desktop.set_display_asleep(false);
    desktop.set_screen_saver(false);
}

TEST_F(Tick, TheRollbackGuardHoldsAt119SecondsAndClearsAt120)
{
    Settings settings = load_settings();
    settings.update_pending = "1.2.4|1.2.3|1";
    write_settings(settings);
    started_at();
    ROLLBACK_GUARD_ARMED.store(true);
    // Not before the interface has started, however long the process ran.
    hooks.interface_started = [] { return false; };
    // 300 s is well over the 120 s limit, but run_tick() does not reach the guard's clearing while
    // interface_started answers false.
    manual_clock.advance_seconds(300);
    tick();
    EXPECT_TRUE(ROLLBACK_GUARD_ARMED.load());

    reset_update_startup_for_test();
    started_at();
    hooks.interface_started = [] { return true; };
    // Counted from the second started_at(): the 300 s advanced earlier do not add to these 119.9
    // s, or the guard would clear in this tick.
    manual_clock.advance_seconds(119.9);
    tick();
    EXPECT_TRUE(ROLLBACK_GUARD_ARMED.load());
    EXPECT_EQ(load_settings().update_pending, "1.2.4|1.2.3|1");
    manual_clock.advance_seconds(0.1);
    tick();
    EXPECT_FALSE(ROLLBACK_GUARD_ARMED.load());
    // Clearing the guard also empties the pending entry in the settings, so both the flag in
    // memory and the stored text are checked.
    EXPECT_EQ(load_settings().update_pending, "");
    EXPECT_NE(log_text().find("ran fine"), std::string::npos);
}

TEST_F(Tick, OneNoticePerTickInTheirOrderAndNewsOnlyAfter120Seconds)
{
    {
        // Three notices are waiting at once: a queued rollback, a ready update and a news item.
        // The ticks below have to bring them one at a time in that order.
        std::lock_guard guard(NOTICE_QUEUE.lock);
        NOTICE_QUEUE.notices.push_back({ StartupNotice::Kind::RolledBack, "1.2.5" });
    }
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        UPDATE_STATE.state.status = UpdateStatus { UpdateStatusKind::Ready, "1.2.6" };
        NewsItem news;
        news.id = "winter-1";
        UPDATE_STATE.state.news = news;
    }
    interface_started_at = now();

    // While paused, a tick must leave the queue untouched as well as show nothing: the rollback
    // notice still arrives after the pause ends.
    PAUSED.store(true);
    tick();
    EXPECT_TRUE(shown.empty());
    PAUSED.store(false);

    tick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, TickNotice::Kind::Message);
    EXPECT_EQ(shown[0].title, "The update to 1.2.5 didn't start, so Tovrin went back to 1.2.4.");
    tick();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].kind, TickNotice::Kind::UpdateReady);
    EXPECT_EQ(load_settings().update_told, "1.2.6");
    // Told already: not again, and the news waits for 120 s after the interface started.
    tick();
    EXPECT_EQ(shown.size(), 2u);
    manual_clock.advance_seconds(120);
    tick();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].kind, TickNotice::Kind::News);
    EXPECT_EQ(load_settings().news_told, "winter-1");
    EXPECT_NE(log_text().find("news: show winter-1"), std::string::npos);
    // The news id is stored as told, so the same item does not come back although it is still in
    // the update state.
    tick();
    EXPECT_EQ(shown.size(), 3u);
}

TEST_F(Tick, AccessibilityGrantedStartsTheTapAndRevokedStopsIt)
{
    desktop.set_accessibility_trusted(true);
    tick();
    // Copied because the next tick() clears `events`.
    const std::vector<std::string> first = events;
    EXPECT_TRUE(AX_TRUSTED.load());
    ASSERT_TRUE(wait_for([] { return event_tap_installed(); }));
    EXPECT_NE(log_text().find("accessibility: granted"), std::string::npos);
    // The tap is seen installed once, and the menu and the settings window
    // refreshed then: at the end of the tick that started its thread when the
    // thread was quick enough, else in the next one.
    auto probe = std::find(first.begin(), first.end(), "probe afresh");
    // The change of permission makes the probe drop the old Dock geometry. Its own "menu" and
    // "settings" come before the probe, so a refresh after it can come from the tap being seen
    // installed.
    ASSERT_NE(probe, first.end());
    const std::vector<std::string> after_probe(probe + 1, first.end());
    const std::vector<std::string> refresh { "menu", "settings" };
    const bool seen_at_once = after_probe == refresh;
    EXPECT_TRUE(seen_at_once || after_probe.empty());
    tick();
    EXPECT_EQ(events, seen_at_once ? (std::vector<std::string> { "retire", "probe" })
                                   : (std::vector<std::string> { "retire", "probe", "menu", "settings" }));

    desktop.set_accessibility_trusted(false);
    tick();
    EXPECT_NE(log_text().find("accessibility: revoked"), std::string::npos);
    ASSERT_TRUE(wait_for([] { return !EVENT_TAP_RUNNING.load(); }));
    // Revoking removed the tap once, which ends the first run.
    EXPECT_EQ(tap.removals(), 1);

    desktop.set_accessibility_trusted(true);
    tick();
    ASSERT_TRUE(wait_for([] { return event_tap_installed(); }));
    // A second run, and only one: the first run ended with its removal.
    EXPECT_TRUE(wait_for([this] { return tap.runs() == 2; }));
    // Two runs against one removal: the second run is still waiting in the tap, and TearDown()
    // ends it.
    EXPECT_EQ(tap.removals(), 1);
}

TEST_F(Tick, WithoutAccessibilityByOptionNoTapStartsAndNothingIsLogged)
{
    Opts opts;
    opts.no_ax = true;
    OPTS.set_for_test(opts);
    // The system grants the permission, so the option alone is what keeps the tap from starting.
    desktop.set_accessibility_trusted(true);
    tick();
    tick();
    EXPECT_FALSE(EVENT_TAP_RUNNING.load());
    EXPECT_EQ(log_text().find("accessibility:"), std::string::npos);
}

TEST_F(Tick, DebugWindowsDumpsScreensAndWindows)
{
    ScreenInfo screen;
    screen.frame = { 0, 0, 1440, 900 };
    screen.visible_frame = { 0, 0, 1440, 875 };
    desktop.set_screens({ screen });
    ScriptedWindow window;
    window.owner_name = "Editor";
    window.bounds = PointRect { 10, 20, 300, 200 };
    desktop.open_window(window);
    // The screens share one line, with a space after each entry, and a window gets its own
    // indented line. Layer 0 and alpha 1 are the scripted window's defaults.
    EXPECT_EQ(debug_windows_text(),
        "debug screens: #0 frame=(0,0 1440x900) visible=(0,0 1440x875) \n  layer=0 owner=Editor alpha=1 bounds=(10,20 300x200)\n");
}

}
}
