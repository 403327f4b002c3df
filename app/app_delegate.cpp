// The application delegate's actions and timers.

#include "app/app_delegate.h"

#include "base/log.h"
#include "config/live_settings.h"
#include "frame/desktop_state.h"
#include "frame/dock_geometry.h"
#include "frame/event_tap.h"
#include "frame/frame_function.h"
#include "frame/render_thread.h"
#include "platform/run_loop.h"
#include "texts/localisation.h"
#include "ui/settings_window.h"
#include "ui/shared_controls.h"
#include "ui/tree_actions.h"
#include "update/startup.h"
#include "weather/location_lookup.h"

#include <cmath>
#include <numbers>

namespace tovrin {

namespace {

// Turns status menu choices and timer ticks into changes of process-wide atomics and calls through
// HOOKS, the table of functions that other subsystems fill in. A settings action stores the new
// value, saves, logs and then refreshes the settings window or the menu, in that order. The
// housekeeping tick wraps the same state and hooks in a TickHooks table and lets run_tick decide
// what to call. Quitting runs in a fixed order: the quit flag, the interface, then the run loop.
// Functions here cope with a null interface, desktop or status icon, so they can run before
// start-up has filled the state.
constexpr double TEST_WINDOW_PERIOD_SECONDS = 120;
constexpr double TEST_WINDOW_HOME_X = 500;
constexpr double TEST_WINDOW_Y = 520;
constexpr const char* AMOUNT_NAMES[] = { "light", "medium", "heavy", "blizzard" };
constexpr const char* SHY_NAMES[] = { "share", "hide", "off" };

// Calling an empty std::function throws std::bad_function_call, so code here tests an entry before
// using it.
DelegateHooks HOOKS;

const char* bool_text(bool value) { return value ? "true" : "false"; }

// Does nothing until the interface controller exists and the hook is set, so actions can call it
// unconditionally.
void refresh_settings(AppDelegateState& state)
{
    if (state.ui && HOOKS.refresh_settings_window)
        HOOKS.refresh_settings_window(*state.ui);
}

void refresh_menu(AppDelegateState& state)
{
    if (state.menu_items)
        refresh_status_menu(*state.menu_items);
}

}

void set_delegate_hooks(DelegateHooks hooks) { HOOKS = std::move(hooks); }
const DelegateHooks& delegate_hooks() { return HOOKS; }

void toggle_snow(AppDelegateState& state)
{
    // fetch_xor flips the flag in one atomic step but returns the old value, so the second XOR
    // recovers the new one: an old 1 gives 1 ^ 1 = 0, logged as false.
    bool snowing = (SNOWING.fetch_xor(1) ^ 1) != 0;
    // The save takes no arguments, so the new value has to be stored before it is called.
    save_live_settings();
    log_line(std::string("menu: snowing=") + bool_text(snowing));
    refresh_settings(state);
}

void set_amount_level(AppDelegateState& state, uint8_t level)
{
    // The level also indexes AMOUNT_NAMES, whose last entry is 3: a level of 7 becomes 3 and is
    // logged as blizzard.
    level = std::min<uint8_t>(level, 3);
    // Picking a level by hand ends automatic mode. The weather signal is raised only when that
    // mode was really on, so moving from one fixed level to another does not raise it.
    if (AUTO_AMOUNT.load()) {
        AUTO_AMOUNT.store(0);
        raise_weather_changed();
    }
    AMOUNT_LEVEL.store(level);
    save_live_settings();
    log_line(std::string("menu: intensity=") + AMOUNT_NAMES[level]);
    refresh_settings(state);
}

void set_auto_amount(AppDelegateState& state)
{
    AUTO_AMOUNT.store(1);
    raise_weather_changed();
    save_live_settings();
    // A typed city makes the device's location unnecessary, so location updates start only without
    // one.
    if (!USE_TYPED_CITY.load())
        start_location_updates(true);
    log_line("menu: amount=auto");
    refresh_settings(state);
}

void set_shy_mode(AppDelegateState& state, uint8_t mode)
{
    // Keeps the mode inside SHY_NAMES, which ends at index 2.
    mode = std::min<uint8_t>(mode, 2);
    SHY_MODE.store(mode);
    save_live_settings();
    log_line(std::string("menu: shy=") + SHY_NAMES[mode]);
    refresh_menu(state);
}

void toggle_shy_snow(AppDelegateState& state)
{
    // Only the main thread writes it, so reading and storing in two steps is safe.
    bool hide = SHY_SNOW.load() == 0;
    SHY_SNOW.store(hide ? 1 : 0);
    save_live_settings();
    log_line(std::string("menu: shy_snow=") + bool_text(hide));
    refresh_menu(state);
}

// Only raises a request flag for other code to pick up. No setting changes, so nothing is saved.
void clear_snow(AppDelegateState& state)
{
    CLEAR_SNOW_REQUEST.store(true);
    log_line("menu: clear all snow");
    refresh_settings(state);
}

void open_update(AppDelegateState& state)
{
    // A staged update that can be installed now takes precedence and returns early, so the notice
    // is shown only when a restart would not install anything.
    if (HOOKS.can_restart_to_update && HOOKS.can_restart_to_update()) {
        log_line("menu: restart to update");
        if (HOOKS.install_staged_update)
            HOOKS.install_staged_update("menu");
        return;
    }
    log_line("menu: update available");
    if (state.ui && HOOKS.show_update_notice)
        HOOKS.show_update_notice(*state.ui);
}

// Unlike open_update, this has no notice to fall back on: without an installable update or an
// install hook it does nothing.
void install_update(AppDelegateState&)
{
    if (HOOKS.can_restart_to_update && HOOKS.can_restart_to_update() && HOOKS.install_staged_update)
        HOOKS.install_staged_update("menu");
}

void open_news(AppDelegateState& state)
{
    log_line("menu: news");
    if (state.ui && HOOKS.show_news_notice)
        HOOKS.show_news_notice(*state.ui);
}

void edit_tree(AppDelegateState&)
{
    log_line("menu: edit tree");
    enter_tree_edit_mode();
}

void open_settings(AppDelegateState& state)
{
    log_line("menu: settings");
    if (state.ui && HOOKS.open_settings_window)
        HOOKS.open_settings_window(*state.ui);
}

void will_terminate(AppDelegateState&)
{
    QUIT_REQUESTED.store(true);
    if (HOOKS.clear_rollback_guard)
        HOOKS.clear_rollback_guard();
    log_line("quit");
}

// The quit flag is set and the rollback guard cleared before any window goes. The run loop is
// stopped last, once the interface has been taken down.
void quit(AppDelegateState& state)
{
    will_terminate(state);
    tear_down_ui(state);
    if (state.desktop)
        state.desktop->run_loop().stop();
}

StatusMenuActions status_menu_actions(AppDelegateState& state)
{
    // The actions capture this pointer by value and outlive the call, so the state must stay at
    // the same address for as long as the menu can invoke them.
    AppDelegateState* self = &state;
    StatusMenuActions actions;
    actions.open_update = [self] { open_update(*self); };
    actions.open_news = [self] { open_news(*self); };
    actions.toggle_snow = [self] { toggle_snow(*self); };
    actions.set_light = [self] { set_amount_level(*self, 0); };
    actions.set_medium = [self] { set_amount_level(*self, 1); };
    actions.set_heavy = [self] { set_amount_level(*self, 2); };
    actions.set_blizzard = [self] { set_amount_level(*self, 3); };
    actions.set_auto = [self] { set_auto_amount(*self); };
    actions.shy_share = [self] { set_shy_mode(*self, 0); };
    actions.shy_hide = [self] { set_shy_mode(*self, 1); };
    actions.shy_off = [self] { set_shy_mode(*self, 2); };
    actions.shy_snow = [self] { toggle_shy_snow(*self); };
    actions.clear_snow = [self] { clear_snow(*self); };
    actions.edit_tree = [self] { edit_tree(*self); };
    actions.open_settings = [self] { open_settings(*self); };
    actions.quit = [self] { quit(*self); };
    return actions;
}

void tick(AppDelegateState& state)
{
    if (HOOKS.keep_lock_and_socket)
        HOOKS.keep_lock_and_socket();
    // The table is built afresh on each tick, but its lambdas test the interface, desktop and
    // hooks when called, so a change made during the tick is seen.
    TickHooks hooks;
    hooks.interface_started = [&state] { return state.status_item != nullptr; };
    hooks.has_controller = [&state] { return state.ui != nullptr; };
    hooks.refresh_status_menu = [&state] { refresh_menu(state); };
    hooks.refresh_settings_window = [&state] { refresh_settings(state); };
    hooks.notice_may_show = [&state] { return state.ui && HOOKS.notice_may_show && HOOKS.notice_may_show(*state.ui); };
    hooks.show_notice = [&state](const TickNotice& notice) { return state.ui && HOOKS.show_notice && HOOKS.show_notice(*state.ui, notice); };
    hooks.interface_started_at = ui_started_at;
    hooks.ask_helper_reinstall = [] {
        return run_alert(tr("set.helper_old_title"), tr("set.helper_old_body"), { tr("set.helper_reinstall"), tr("set.cancel") }) == 1000;
    };
    hooks.start_job_poll = [&state] {
        if (state.ui && HOOKS.start_job_poll)
            HOOKS.start_job_poll(*state.ui);
    };
    hooks.accessibility_granted_in_wizard = [&state] {
        if (state.ui && HOOKS.accessibility_granted_in_wizard)
            HOOKS.accessibility_granted_in_wizard(*state.ui);
    };
    hooks.retire_overlays = [&state] {
        if (state.desktop)
            retire_overlays(state.overlays, state.desktop->overlay_host(), state.desktop->application_windows());
    };
    // With forget set, the remembered rectangle is dropped first, so the probe starts without an
    // earlier result.
    hooks.probe_dock = [&state](bool forget) {
        if (forget)
            state.dock_rect.reset();
        probe_dock_geometry(state.dock_rect);
    };
    hooks.pointer_tap = state.desktop ? state.desktop->pointer_tap() : nullptr;
    // Returns false whether or not an install hook was there to call.
    hooks.install_update_away = [] {
        if (HOOKS.install_staged_update)
            HOOKS.install_staged_update("away");
        return false;
    };
    run_tick(state.tick_state, hooks);
}

bool dock_tick(AppDelegateState& state)
{
    // The render thread sets the countdown back to its start at any moment: a
    // load and a later store would drop that reset, so the step down is one
    // compare-and-swap that only succeeds on the value it saw.
    int32_t countdown = DOCK_PROBE_COUNTDOWN.load();
    // A failed exchange reloads countdown with the current value, so the zero test runs again
    // before the next try. A countdown of 3 becomes 2 and probes once; at 0 nothing is written and
    // no probe is made.
    do {
        if (countdown <= 0)
            return false;
    } while (!DOCK_PROBE_COUNTDOWN.compare_exchange_weak(countdown, countdown - 1));
    probe_dock_geometry(state.dock_rect);
    return true;
}

double test_window_x(double seconds)
{
    // Negative times count as 0, and later ones wrap into the 120 s cycle: 185 s gives d = 65, the
    // same position as 65 s.
    double d = std::fmod(std::max(seconds, 0.0), TEST_WINDOW_PERIOD_SECONDS);
    if (d < 60)
        return TEST_WINDOW_HOME_X;
    // Moves 30 units a second for ten seconds, from 500 to 800, so it meets the next phase without
    // a jump. At d = 65 the result is 650.
    if (d < 70)
        return TEST_WINDOW_HOME_X + 30 * (d - 60);
    if (d < 80)
        return 800;
    // Six swings a second, up to 90 either side of 800. At d = 80 the sine has made 480 whole
    // turns and is 0, so the shake starts from the resting position; a 24th of a second later it
    // reaches 890.
    if (d < 82)
        return 800 + 90 * std::sin(2 * std::numbers::pi * 6 * d);
    if (d <= 110)
        return 800;
    return 800 - 300 * std::min((d - 82) / 38, 1.0);
}

void test_tick(AppDelegateState& state)
{
    // The start time is optional and dereferenced below, so both it and the window must be
    // present.
    if (!state.test_window || !state.test_window_started)
        return;
    double x = test_window_x(elapsed_seconds(*state.test_window_started, now()));
    state.test_window->set_frame_origin({ x, TEST_WINDOW_Y });
}

void tear_down_ui(AppDelegateState& state)
{
    // Set here as well as in will_terminate, so a teardown called on its own also requests the
    // quit before the overlays are hidden.
    QUIT_REQUESTED.store(true);
    if (state.desktop)
        for (int64_t overlay : state.overlays.overlay_windows)
            state.desktop->overlay_host().order_out(overlay);
    if (state.status_item)
        state.status_item->remove();
    if (state.ui) {
        // Moved out of the shared state first, so the local handle is the one used for closing.
        WindowHandle panel = std::move(state.ui->state.notice_panel);
        if (panel)
            panel->close();
        // The settings window is only ordered out, not closed, and may never have been created.
        const std::shared_ptr<SettingsWindow>& settings = state.ui->state.settings_window;
        if (settings && settings->window)
            settings->window->order_out();
    }
}

void reset_app_delegate_for_test() { HOOKS = DelegateHooks {}; }

}
