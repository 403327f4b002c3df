#pragma once
// The tree panel: a small floating bar above the tree being edited, with the
// tree's decorations in seven pull-downs, add, remove, shuffle and done
// buttons, a covered-by-a-window sign and, the first few times, a hint. It is
// built once, on the first refresh that shows it, then only re-laid out,
// ordered in and out. Its rectangle is published in TREE_HUD_RECT for the
// event tap. Main thread only; other threads queue refresh_tree_hud.

#include "platform/toolkit.h"

#include <array>
#include <optional>
#include <string_view>

namespace tovrin {

// The pull-downs in display order: size, style, needles, lights (with the
// light pattern), ornaments, garland, topper, as attribute codes.
inline constexpr std::array<int64_t, 7> HUD_PULL_DOWN_CODES { 4, 5, 0, 1, 2, 6, 3 };

struct TreeHudViews {
    WindowHandle panel;
    std::array<ViewHandle, 7> pull_downs;
    ViewHandle covered_icon;
    ViewHandle covered_label;
    ViewHandle hint_label;
    std::array<ViewHandle, 2> separators;
    ViewHandle add_button;
    ViewHandle remove_button;
    ViewHandle surprise_button;
    ViewHandle done_button;
    std::array<double, 7> pull_down_widths {};
    std::optional<int64_t> last_size_preset;
    bool last_place_snapped { false };
    std::optional<uint64_t> key_monitor;
    bool visible { false };
};

// The panel's views once built; null before.
const TreeHudViews* tree_hud();

// Shows, re-lays out or hides the panel after the trees, edit mode or the
// hint changed; does nothing off the main thread or without a controller.
void refresh_tree_hud();

// A pull-down's heading: the text of `key` and the attribute's symbol.
void set_popup_heading(View& pull_down, int64_t code, std::string_view key);

// The panel's keys. Escape (with or without Ctrl) pressed in any of the
// application's windows ends edit mode (an event monitor while the panel is
// shown); the panel's own keys are Escape and Ctrl-Z, which undoes the last
// panel change. True when the key was consumed.
bool escape_leaves_edit_mode(const UiEvent& event);
bool tree_hud_key_down(const UiEvent& event);

// MENU_TRACKING follows the application's menus.
void store_menu_tracking(bool tracking);

void reset_tree_hud_for_test();

}
