// The settings window's actions.

#include "ui/settings_actions.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "config/live_settings.h"
#include "config/options.h"
#include "config/settings.h"
#include "config/user_defaults.h"
#include "frame/frame_function.h"
#include "motion/build_settings.h"
#include "motion/helper_install.h"
#include "motion/motion_switch.h"
#include "platform/run_loop.h"
#include "texts/localisation.h"
#include "ui/login_item.h"
#include "ui/settings_window.h"
#include "ui/shared_controls.h"
#include "ui/tree_actions.h"
#include "ui/wallpapers.h"
#include "ui/wizard.h"
#include "update/update_state.h"
#include "weather/location.h"
#include "weather/location_lookup.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace tovrin {

namespace {

// Carries out what the user does in the settings window. Most actions find the window, return if
// there is none, read a control, store its value, log it and refresh the window. Values go either
// into shared atomics followed by save_live_settings, or through a load and write of the settings
// under SETTINGS_LOCK. Work that finishes later, a helper job or an update check, is followed by
// start_poll_timer with a poll method that returns true while it should go on. SEAMS replaces the
// executable's path and the starting of a child, each separately.
std::optional<SettingsActionSeams> SEAMS;

SettingsWindow* settings_window_of(TovrinUi& controller) { return controller.state.settings_window.get(); }

}

// Calls `poll` every `seconds` until it returns false or the controller is gone. Without a run
// loop nothing is polled.
void start_poll_timer(TovrinUi& controller, double seconds, bool (*poll)(TovrinUi&))
{
    if (!has_run_loop())
        return;
    // A weak reference keeps the timer from prolonging the controller's life. The controller has
    // to be owned by a shared_ptr; otherwise this is empty and the timer removes itself at its
    // first tick.
    std::weak_ptr<TovrinUi> weak = controller.weak_from_this();
    // The callback needs the timer's id to remove it, but the id exists only once
    // add_repeating_timer has returned. Both sides share this cell, so the callback sees the value
    // written afterwards.
    auto timer = std::make_shared<uint64_t>(0);
    *timer = run_loop().add_repeating_timer(seconds, [weak, timer, poll] {
        std::shared_ptr<TovrinUi> owner = weak.lock();
        if (!owner || !poll(*owner))
            run_loop().remove_timer(*timer);
    });
}

namespace {

std::string helper_path() { return installed_helper_path(motion_build_settings().script_root); }
std::string helper_unit_path() { return installed_socket_unit_path(motion_build_settings().script_root); }

std::optional<std::string> executable_path()
{
    // An engaged SEAMS may still leave this function unset, in which case the real path is used.
    if (SEAMS && SEAMS->executable_path)
        return SEAMS->executable_path();
    return process_asset_roots().executable_path;
}

DetachedStart start_detached_child(const ChildRequest& request)
{
    if (SEAMS && SEAMS->start_detached)
        return SEAMS->start_detached(request);
    return start_detached(request);
}

WallpaperDesktop wallpaper_desktop()
{
    if (settings_hooks().wallpaper_desktop)
        return settings_hooks().wallpaper_desktop();
    // Created on the first use without a hook and kept until the process ends, so the raw pointer
    // handed out in each WallpaperDesktop stays valid.
    static std::unique_ptr<DesktopPictures> pictures = make_gnome_desktop_pictures(run_child);
    WallpaperDesktop desktop;
    desktop.pictures = pictures.get();
    desktop.screens = { std::optional<uint32_t>(0) };
    desktop.find_asset = [](std::string_view name) { return find_asset(name); };
    return desktop;
}

}

void set_snowing(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    // The switch is the source of the new value; the refresh afterwards brings the window in line
    // with what was stored.
    bool on = w->snowing_switch->on();
    SNOWING.store(on ? 1 : 0);
    save_live_settings();
    log_line(fmt::format("settings: snowing={}", on ? "true" : "false"));
    refresh_settings_window(controller);
}

