#pragma once
// The settings window: four panes (Snow, Tree, Reactions, General) switched
// by a toolbar, built once and kept for the life of the process. Building
// lays every row of the four panes out one below the other in one column
// (y growing downward from 28); the layout then shows the current pane's rows
// at the top of the window, collapses the rows that do not apply and sizes
// the window. The refresh brings every control in line with the live state;
// the actions behind the controls change it. Main thread only.

#include "config/lang.h"
#include "platform/toolkit.h"
#include "ui/interface_controller.h"
#include "ui/wallpapers.h"
#include "weather/weather_slot.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct SettingsPane {
    std::string_view identifier;
    std::string_view title_key;
    std::string_view symbol;
};

inline constexpr std::array<SettingsPane, 4> SETTINGS_PANES = { {
    { "snow", "set.snow", "snowflake" },
    { "tree", "set.tree", "tree" },
    { "reactions", "set.reactions", "sparkles" },
    { "general", "set.general", "gearshape" },
} };

// The language pop-up's items after its first one (the system's language),
// each language under its own name.
struct LanguageItem {
    Lang lang;
    std::string_view name;
};
inline constexpr std::array<LanguageItem, 6> LANGUAGE_ITEMS = { {
    { Lang::En, "English" },
    { Lang::Es, "Español" },
    { Lang::Fr, "Français" },
    { Lang::Pl, "Polski" },
    { Lang::Uk, "Українська" },
    { Lang::Ja, "日本語" },
} };

// The pane a view shown in no pane belongs to.
inline constexpr uint64_t NO_PANE = 99;

// The pane of a toolbar identifier; none for any other text.
std::optional<uint64_t> settings_pane_for_identifier(std::string_view identifier);

struct PlacedView {
    ViewHandle view;
    double built_y { 0 };
};

struct RowText {
    ViewHandle view;
    bool is_note { false };
};

struct MotionControls {
    ViewHandle motion_switch;
    ViewHandle helper_status_label;
    ViewHandle remove_helper_button;
};

// Indexes of the tree pane's seven decoration pop-ups in `tree_popups`.
enum TreePopup : size_t {
    TREE_POPUP_STYLE = 0,
    TREE_POPUP_NEEDLES,
    TREE_POPUP_LIGHTS,
    TREE_POPUP_PATTERN,
    TREE_POPUP_ORNAMENTS,
    TREE_POPUP_GARLAND,
    TREE_POPUP_TOPPER,
};

struct SettingsWindow {
    std::vector<ViewHandle> weather_views;
    std::vector<ViewHandle> city_views;
    std::vector<PlacedView> placed_views;
    std::vector<uint64_t> view_panes;
    std::vector<RowText> row_texts;
    WindowHandle window;

    // Snow pane.
    ViewHandle snowing_switch;
    ViewHandle amount_control;
    ViewHandle snow_type_popup;
    ViewHandle snow_type_note;
    ViewHandle where_popup;
    ViewHandle city_field;
    ViewHandle find_button;
    ViewHandle city_spinner;
    ViewHandle city_status_label;
    ViewHandle weather_line;
    ViewHandle clear_button;

    // Tree pane.
    ViewHandle tree_switch;
    ViewHandle tree_size_popup;
    ViewHandle tree_place_popup;
    std::array<ViewHandle, 7> tree_popups;
    ViewHandle edit_tree_button;

    // Reactions pane; the motion rows exist only on machines with the sensors.
    ViewHandle snowballs_allowed_label;
    ViewHandle snowballs_allow_button;
    // How to make a snowball, under the row; shown while snowballs are allowed.
    ViewHandle snowballs_note;
    std::optional<MotionControls> motion_controls;
    ViewHandle bump_control;

    // General pane; the login switch exists only with a login item service.
    ViewHandle wallpaper_popup;
    // Under the pop-up, on a desktop that does not let Tovrin set its picture.
    ViewHandle wallpaper_note;
    ViewHandle language_popup;
    ViewHandle login_switch;
    ViewHandle reports_switch;
    // Under the reports switch, in a build that sends no crash reports.
    ViewHandle reports_note;
    ViewHandle updates_switch;
    ViewHandle update_status_label;
    ViewHandle check_button;
    ViewHandle welcome_button;

