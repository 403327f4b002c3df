#pragma once
// The status icon's menu: its items (`MenuItems`), built once, pointed at the
// application delegate's actions, and refreshed from the live settings and
// the update state each time the menu is about to open and whenever
// something changes.

#include "base/clock.h"
#include "platform/toolkit.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tovrin {

// The item indexes in the menu (and, for the shy entries, its submenu).
struct MenuItems {
    MenuHandle menu;
    MenuHandle shy_menu;
    size_t update_item { 0 };
    size_t news_item { 0 };
    size_t top_separator { 0 };
    size_t snowing_item { 0 };
    size_t light_item { 0 };
    size_t medium_item { 0 };
    size_t heavy_item { 0 };
    size_t blizzard_item { 0 };
    size_t auto_item { 0 };
    size_t clear_item { 0 };
    size_t shy_item { 0 };
    size_t shy_share_item { 0 };  // in shy_menu
    size_t shy_hide_item { 0 };   // in shy_menu
    size_t shy_off_item { 0 };    // in shy_menu
    size_t shy_snow_item { 0 };   // in shy_menu
    size_t edit_tree_item { 0 };
};

// What the items do: the application delegate's actions.
struct StatusMenuActions {
    Action open_update;
    Action open_news;
    Action toggle_snow;
    Action set_light;
    Action set_medium;
    Action set_heavy;
    Action set_blizzard;
    Action set_auto;
    Action shy_share;
    Action shy_hide;
    Action shy_off;
    Action shy_snow;
    Action clear_snow;
    Action edit_tree;
    Action open_settings;
    Action quit;
};

// The menu in its fixed order, titles in the interface language; the update
// and news entries and the separator below them start hidden.
MenuItems build_status_menu(Toolkit& toolkit, const StatusMenuActions& actions);

// The update and news entries' titles; none hides the entry.
struct StatusMenuTitles {
    std::optional<std::string> update;
    std::optional<std::string> news;
};
// From the update state: "Restart to update to {v}" for a staged update,
// "Tovrin {v} is available…" for an announced one the user did not skip;
// the selected news item's title in the interface language (else English).
StatusMenuTitles status_menu_titles();

// Check marks from the live settings, the update and news entries, and the
// edit-tree entry hidden while the trees are switched off.
void refresh_status_menu(const MenuItems& items);

// The status icon: the snowflake glyph drawn by the program in black as a
// template image, which the toolkit paints light or dark to suit the tray;
// none when no image can be made.
std::optional<Image> status_icon_image();

// `UI_STARTED_AT`: when the interface started (set once); news notices wait
// 120 s from it.
void mark_ui_started();
std::optional<Instant> ui_started_at();

void reset_status_menu_for_test();

}
