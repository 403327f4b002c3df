#pragma once
// The application delegate: the record of the main-thread objects that live
// as long as the process (overlays, timers, the status icon and its menu, the
// interface controller, the test window, the Dock rectangle) and the actions
// behind the status menu and the timers. Each action logs what the user did,
// changes the live settings, saves them and hands on to whatever does the
// work. Main thread only.

#include "app/desktops.h"
#include "app/launch_settings.h"
#include "app/tick.h"
#include "base/clock.h"
#include "base/rect.h"
#include "platform/toolkit.h"
#include "render/screens.h"
#include "ui/interface_controller.h"
#include "ui/status_menu.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace tovrin {

struct AppDelegateState {
    OverlayState overlays;
    std::vector<uint64_t> timers;
    std::optional<MenuItems> menu_items;
    std::optional<Instant> test_window_started;
    StatusItemHandle status_item;
    WindowHandle test_window;
    std::shared_ptr<TovrinUi> ui;
    std::optional<Rect> dock_rect;
    // The tick's memory: since when the session is away, whether the tap was installed.
    TickState tick_state;

    // What start-up hands the delegate: the desktop it runs on, the launch
    // settings, and the render thread once the renderer has started it.
    RunDesktop* desktop { nullptr };
    LaunchSettings launch_settings;
    std::thread render_thread;
};

// What the delegate's actions and the interface start hand on to subsystems
// that are built elsewhere; an empty entry does nothing.
struct DelegateHooks {
    // The updater: whether a staged update can be installed now, installing it
    // (with the reason), the notices of an update and of news, and clearing the
    // rollback guard on a clean quit.
    std::function<bool()> can_restart_to_update;
    std::function<void(const char* reason)> install_staged_update;
    std::function<void(TovrinUi&)> show_update_notice;
    std::function<void(TovrinUi&)> show_news_notice;
    std::function<void()> clear_rollback_guard;
    std::function<void()> start_update_thread;
    // The housekeeping tick's look at the lock file and the show socket: made again when gone.
    std::function<void()> keep_lock_and_socket;
    // The settings window, the wizard (with a page number) and the intro.
    std::function<void(TovrinUi&)> open_settings_window;
    std::function<void(TovrinUi&)> refresh_settings_window;
    std::function<void(TovrinUi&)> check_settings_window;
    std::function<void(TovrinUi&, uint64_t page)> show_wizard_window;
    std::function<void(TovrinUi&)> start_intro;
    // The notices the tick shows: whether one may show now (no intro, no
    // visible wizard, no notice up) and showing one (false when there was
    // nothing to show); the wizard's step when Accessibility is granted on
    // its snowballs page; the settings window's poll of a helper job.
    std::function<bool(TovrinUi&)> notice_may_show;
    std::function<bool(TovrinUi&, const TickNotice&)> show_notice;
    std::function<void(TovrinUi&)> accessibility_granted_in_wizard;
    std::function<void(TovrinUi&)> start_job_poll;
};
void set_delegate_hooks(DelegateHooks hooks);
const DelegateHooks& delegate_hooks();

// The status menu's actions.
void toggle_snow(AppDelegateState& state);
void set_amount_level(AppDelegateState& state, uint8_t level);
void set_auto_amount(AppDelegateState& state);
void set_shy_mode(AppDelegateState& state, uint8_t mode);
void toggle_shy_snow(AppDelegateState& state);
void clear_snow(AppDelegateState& state);
void open_update(AppDelegateState& state);
void install_update(AppDelegateState& state);
void open_news(AppDelegateState& state);
void edit_tree(AppDelegateState& state);
void open_settings(AppDelegateState& state);
// Quits: the terminate path (QUIT_REQUESTED, the rollback guard, "quit"),
// the interface torn down, and the run loop told to stop.
void quit(AppDelegateState& state);
void will_terminate(AppDelegateState& state);

StatusMenuActions status_menu_actions(AppDelegateState& state);

// Timers: the 2 s tick, the Dock probe's 0.1 s tick, the test window's 1/60 s tick.
void tick(AppDelegateState& state);
// One Dock probe while the countdown runs, the countdown one lower; true when it probed.
bool dock_tick(AppDelegateState& state);
void test_tick(AppDelegateState& state);

// The test window's x position `seconds` after it was opened: still, a slow
// drag right, still, a shake, still, back; every 120 s.
double test_window_x(double seconds);

// Hides everything the application shows: the render thread is told to
// stop, the overlays are ordered out, the status icon leaves the panel, the
// notice panel closes.
void tear_down_ui(AppDelegateState& state);

void reset_app_delegate_for_test();

}
