// The interface start.

#include "app/ui_start.h"

#include "app/frame_glue.h"
#include "base/log.h"
#include "base/numbers.h"
#include "config/live_settings.h"
#include "frame/desktop_state.h"
#include "frame/event_tap.h"
#include "frame/render_thread.h"
#include "platform/run_loop.h"
#include "render/renderer_startup.h"
#include "ui/layout_checks.h"
#include "ui/wizard.h"

#include <charconv>

namespace tovrin {

namespace {

constexpr double TICK_SECONDS = 2.0;
constexpr double DOCK_TICK_SECONDS = 0.1;
constexpr double TEST_TICK_SECONDS = 1.0 / 60.0;
constexpr double CHECK_DELAY_SECONDS = 0.5;
// How long a tray has to take the status icon before the log says none did.
constexpr double TRAY_WAIT_SECONDS = 5.0;
constexpr PointRect TEST_WINDOW_RECT { 500, 520, 900, 420 };
// Matched as a prefix, so "wizard", "wizard:3" and even "wizardry" open the wizard; the last one
// gets page 1.
constexpr std::string_view WIZARD_SHOW = "wizard";
constexpr std::string_view WIZARD_PAGE_PREFIX = "wizard:";

// The menu and the icon are made once and kept in the state, so a repeated call just refreshes the
// menu. If the toolkit gives no status item, the menu is still built and refreshed, and a later
// call tries for the icon again.
void show_status_item(AppDelegateState& state)
{
    Toolkit& kit = toolkit();
    if (!state.menu_items) {
        MenuItems items = build_status_menu(kit, status_menu_actions(state));
        // The menu keeps this plain pointer, so the state has to outlive it. The callback looks
        // the items up through the state because the local `items` is moved away below.
        AppDelegateState* self = &state;
        items.menu->set_will_open([self] {
            if (self->menu_items)
                refresh_status_menu(*self->menu_items);
        });
        state.menu_items = std::move(items);
    }
    if (!state.status_item) {
        state.status_item = kit.make_status_item();
        if (state.status_item) {
            if (std::optional<Image> icon = status_icon_image())
                state.status_item->set_image(std::move(icon));
            else
                state.status_item->set_title("Snow");
            state.status_item->set_tooltip("Tovrin");
            state.status_item->set_menu(state.menu_items->menu);
        }
    }
    refresh_status_menu(*state.menu_items);
}

void show_first_window(AppDelegateState& state, const Settings& settings)
{
    open_first_window(state, decide_first_window(*OPTS, settings, WELCOMED.load() != 0));
}

void open_test_window(AppDelegateState& state)
{
    if (!state.test_window) {
        WindowSpec spec;
        spec.content_rect = TEST_WINDOW_RECT;
        spec.style = WINDOW_TITLED | WINDOW_CLOSABLE;
        spec.title = "Tovrin test window";
        state.test_window = toolkit().make_window(spec);
        state.test_window->order_front(true);
    }
    // Set before the timer is added, so the first test_tick() already finds a start time.
    state.test_window_started = now();
    AppDelegateState* self = &state;
    state.timers.push_back(run_loop().add_repeating_timer(TEST_TICK_SECONDS, [self] { test_tick(*self); }));
    log_line("test window: still 0-60s, slow drag right 60-70s, still, shake 80-82s, still; repeats every 120s");
}

}

// "wizard:3" and "wizard:+3" give 3; the plus is cut off by hand because std::from_chars does not
// accept one. "wizard:", "wizard:-1", "wizard:3x" and a number too large for 64 bits give 1.
// "wizard:0" is returned as 0.
uint64_t wizard_page_from_show(std::string_view show)
{
    if (!show.starts_with(WIZARD_PAGE_PREFIX))
        return 1;
    std::string_view number = show.substr(WIZARD_PAGE_PREFIX.size());
    if (number.starts_with('+'))
        number.remove_prefix(1);
    uint64_t page = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), page);
    if (number.empty() || error != std::errc {} || end != number.data() + number.size())
        return 1;
    return page;
}

