#pragma once
// The first-run wizard: one window that offers, a page at a time, the extras
// that need the user's consent (snowballs, the motion helper, weather) and
// ends on a page that can turn on starting at login. Main thread only.

#include "ui/interface_controller.h"

#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

// What the wizard asks of the parts that own permissions and the login
// item; an empty entry does nothing, and no login status hides the login row.
struct WizardHooks {
    // Asks for the permission snowballs need and opens where it is granted.
    std::function<void()> ask_for_accessibility;
    // Whether Tovrin starts at login; none when this desktop has no such service.
    std::function<std::optional<bool>()> login_enabled;
    std::function<void(bool)> set_login;
    // Whether a tray shows the status icon; without the entry one does.
    // Where none does, the Done page says how to come back and how to quit.
    std::function<bool()> tray_shows_icon;
};
void set_wizard_hooks(WizardHooks hooks);

// Welcome, Snowballs unless the permission is granted, Motion with the
// sensors, Weather, Done.
std::vector<WizardPage> wizard_pages(bool accessibility_granted, bool motion_sensors);

// Lists the pages (all five when "--show" was given), makes the window when
// needed, starts at `start_page` (1 the first; 0 counts as 1; past the end the
// last) and shows it.
void show_wizard_window(TovrinUi& ui, uint64_t start_page);
// Replaces the window's content with the current page.
void build_wizard_page(TovrinUi& ui);

// The page's buttons.
void wizard_primary(TovrinUi& ui);
void wizard_skip(TovrinUi& ui);
// Builds the Done page again when the visible wizard shows it, so that it
// follows the tray's answer (start-up asks once the tray had time to take
// the icon).
void refresh_wizard_done_page(TovrinUi& ui);
// Moves on from the current page when there is a next one (the tick and the
// helper poll use it once a permission or installation came through).
void advance_wizard(TovrinUi& ui);

// The primary buttons' blue, also the badge symbol's tint on the permission pages.
inline constexpr Rgba WIZARD_BLUE { 11.0 / 255, 111.0 / 255, 214.0 / 255, 1 };
// The last page's badge symbol: the system's green.
inline constexpr Rgba WIZARD_GREEN { 52.0 / 255, 199.0 / 255, 89.0 / 255, 1 };

void reset_wizard_for_test();

}