void set_bump(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    // The window can exist without this control, so both are checked.
    if (!w || !w->bump_control)
        return;
    // Clamped before the narrowing cast: a selection of -1 would otherwise turn into 255 instead
    // of 0.
    BUMP_LEVEL.store(static_cast<uint8_t>(std::clamp<int64_t>(w->bump_control->selected_segment(), 0, 2)));
    save_live_settings();
}

void set_amount(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    int64_t segment = w->amount_control->selected_segment();
    // Segments 0 to 3 are fixed amounts and 4 is automatic. Segment 2 stores AUTO_AMOUNT 0 and
    // AMOUNT_LEVEL 2 and is logged as "heavy"; segment 4 leaves AMOUNT_LEVEL as it was.
    if (segment >= 4) {
        AUTO_AMOUNT.store(1);
        raise_weather_changed();
        save_live_settings();
        // The computer's location is needed only when the weather does not come from a typed city.
        // set_place makes the matching check from the other side, so whichever of the two settings
        // changes last starts the updates.
        if (USE_TYPED_CITY.load() == 0)
            start_location_updates(true);
    } else {
        AUTO_AMOUNT.store(0);
        raise_weather_changed();
        save_live_settings();
        AMOUNT_LEVEL.store(static_cast<uint8_t>(std::max<int64_t>(segment, 0)));
        save_live_settings();
    }
    static constexpr std::string_view NAMES[] = { "light", "medium", "heavy", "blizzard", "auto" };
    log_line(fmt::format("settings: amount={}", NAMES[std::clamp<int64_t>(segment, 0, 4)]));
    refresh_settings_window(controller);
}

void set_place(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    // Item 1 is the typed city; any other selection, including none, means the computer's own
    // location.
    bool city = w->where_popup->selected_item() == 1;
    USE_TYPED_CITY.store(city ? 1 : 0);
    raise_weather_changed();
    save_live_settings();
    if (!city && AUTO_AMOUNT.load() != 0)
        start_location_updates(true);
    log_line(fmt::format("settings: weather place={}", city ? "city" : "mac"));
    refresh_settings_window(controller);
}

void set_city(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    std::string text = filter_city(w->city_field->text());
    // The field shows the city as stored, also while it keeps the focus.
    if (w->city_field->text() != text)
        w->city_field->set_text(text);
    // Compared before set_typed_city, after which the two would no longer differ.
    bool changed = typed_city() != text;
    set_typed_city(text);
    raise_weather_changed();
    save_live_settings();
    if (changed) {
        // The outcome and busy flag belong to the previous city. Clearing them before the new
        // lookup keeps an old "not found" from being shown for the new name.
        CITY_LOOKUP_OUTCOME.store(0);
        CITY_LOOKUP_BUSY.store(0);
        // An unchanged city is looked up again only when no lookup is running, so pressing Find
        // repeatedly does not restart one under way.
        lookup_typed_city(true);
    } else if (CITY_LOOKUP_BUSY.load() == 0) {
        CITY_LOOKUP_BUSY.store(0);
        lookup_typed_city(true);
    }
    log_line("settings: weather city find");
    refresh_settings_window(controller);
}

// Runs while the user types. It renews only the status and the layout; the text is not stored
// until set_city.
void city_text_did_change(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    update_city_status(controller);
    layout_settings_window(controller);
}

// Chooses the line under the city field; the order of the tests decides. A running lookup comes
// before the comparison with the field, so typing does not hide it. After that, a field that
// differs from the stored city gets the hint, since the result belongs to another name: with
// "Oslo" stored, "Osl" shows the hint, while "Oslo" shows the match or the failure.
std::string city_lookup_status(std::string_view field)
{
    std::optional<CityPosition> match = city_lookup_result();
    std::string city = typed_city();
    uint8_t outcome = CITY_LOOKUP_OUTCOME.load();
    if (city.empty())
        return tr("set.city_how");
    if (CITY_LOOKUP_BUSY.load() != 0)
        return fill_placeholder(tr_str("set.city_looking"), "{city}", city);
    if (trim_unicode_white_space(field) != city)
        return tr("set.city_how");
    if (match)
        return "✓ " + match->name;
    if (outcome == static_cast<uint8_t>(CityLookupOutcome::Failed))
        return tr("set.city_offline");
    if (outcome == static_cast<uint8_t>(CityLookupOutcome::NotFound))
        return fill_placeholder(tr_str("set.city_notfound"), "{city}", city);
    return tr("set.city_how");
}