// An explicit "--show" wins over the other options and over `welcomed`. A value that is not
// recognised falls through to the rules for a first run.
FirstWindow decide_first_window(const Opts& opts, const Settings& settings, bool welcomed)
{
    if (opts.show) {
        const std::string& show = *opts.show;
        if (show == "settings")
            return { FirstWindow::Kind::Settings, 1, true };
        if (show.starts_with(WIZARD_SHOW))
            return { FirstWindow::Kind::Wizard, wizard_page_from_show(show), true };
        if (show == "intro")
            return { FirstWindow::Kind::Intro, 1, false };
    }
    // The empty result is Kind::None, which open_first_window() answers by opening nothing.
    if (opts.quit_after || opts.snapshot || opts.test_window || welcomed)
        return {};
    if (settings.welcomed || settings.intro || opts.no_intro)
        return { FirstWindow::Kind::Wizard, 1, false };
    return { FirstWindow::Kind::Intro, 1, false };
}

void open_first_window(AppDelegateState& state, const FirstWindow& first)
{
    if (!state.ui)
        return;
    const DelegateHooks& hooks = delegate_hooks();
    TovrinUi& ui = *state.ui;
    RunLoop& loop = run_loop();
    switch (first.kind) {
    case FirstWindow::Kind::None:
        return;
    case FirstWindow::Kind::Settings:
        if (hooks.open_settings_window)
            hooks.open_settings_window(ui);
        // The timer fires after this function has returned and holds a reference to the interface
        // object, so *state.ui must still exist half a second later. The hook is looked up again
        // at that time.
        if (first.check)
            loop.add_one_shot_timer(CHECK_DELAY_SECONDS, [&ui] {
                if (delegate_hooks().check_settings_window)
                    delegate_hooks().check_settings_window(ui);
            });
        return;
    case FirstWindow::Kind::Wizard:
        if (hooks.show_wizard_window)
            hooks.show_wizard_window(ui, first.page);
        if (first.check)
            loop.add_one_shot_timer(CHECK_DELAY_SECONDS, [&ui] { check_wizard(ui.state.wizard_window); });
        return;
    case FirstWindow::Kind::Intro:
        if (hooks.start_intro)
            hooks.start_intro(ui);
        return;
    }
}

void start_ui(AppDelegateState& state)
{
    RunDesktop& desktop = *state.desktop;
    Platform& table = desktop.table();
    start_renderer(state.overlays, *table.screens, desktop.overlay_host(),
        make_renderer_start(state.launch_settings, table, state.render_thread, state.dock_rect));
    // Without the permission no tap is started here; run_tick() can start it once the permission
    // is granted.
    if (PointerTap* tap = desktop.pointer_tap(); tap && AX_TRUSTED.load())
        start_event_tap_thread(*tap);

    show_status_item(state);
    mark_ui_started();
    // Stock GNOME and many tiling desktops have no tray: the icon never shows
    // and a second start is the way into the settings.
    AppDelegateState* started = &state;
    // One check after 5 s, because a tray may take the icon some time after it was made. It is
    // skipped when the program is already quitting.
    run_loop().add_one_shot_timer(TRAY_WAIT_SECONDS, [started] {
        if (QUIT_REQUESTED.load())
            return;
        if (!started->status_item || !started->status_item->in_status_area())
            log_line("status icon: no tray has taken it; starting Tovrin again opens its settings");
        // A Done page shown before the tray had its chance now says the right way back.
        if (started->ui)
            refresh_wizard_done_page(*started->ui);
    });
    if (delegate_hooks().start_update_thread)
        delegate_hooks().start_update_thread();
    show_first_window(state, state.launch_settings.settings);

    // The repeating timers are added after the first window was requested. They capture a plain
    // pointer to the state, which therefore has to live as long as they can fire; their handles
    // are kept in state.timers.
    AppDelegateState* self = &state;
    RunLoop& loop = run_loop();
    state.timers.push_back(loop.add_repeating_timer(TICK_SECONDS, [self] { tick(*self); }));
    state.timers.push_back(loop.add_repeating_timer(DOCK_TICK_SECONDS, [self] { dock_tick(*self); }));
    if (OPTS->test_window)
        open_test_window(state);
}

}
