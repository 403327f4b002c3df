#pragma once
// What each control of the settings window does: which live setting or flag
// it changes, how the change is saved, whether the window is refreshed and
// what is logged; the status line under the typed-city field; asking for the
// snowball permission; the language restart; and the polls of the helper job
// and of a manual update check. Main thread only; unless said otherwise an
// action does nothing while no settings window exists.

#include "base/child_process.h"
#include "ui/interface_controller.h"

#include <functional>
#include <optional>
#include <string>

namespace tovrin {

void set_snowing(TovrinUi& controller);
void set_bump(TovrinUi& controller);
void set_amount(TovrinUi& controller);
void set_place(TovrinUi& controller);
void set_city(TovrinUi& controller);
// The city field's text changed: the status line, then the layout.
void city_text_did_change(TovrinUi& controller);
void set_snow_type(TovrinUi& controller);
// Every tree control of the settings window applied to the top tree.
void set_tree(TovrinUi& controller);
// Orders the settings window out and turns tree edit mode on.
void edit_tree(TovrinUi& controller);
void set_motion(TovrinUi& controller);
void remove_helper(TovrinUi& controller);
void set_login(TovrinUi& controller);
void set_language(TovrinUi& controller);
void set_reports(TovrinUi& controller);
void set_updates(TovrinUi& controller);
void check_updates(TovrinUi& controller);
// The toolbar's choice of a pane; identifiers that name no pane do nothing.
void select_pane_action(TovrinUi& controller, const std::string& identifier);
// The wallpaper pop-up's choice.
void set_wallpaper_action(TovrinUi& controller);
// Whether this desktop lets Tovrin read and set its pictures at all.
bool desktop_pictures_available();
// These three need no settings window.
void clear_snow_action(TovrinUi& controller);
void allow_snowballs_action(TovrinUi& controller);
void show_welcome_action(TovrinUi& controller);

// Asks for the permission snowballs need. The X11 desktop has no such
// permission or settings page: it logs its line and opens nothing.
void request_accessibility();

// The city status line, the spinner and the Find button.
void update_city_status(TovrinUi& controller);
// The city status line's text for a field holding `field`: how to find a
// city, that the lookup runs, the place it found, or why it found none.
std::string city_lookup_status(std::string_view field);

// Calls `poll` on the main thread every `seconds` until it returns false or
// the controller is gone.
void start_poll_timer(TovrinUi& controller, double seconds, bool (*poll)(TovrinUi&));
// One poll of the helper job's timer; false once the timer should stop.
bool poll_job(TovrinUi& controller);
// Starts the helper job's 0.5 s timer, which polls until the job has ended.
void start_job_poll(TovrinUi& controller);
// One poll of the manual update check's timer; false once it should stop.
bool poll_update(TovrinUi& controller);

// The copy that takes over after a language change: this executable, started
// detached, waiting without a time limit for the instance lock that this
// process holds until it has exited, and on the scripted desktop when this
// copy runs there ("--headless").
ChildRequest language_restart_request(const std::string& executable);
// The argument that makes a starting copy wait for the instance lock instead
// of giving up when another copy holds it.
inline constexpr std::string_view WAIT_FOR_LOCK_ARGUMENT = "--wait-for-lock";

// Stand-ins for tests: where the restart is started, and where the helper job
// configuration comes from and the wallpaper desktop.
struct SettingsActionSeams {
    std::function<DetachedStart(const ChildRequest&)> start_detached;
    std::function<std::optional<std::string>()> executable_path;
};
void set_settings_action_seams_for_test(std::optional<SettingsActionSeams> seams);

void reset_settings_actions_for_test();

}