void update_city_status(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    bool busy = CITY_LOOKUP_BUSY.load() != 0;
    std::string status = city_lookup_status(w->city_field->text());
    if (w->city_status_label->text() != status)
        w->city_status_label->set_text(status);
    w->find_button->set_enabled(!busy);
    w->city_spinner->set_spinning(busy);
    PointRect frame = w->city_status_label->frame();
    // The label starts 22 points further right while the spinner turns, and its width shrinks by
    // the same amount so that the right edge stays put. With right_edge 400 the width is 338 when
    // busy and 360 otherwise.
    double x = busy ? 62 : 40;
    w->city_status_label->set_frame({ x, frame.y, w->right_edge - x, frame.height });
    w->city_status_label->set_wrap_width(w->right_edge - x);
}

void set_snow_type(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    // No selection counts as kind 0, and the clamp keeps the stored kind within 0 to 4.
    auto kind = static_cast<uint8_t>(std::clamp<int64_t>(w->snow_type_popup->selected_item(), 0, 4));
    SNOW_KIND.store(kind);
    save_live_settings();
    log_line(fmt::format("settings: snow={}", snow_kind_name(kind)));
    refresh_settings_window(controller);
}

void set_tree(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    // A negative index means nothing is selected and gives tag 0; cast to size_t it would become a
    // huge position.
    auto selected_tag = [](const View& pop_up) {
        int64_t index = pop_up.selected_item();
        return index < 0 ? int64_t { 0 } : pop_up.item_tag(static_cast<size_t>(index));
    };
    TreeControls controls;
    controls.shown = w->tree_switch->on();
    // Size and place travel as the tags of their items, the other pop-ups as plain positions,
    // which are passed on unchecked. apply_tree_controls gets the whole set each time, whichever
    // control was changed.
    controls.size_tag = selected_tag(*w->tree_size_popup);
    controls.place_tag = selected_tag(*w->tree_place_popup);
    controls.style_index = w->tree_popups[TREE_POPUP_STYLE]->selected_item();
    controls.needles_index = w->tree_popups[TREE_POPUP_NEEDLES]->selected_item();
    controls.lights_index = w->tree_popups[TREE_POPUP_LIGHTS]->selected_item();
    controls.pattern_index = w->tree_popups[TREE_POPUP_PATTERN]->selected_item();
    controls.ornaments_index = w->tree_popups[TREE_POPUP_ORNAMENTS]->selected_item();
    controls.garland_index = w->tree_popups[TREE_POPUP_GARLAND]->selected_item();
    controls.topper_index = w->tree_popups[TREE_POPUP_TOPPER]->selected_item();
    apply_tree_controls(controls);
}

void edit_tree(TovrinUi& controller)
{
    log_line("settings: edit tree");
    // The window is only taken off the screen, not closed, and edit mode starts even when there is
    // none.
    if (SettingsWindow* w = settings_window_of(controller))
        w->window->order_out();
    enter_tree_edit_mode();
}

void clear_snow_action(TovrinUi&)
{
    // Only raises a request flag; no snow is removed in this call.
    CLEAR_SNOW_REQUEST.store(true);
    log_line("settings: clear all snow");
}

void request_accessibility() { log_line("accessibility: asking (opening Accessibility settings)"); }

void allow_snowballs_action(TovrinUi&)
{
    log_line("settings: allow snowballs");
    request_accessibility();
}

void show_welcome_action(TovrinUi&)
{
    if (settings_hooks().show_welcome)
        settings_hooks().show_welcome();
}

void set_motion(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w || !w->motion_controls)
        return;
    bool on = w->motion_controls->motion_switch->on();
    // Turning motion on without the helper starts its installation and returns before
    // switch_motion. The refresh shows the state as it stands now, and poll_job refreshes again
    // when the job ends. Turning motion off needs no helper.
    if (on && !helper_installed(motion_build_settings().script_root)) {
        install_sensor_helper();
        start_job_poll(controller);
        refresh_settings_window(controller);
        return;
    }
    switch_motion(on);
    refresh_settings_window(controller);
}