    // The right edge of the controls: 540, or further right when a row of
    // the interface language needs the room (the window is 40 wider).
    double right_edge { 540 };
    std::array<double, 4> pane_tops {};
    std::array<double, 4> pane_heights {};
    uint64_t current_pane { 0 };
    double where_row_y { 0 };
    double city_row_y { 0 };
    double city_status_y { 0 };
    double weather_line_y { 0 };
    double clear_row_offset { 0 };
    double weather_line_offset { 0 };
    size_t pattern_row_index { 0 };
    bool picked_by_user { false };
};

// The size a control needs: its intrinsic size with each dimension at least
// 0; buttons round it up to whole points.
PointSize fitting_size(const View& view);

// The machine- and system-dependent parts of the window, asked once per build.
struct SettingsEnvironment {
    // The motion sensors are there (the motion, bump and helper rows).
    std::function<bool()> has_motion_hardware;
    // A login item service exists (the login row).
    std::function<bool()> has_login_item;
};
void set_settings_environment_for_test(std::optional<SettingsEnvironment> environment);

// Builds the window and every row of the four panes; `controller` becomes
// every control's target (held weakly).
std::shared_ptr<SettingsWindow> build_settings_window(const std::shared_ptr<TovrinUi>& controller);

// Builds the window when needed, shows the "--settings-tab" pane on the
// first opening, brings it to the front and logs its number.
void open_settings_window(const std::shared_ptr<TovrinUi>& controller);
// The same for a controller held by a shared pointer (as UI_CONTROLLER holds it).
void open_settings_window(TovrinUi& controller);
// Shows a pane (0..3); nothing without a settings window.
void select_settings_pane(TovrinUi& controller, uint64_t pane, bool picked_by_user);
// Shows the current pane's rows, collapses those that do not apply and sizes
// the window; nothing without a settings window.
void layout_settings_window(TovrinUi& controller);
// Brings every control in line with the live state, then lays out; reads the
// live state and never writes it. Nothing without a settings window.
void refresh_settings_window(TovrinUi& controller);
// What the weather line is made from.
struct WeatherLineInputs {
    std::optional<WeatherReport> report;
    bool use_typed_city { false };
    // The typed city's match (while it answers the current text), this computer's place.
    std::optional<std::string> city_match;
    std::optional<std::string> mac_place;
    uint8_t status { 0 };
};
// The one line that says what the weather service delivers, in the interface
// language: "{place} now: {snow}, {temp}, {wind}", the reason there is no
// report, or nothing while a typed city has no match.
std::string compose_weather_line(const WeatherLineInputs& inputs);
// The inputs as the live state has them now.
WeatherLineInputs current_weather_line_inputs();

// The settings window's self-check: each pane in turn, then back.
void check_settings(TovrinUi& controller);

// What the window asks of the application around it; filled in at start-up,
// an empty entry does nothing.
struct SettingsHooks {
    // Ends the application as its Quit item does.
    std::function<void()> terminate;
    // The General pane's "Open" (the welcome window again).
    std::function<void()> show_welcome;
    // The desktop's pictures and screens for the wallpaper pop-up; without
    // it GNOME's picture is set for one screen numbered 0.
    std::function<WallpaperDesktop()> wallpaper_desktop;
    // Whether this build checks for updates at all (one built without the
    // feed's keys never does); without the entry it does.
    std::function<bool()> checks_for_updates;
    // Whether this build sends crash reports at all (one built without a
    // crash-report address never does); without the entry it does.
    std::function<bool()> sends_crash_reports;
};
void set_settings_hooks(SettingsHooks hooks);
const SettingsHooks& settings_hooks();

// The General pane's update line: the last check's status, or, in a build
// that never checks, that it does not.
std::string update_line_text();
// "Check now" can be pressed: the build checks and no check is running.
bool update_check_possible();
// Whether this build checks for updates at all: in one that never does, the
// automatic checks' switch is greyed out and what the settings hold stays.
bool build_checks_for_updates();
// Whether this build sends crash reports at all: in one that never does, the
// reports switch is greyed out, a line under it says so and what the
// settings hold stays.
bool build_sends_crash_reports();

void reset_settings_window_for_test();

}