void remove_helper(TovrinUi& controller)
{
    if (!settings_window_of(controller))
        return;
    // The inner call fills in the helper's path and the outer one the unit's, so the question
    // names both files.
    std::string body = fill_placeholder(
        fill_placeholder(tr_str("set.helper_remove_body"), "{bin}", helper_path()), "{plist}", helper_unit_path());
    int64_t response = run_alert(tr("set.helper_remove_title"), body, { tr("set.helper_remove_ok"), tr("set.cancel") });
    if (response == ALERT_FIRST_BUTTON) {
        // Motion is switched off before the removal starts, so it is not left on while its helper
        // goes away.
        switch_motion(false);
        log_line("motion: removing the helper");
        remove_sensor_helper({});
        start_job_poll(controller);
    }
    refresh_settings_window(controller);
}

void start_job_poll(TovrinUi& controller) { start_poll_timer(controller, 0.5, poll_job); }

// Follows a helper job, whether installing or removing, and returns true only while it runs.
bool poll_job(TovrinUi& controller)
{
    uint8_t state = HELPER_JOB.load();
    if (state == HELPER_JOB_RUNNING)
        return true;
    // Resetting to idle uses up the result, so a later poll does not report it again. The tests
    // below use the local copy for that reason.
    if (state == HELPER_JOB_DONE || state == HELPER_JOB_FAILED)
        HELPER_JOB.exchange(HELPER_JOB_IDLE);
    refresh_settings_window(controller);
    // The refusal flag is read and cleared in one step, and only after a failure, so the alert
    // appears once. Other failures bring up no alert here.
    if (state == HELPER_JOB_FAILED && HELPER_REFUSED.exchange(false))
        run_alert(tr("set.helper_refused_title"), tr("set.helper_refused_body"), { tr("move.dismiss") });
    // An installation started from the wizard's Motion page moves the visible wizard on.
    const UiState& ui = controller.state;
    // The test on page_index + 1 must precede the access to pages: it rules out an empty list and
    // also the last page. With 5 pages, index 4 gives 5 < 5, so the wizard stays.
    if (state == HELPER_JOB_DONE && ui.wizard_window && ui.wizard_window->visible()
        && ui.page_index + 1 < ui.pages.size() && ui.pages[ui.page_index] == WizardPage::Motion)
        advance_wizard(controller);
    return false;
}

void set_login(TovrinUi& controller)
{
    if (LoginItemService* service = login_item_service()) {
        // The direction comes from the entry's actual status, not from the switch, so an entry
        // changed outside the program is still toggled correctly. The status is read again
        // afterwards because a failed call may have left it as it was.
        int64_t before = service->status();
        std::optional<std::string> error
            = before == LOGIN_ITEM_ENABLED ? service->unregister_item() : service->register_item();
        int64_t after = service->status();
        log_line(fmt::format("login item: status {} -> {} ok={} {}", before, after, error ? "false" : "true",
            error.value_or("")));
    }
    log_line("settings: login item toggled");
    refresh_settings_window(controller);
}

ChildRequest language_restart_request(const std::string& executable)
{
    ChildRequest request;
    request.program = executable;
    request.arguments = { std::string(WAIT_FOR_LOCK_ARGUMENT) };
    // A copy on the scripted desktop starts the next one there too: without
    // a display it would not start at all. Nothing else is passed on; the
    // language comes from the defaults file.
    if (headless_requested())
        request.arguments.emplace_back("--headless");
    request.time_limit_seconds = 0;
    return request;
}

void set_language(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    int64_t index = w->language_popup->selected_item();
    std::string defaults = user_defaults_path(app_data_dir());
    std::string_view code = "system";
    std::optional<std::string> error;
    // Item 0 is the system language and item n stands for LANGUAGE_ITEMS[n - 1], so item 2 reads
    // index 1. No selection or a position past the end also clears the preference.
    if (index >= 1 && static_cast<size_t>(index) <= LANGUAGE_ITEMS.size()) {
        code = lang_code(LANGUAGE_ITEMS[static_cast<size_t>(index) - 1].lang);
        error = store_preferred_language(defaults, code);
    } else {
        error = clear_preferred_language(defaults);
    }
    log_line(fmt::format("settings: language={}", code));
    // A failed store is only logged; the restart question follows all the same.
    if (error)
        log_line(fmt::format("settings: the language was not stored: {}", *error));
    int64_t response = run_alert(
        tr("lang.restart_title"), tr("lang.restart_body"), { tr("lang.restart"), tr("lang.later") });
    // Declining keeps the choice already stored above and leaves this process running.
    if (response != ALERT_FIRST_BUTTON)
        return;
    // The new copy waits for this one's instance lock, which is held until
    // this process has exited, so it never finds the lock taken and gives up.
    if (std::optional<std::string> executable = executable_path())
        start_detached_child(language_restart_request(*executable));
    log_line("settings: restarting for the language");
    if (settings_hooks().terminate)
        settings_hooks().terminate();
}

void set_reports(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    REPORTS_ENABLED.store(w->reports_switch->on() ? 1 : 0);
    save_live_settings();
    log_line("settings: crash reports toggled (applies at next launch)");
}

void set_updates(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    bool on = w->updates_switch->on();
    {
        // The lock spans load, change and write, so other settings saved by another holder of the
        // lock are not lost.
        std::lock_guard guard(SETTINGS_LOCK);
        Settings settings = load_settings();
        settings.updates = on;
        write_settings(settings);
    }
    log_line(fmt::format("settings: check for updates automatically={}", on ? "true" : "false"));
}

void check_updates(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    // One button serves two purposes, told apart by its title. The second test matters because the
    // title may be older than the update state.
    if (w->check_button->text() == tr("set.update_restart") && can_restart_to_update()) {
        log_line("settings: restart to update");
        request_update_install();
        return;
    }
    // A build that never checks has nothing to ask.
    if (!update_check_possible())
        return;
    {
        std::lock_guard guard(UPDATE_WAKE.lock);
        // Set under the lock and before the notification, so a waiter that tests the flag under
        // the same lock cannot miss it.
        UPDATE_WAKE.check_now = true;
    }
    UPDATE_WAKE.changed.notify_all();
    {
        std::lock_guard guard(UPDATE_STATE.lock);
        // Set here, before the timer starts, because poll_update goes on only while the status is
        // Checking; an earlier status would end the polling at the first tick.
        UPDATE_STATE.state.status = { UpdateStatusKind::Checking, {} };
        UI_REFRESH_REQUESTED.store(true);
    }
    log_line("settings: check for updates now");
    refresh_settings_window(controller);
    start_poll_timer(controller, 0.1, poll_update);
}

bool poll_update(TovrinUi& controller)
{
    if (update_status().kind == UpdateStatusKind::Checking)
        return true;
    refresh_settings_window(controller);
    return false;
}

void select_pane_action(TovrinUi& controller, const std::string& identifier)
{
    // An identifier that matches no pane is ignored.
    if (std::optional<uint64_t> pane = settings_pane_for_identifier(identifier))
        select_settings_pane(controller, *pane, true);
}

void set_wallpaper_action(TovrinUi& controller)
{
    SettingsWindow* w = settings_window_of(controller);
    if (!w)
        return;
    choose_wallpaper(w->wallpaper_popup->selected_item(), wallpaper_desktop());
    refresh_settings_window(controller);
}

bool desktop_pictures_available()
{
    WallpaperDesktop desktop = wallpaper_desktop();
    // A hook may supply a desktop without pictures, so the pointer is tested before it is asked.
    return desktop.pictures && desktop.pictures->available();
}

void set_settings_action_seams_for_test(std::optional<SettingsActionSeams> seams) { SEAMS = std::move(seams); }

void reset_settings_actions_for_test() { SEAMS.reset(); }

}
